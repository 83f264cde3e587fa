updater_test(NAME crc_test SOURCES ${FRAGMENT_DIR}/crc_test.cpp)
# Linked as the updater is, so that the program's exported entry points are
# found by name; it also reads the real updater's dynamic symbol table.
updater_test(NAME crc_export_test SOURCES ${FRAGMENT_DIR}/crc_export_test.cpp DEPENDS updater)
target_link_options(crc_export_test PRIVATE ${UPDATER_EXPORT_LINK_OPTIONS})
target_link_libraries(crc_export_test PRIVATE ${CMAKE_DL_LIBS})
