updater_test(NAME crc_test SOURCES ${FRAGMENT_DIR}/crc_test.cpp)
