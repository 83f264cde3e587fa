updater_test(NAME syslog_config_test SOURCES ${FRAGMENT_DIR}/syslog_config_test.cpp)
