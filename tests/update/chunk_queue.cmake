updater_test(NAME chunk_queue_test SOURCES ${FRAGMENT_DIR}/chunk_queue_test.cpp LABELS threaded)
