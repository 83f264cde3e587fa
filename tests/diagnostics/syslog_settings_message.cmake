# Threaded: the remote syslog's sender and the capture listeners run beside the test.
updater_test(NAME syslog_settings_message_test SOURCES ${FRAGMENT_DIR}/syslog_settings_message_test.cpp LABELS threaded)
