# The real service under floods (broker, discovery port, announcement
# segments, the simulated device folder).
updater_test(NAME service_load_test SOURCES ${FRAGMENT_DIR}/service_load_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 60
  DEPENDS updater fwpush)
