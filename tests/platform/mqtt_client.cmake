updater_test(NAME mqtt_client_test SOURCES ${FRAGMENT_DIR}/mqtt_client_test.cpp
  LABELS threaded LOCKS broker)
target_link_libraries(mqtt_client_test PRIVATE mqtt_client_seams)
