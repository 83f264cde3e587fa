# Threaded: a case forwards the writer's lines through the remote syslog sender.
updater_test(NAME updater_test SOURCES ${FRAGMENT_DIR}/updater_test.cpp LABELS threaded)
target_link_libraries(updater_test PRIVATE partition_fault_seams)
