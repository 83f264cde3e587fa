# The service with the partition seams linked in: it stops itself at a named
# step of an update, or fails a block's write, as its environment asks.
add_executable(updater-faults ${CMAKE_SOURCE_DIR}/src/service/main.cpp ${FRAGMENT_DIR}/fault_hooks_from_environment.cpp)
target_link_libraries(updater-faults PRIVATE updater_service partition_fault_seams updater_warnings)
target_link_options(updater-faults PRIVATE ${UPDATER_EXPORT_LINK_OPTIONS})

updater_test(NAME update_fault_safety_test SOURCES ${FRAGMENT_DIR}/update_fault_safety_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 120
  DEPENDS updater updater-faults fwpush)
