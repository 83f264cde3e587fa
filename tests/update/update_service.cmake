updater_test(NAME update_service_test
  SOURCES ${FRAGMENT_DIR}/update_service_test.cpp ${FRAGMENT_DIR}/allocation_failure.cpp
  LABELS threaded LOCKS broker device_root)
