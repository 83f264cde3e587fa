# Each binary starts one responder on UDP port 43720 for the rest of its life.
updater_test(NAME discovery_test SOURCES ${FRAGMENT_DIR}/discovery_test.cpp LABELS threaded LOCKS discovery shm)
updater_test(NAME discovery_cancelled_test SOURCES ${FRAGMENT_DIR}/discovery_cancelled_test.cpp
             LABELS threaded LOCKS discovery shm)
