updater_test(NAME log_stderr_test SOURCES ${FRAGMENT_DIR}/log_stderr_test.cpp)
