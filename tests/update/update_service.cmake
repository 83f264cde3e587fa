updater_test(NAME update_service_test
  SOURCES ${FRAGMENT_DIR}/update_service_test.cpp ${FRAGMENT_DIR}/allocation_failure.cpp
  LABELS threaded LOCKS broker device_root)
# The partition seams hold a block; the writer's and the connection's
# methods, wrapped by their linker names, throw at the steps of a block's work.
target_link_libraries(update_service_test PRIVATE partition_fault_seams)
target_link_options(update_service_test PRIVATE "LINKER:--wrap=_ZN7Updater15reflashBlock64kEPKhj,\
--wrap=_ZN7Updater14finalizeUpdateEj,--wrap=_ZN7Updater15verifyPartitionEP15PartitionDigest,\
--wrap=_ZN7Updater12commitUpdateEv,--wrap=_ZN14MqttConnection7PublishEPKcS1_")
