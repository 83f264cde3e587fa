updater_test(NAME record_versions_message_test SOURCES ${FRAGMENT_DIR}/record_versions_message_test.cpp)
