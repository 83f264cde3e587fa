# update_bench: a full update through the broker against its limits (the
# bare windowed writes, final sync, verification read, commit and round
# trips) and the old per-block floor, in paired rounds, with the CPU per
# update; with --syscalls the service's system and heap calls per block
# (strace and the heap_counter preload). Needs the test support (broker,
# processes, announcements).
if(TARGET test_support)
  # fwpush's sending loop and a bare echo, in process; memory_bench uses it too.
  add_library(bench_chunk_sender STATIC ${CMAKE_CURRENT_SOURCE_DIR}/chunk_sender.cpp)
  target_include_directories(bench_chunk_sender PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(bench_chunk_sender PUBLIC test_support PRIVATE updater_warnings)

  add_library(heap_counter SHARED ${CMAKE_CURRENT_SOURCE_DIR}/heap_counter.c)
  target_compile_options(heap_counter PRIVATE -Wall -Wextra)

  add_executable(update_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_bench.cpp)
  target_include_directories(update_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/update)
  target_compile_definitions(update_bench PRIVATE HEAP_COUNTER_PATH="$<TARGET_FILE:heap_counter>")
  target_link_libraries(update_bench PRIVATE bench_chunk_sender test_support updater_warnings)
  add_dependencies(update_bench updater heap_counter)
endif()
