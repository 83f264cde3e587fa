if(benchmark_FOUND)
  add_executable(migration_bench ${CMAKE_CURRENT_LIST_DIR}/migration_bench.cpp)
  target_link_libraries(migration_bench PRIVATE updater_service updater_toolkit updater_warnings benchmark::benchmark)
  # Peak heap of Load is counted by wrapping the allocator, which the
  # sanitizers own in their builds.
  if(NOT UPDATER_SANITIZE)
    target_compile_definitions(migration_bench PRIVATE MIGRATION_BENCH_COUNT_HEAP=1)
  endif()
endif()
