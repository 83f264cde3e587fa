# core_bench: the cost of one log line with and without remote forwarding, one
# timer expiry, and one shared-memory readiness attempt.
if(benchmark_FOUND)
  add_executable(core_bench ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cpp)
  target_link_libraries(core_bench PRIVATE updater_service updater_toolkit updater_warnings benchmark::benchmark)
endif()
