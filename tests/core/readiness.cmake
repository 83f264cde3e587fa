updater_test(NAME readiness_test SOURCES ${FRAGMENT_DIR}/readiness_test.cpp LABELS threaded LOCKS shm)
