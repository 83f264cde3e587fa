updater_test(NAME mqtt_client_test SOURCES ${FRAGMENT_DIR}/mqtt_client_test.cpp
  LABELS threaded LOCKS broker)
