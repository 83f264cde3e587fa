updater_test(NAME update_e2e_test SOURCES ${FRAGMENT_DIR}/update_e2e_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 60
  DEPENDS updater fwpush)
