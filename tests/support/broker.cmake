# The test MQTT client talks to the broker on libmosquitto directly.
target_link_libraries(test_support PUBLIC PkgConfig::MOSQUITTO)
