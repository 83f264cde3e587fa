updater_test(NAME updater_test SOURCES ${FRAGMENT_DIR}/updater_test.cpp)
