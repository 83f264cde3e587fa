# The service built with every pwrite, fdatasync and sync_file_range on the
# fallback partition recorded (and chosen ones failed) by link-time wraps.
add_executable(updater-recorded ${CMAKE_SOURCE_DIR}/src/service/main.cpp ${FRAGMENT_DIR}/partition_call_recorder.cpp)
target_link_libraries(updater-recorded PRIVATE updater_service updater_warnings)
target_include_directories(updater-recorded PRIVATE ${FRAGMENT_DIR})
target_link_options(updater-recorded PRIVATE ${UPDATER_EXPORT_LINK_OPTIONS}
  -Wl,--wrap=pwrite -Wl,--wrap=pwrite64 -Wl,--wrap=fdatasync -Wl,--wrap=sync_file_range)

updater_test(NAME power_cut_test SOURCES ${FRAGMENT_DIR}/power_cut_test.cpp ${FRAGMENT_DIR}/power_cut_replay.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 900
  DEPENDS updater-recorded)
