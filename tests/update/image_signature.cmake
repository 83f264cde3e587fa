updater_test(NAME image_signature_test SOURCES ${FRAGMENT_DIR}/image_signature_test.cpp)
