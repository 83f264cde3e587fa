# The service connects to whatever broker listens on 1883, so it takes that lock too.
updater_test(NAME updater_process_test SOURCES ${FRAGMENT_DIR}/updater_process_test.cpp
             LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 45 DEPENDS updater)
