# update_bench: a full update through the broker against the bare block writes,
# and the service's RSS over three updates. Needs the test support (broker,
# processes, announcements); run it under the machine-wide lock.
if(TARGET test_support)
  add_executable(update_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_bench.cpp)
  target_include_directories(update_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/update)
  target_link_libraries(update_bench PRIVATE test_support updater_warnings)
  add_dependencies(update_bench updater)
endif()
