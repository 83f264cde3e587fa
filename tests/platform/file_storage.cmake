updater_test(NAME file_storage_test SOURCES ${FRAGMENT_DIR}/file_storage_test.cpp)
