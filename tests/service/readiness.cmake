updater_test(NAME readiness_test SOURCES ${FRAGMENT_DIR}/readiness_test.cpp LABELS threaded LOCKS shm TIMEOUT 45)
# A stop request stays for the life of the process: its own binary.
updater_test(NAME readiness_stop_test SOURCES ${FRAGMENT_DIR}/readiness_stop_test.cpp LABELS threaded LOCKS shm)
