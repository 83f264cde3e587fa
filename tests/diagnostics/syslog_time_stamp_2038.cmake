# Its own program: it sets the process's time zone.
updater_test(NAME syslog_time_stamp_2038_test SOURCES ${FRAGMENT_DIR}/syslog_time_stamp_2038_test.cpp)
