# The real service on the simulated device behind the device's broker
# configuration.
updater_test(NAME broker_config_test SOURCES ${FRAGMENT_DIR}/broker_config_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root DEPENDS updater)
