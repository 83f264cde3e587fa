updater_test(NAME json_object_test SOURCES ${FRAGMENT_DIR}/json_object_test.cpp)
