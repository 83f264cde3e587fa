updater_test(NAME firmware_header_test SOURCES ${FRAGMENT_DIR}/firmware_header_test.cpp)
updater_test(NAME firmware_release_test SOURCES ${FRAGMENT_DIR}/firmware_release_test.cpp)
