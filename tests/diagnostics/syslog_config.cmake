updater_test(NAME syslog_config_test SOURCES ${FRAGMENT_DIR}/syslog_config_test.cpp)
updater_test(NAME syslog_time_stamp_test SOURCES ${FRAGMENT_DIR}/syslog_time_stamp_test.cpp)
