updater_test(NAME remote_syslog_test SOURCES ${FRAGMENT_DIR}/remote_syslog_test.cpp LABELS threaded)
updater_test(NAME remote_syslog_rsyslog_test SOURCES ${FRAGMENT_DIR}/remote_syslog_rsyslog_test.cpp LABELS threaded)
updater_test(NAME remote_syslog_bounded_test SOURCES ${FRAGMENT_DIR}/remote_syslog_bounded_test.cpp LABELS threaded)
