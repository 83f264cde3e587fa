updater_test(NAME initial_record_test SOURCES ${FRAGMENT_DIR}/initial_record_test.cpp)
