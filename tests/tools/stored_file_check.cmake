updater_test(NAME stored_file_check_test SOURCES ${FRAGMENT_DIR}/stored_file_check_test.cpp)
