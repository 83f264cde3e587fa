# crc_bench: crc32 against zlib, CRC-64 against the byte loop, ratios at the end.
if(benchmark_FOUND AND ZLIB_FOUND)
  add_executable(crc_bench ${CMAKE_CURRENT_SOURCE_DIR}/crc_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/zlib_crc32.cpp)
  target_link_libraries(crc_bench PRIVATE updater_service updater_toolkit updater_warnings benchmark::benchmark ZLIB::ZLIB)
endif()
