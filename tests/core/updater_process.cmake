updater_test(NAME updater_process_test SOURCES ${FRAGMENT_DIR}/updater_process_test.cpp
             LABELS threaded LOCKS shm discovery device_root DEPENDS updater)
