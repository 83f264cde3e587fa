updater_test(NAME crc_test SOURCES ${FRAGMENT_DIR}/crc_test.cpp)
# Linked as the updater is, so that the program's exported entry points are
# found by name; it also reads the real updater's dynamic symbol table.
updater_test(NAME crc_export_test SOURCES ${FRAGMENT_DIR}/crc_export_test.cpp DEPENDS updater)
target_link_options(crc_export_test PRIVATE ${UPDATER_EXPORT_LINK_OPTIONS})
target_link_libraries(crc_export_test PRIVATE ${CMAKE_DL_LIBS})

# Under emulation the suite runs once more on CPU models with and without the
# ARMv8 CRC32 and PMULL instructions (qemu-user reads QEMU_CPU), each told
# which paths the public calls must take there.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  function(crc_test_on_cpu cpu expected_paths)
    string(REPLACE "-" "_" name "crc_test_cpu_${cpu}")
    updater_add_test(NAME ${name} COMMAND crc_test --gtest_color=no
      ENVIRONMENT "QEMU_CPU=${cpu};UPDATER_EXPECT_CRC_PATHS=${expected_paths}")
  endfunction()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    crc_test_on_cpu(max "crc32:armv8,crc64:pmull")
    crc_test_on_cpu(cortex-a53 "crc32:armv8,crc64:pmull")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    crc_test_on_cpu(max "crc32:armv8,crc64:pmull")
    crc_test_on_cpu(cortex-a7 "crc32:table,crc64:table")
  endif()
endif()
