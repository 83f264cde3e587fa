updater_test(NAME fwimage_test SOURCES ${FRAGMENT_DIR}/fwimage_test.cpp DEPENDS fwimage)
