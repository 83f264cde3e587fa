updater_test(NAME ipc_shared_mem_test SOURCES ${FRAGMENT_DIR}/ipc_shared_mem_test.cpp)
