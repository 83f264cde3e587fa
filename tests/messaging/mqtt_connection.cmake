updater_test(NAME mqtt_connection_test SOURCES ${FRAGMENT_DIR}/mqtt_connection_test.cpp
  LABELS threaded LOCKS broker TIMEOUT 60)
target_link_libraries(mqtt_connection_test PRIVATE mqtt_client_seams)
