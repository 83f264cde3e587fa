updater_test(NAME update_service_test SOURCES ${FRAGMENT_DIR}/update_service_test.cpp
  LABELS threaded LOCKS broker device_root)
