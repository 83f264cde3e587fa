# The fuzz targets' bodies, built by the test compiler, over their seed corpus
# and every input kept in fuzz/regressions. The device data part of the shm
# target uses the fixed segment name, hence the lock.
file(GLOB FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
updater_test(NAME fuzz_replay_test SOURCES ${FRAGMENT_DIR}/fuzz_replay_test.cpp ${FUZZ_TARGET_SOURCES} LOCKS shm)
target_compile_definitions(fuzz_replay_test PRIVATE UPDATER_FUZZ_REPLAY)
target_link_libraries(fuzz_replay_test PRIVATE nlohmann_json::nlohmann_json partition_fault_seams)
