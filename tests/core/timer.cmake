updater_test(NAME timer_test SOURCES ${FRAGMENT_DIR}/timer_test.cpp LABELS threaded TIMEOUT 45)
