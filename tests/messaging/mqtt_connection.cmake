updater_test(NAME mqtt_connection_test SOURCES ${FRAGMENT_DIR}/mqtt_connection_test.cpp
  LABELS threaded LOCKS broker)
