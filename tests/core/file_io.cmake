updater_test(NAME file_io_test SOURCES ${FRAGMENT_DIR}/file_io_test.cpp)
