updater_test(NAME syslog_settings_message_test SOURCES ${FRAGMENT_DIR}/syslog_settings_message_test.cpp)
