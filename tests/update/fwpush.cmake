updater_test(NAME fwpush_test SOURCES ${FRAGMENT_DIR}/fwpush_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 60
  DEPENDS fwpush updater updater-faults)
