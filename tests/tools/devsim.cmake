updater_test(NAME devsim_test SOURCES ${FRAGMENT_DIR}/devsim_test.cpp LABELS threaded LOCKS shm DEPENDS devsim)
