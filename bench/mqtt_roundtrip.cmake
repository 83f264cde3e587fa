# Chunk round trip through the real broker, and the syslog settings parse.
# Needs the broker fixture of the tests and port 1883 (run it under
# `flock /tmp/updater-global.lock`).
if(benchmark_FOUND AND TARGET test_support)
  add_executable(mqtt_roundtrip_bench ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_roundtrip_bench.cpp)
  target_link_libraries(mqtt_roundtrip_bench PRIVATE test_support updater_warnings benchmark::benchmark)
endif()
