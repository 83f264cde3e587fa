# Threaded: the update service's worker writes the blocks.
updater_test(NAME block_path_heap_test
  SOURCES ${FRAGMENT_DIR}/block_path_heap_test.cpp ${FRAGMENT_DIR}/heap_call_counter.cpp LABELS threaded)
