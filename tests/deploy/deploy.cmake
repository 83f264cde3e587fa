# The deploy files as a device uses them: the generated accounts and the
# broker started from them as its own user, the service unit, and the
# example sender of docs/protocol.md against the real service.
updater_test(NAME deploy_broker_test SOURCES ${FRAGMENT_DIR}/deploy_broker_test.cpp
  LABELS threaded LOCKS broker)
updater_test(NAME service_unit_test SOURCES ${FRAGMENT_DIR}/service_unit_test.cpp
  LABELS threaded DEPENDS updater)
updater_test(NAME send_firmware_test SOURCES ${FRAGMENT_DIR}/send_firmware_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 120 DEPENDS updater)
updater_test(NAME first_boot_test SOURCES ${FRAGMENT_DIR}/first_boot_test.cpp
  LABELS threaded LOCKS broker TIMEOUT 300)
updater_test(NAME watchdog_test SOURCES ${FRAGMENT_DIR}/watchdog_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 120 DEPENDS updater updater-faults)
