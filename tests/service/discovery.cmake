# Each binary starts one responder on UDP port 43720 for the rest of its life.
updater_test(NAME discovery_test SOURCES ${FRAGMENT_DIR}/discovery_test.cpp LABELS threaded LOCKS discovery shm)
updater_test(NAME discovery_cancelled_test SOURCES ${FRAGMENT_DIR}/discovery_cancelled_test.cpp
             LABELS threaded LOCKS discovery shm)
# Its own binary: the responder's reply is formatted once, from the hostile device data.
updater_test(NAME discovery_hostile_serial_test SOURCES ${FRAGMENT_DIR}/discovery_hostile_serial_test.cpp
             LABELS threaded LOCKS discovery shm)
target_link_libraries(discovery_hostile_serial_test PRIVATE nlohmann_json::nlohmann_json)
