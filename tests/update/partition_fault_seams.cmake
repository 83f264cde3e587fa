# The partition writer's system calls wrapped at link time, for the test
# programs that stop or fail an update at one of its steps
# (partition_fault_seams.h). Linking this library wraps the whole program's
# calls; unarmed, each passes through. An object library, so that the wraps
# come into the link whatever its order.
add_library(partition_fault_seams OBJECT ${CMAKE_CURRENT_LIST_DIR}/partition_fault_seams.cpp)
target_include_directories(partition_fault_seams PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(partition_fault_seams PUBLIC updater_service PRIVATE updater_warnings)
target_link_options(partition_fault_seams INTERFACE
  "LINKER:--wrap=pwrite,--wrap=pwrite64,--wrap=fdatasync,--wrap=close,--wrap=sync_file_range")
