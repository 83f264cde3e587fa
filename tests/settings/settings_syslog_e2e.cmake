updater_test(NAME settings_syslog_e2e_test SOURCES ${FRAGMENT_DIR}/settings_syslog_e2e_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 60
  DEPENDS updater)
