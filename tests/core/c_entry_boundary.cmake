updater_test(NAME c_entry_boundary_test SOURCES ${FRAGMENT_DIR}/c_entry_boundary_test.cpp)
