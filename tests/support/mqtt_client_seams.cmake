# The MQTT client's set-up calls wrapped at link time, for the tests that
# make them fail (support/mqtt_setup_fault.h). Linking this library wraps the
# whole test program's calls; unarmed, each passes through. An object
# library, so that the wraps come into the link whatever its order.
add_library(mqtt_client_seams OBJECT ${CMAKE_CURRENT_LIST_DIR}/seams/mqtt_client_seams.cpp)
target_link_libraries(mqtt_client_seams PUBLIC test_support PkgConfig::MOSQUITTO Threads::Threads
  PRIVATE updater_warnings)
target_link_options(mqtt_client_seams INTERFACE
  "LINKER:--wrap=mosquitto_new,--wrap=mosquitto_username_pw_set,--wrap=pthread_create")
