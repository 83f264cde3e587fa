# memory_bench: the service's RSS, PSS and USS at rest and after updates next
# to a bare libmosquitto client (bare_mqtt_client, plain C) with the same
# subscriptions, and to the same client linked to the service's libraries.
# Needs the test support (broker, processes, announcements).
if(TARGET test_support)
  add_executable(bare_mqtt_client ${CMAKE_CURRENT_SOURCE_DIR}/bare_mqtt_client.c)
  target_compile_options(bare_mqtt_client PRIVATE -Wall -Wextra)
  target_link_libraries(bare_mqtt_client PRIVATE PkgConfig::MOSQUITTO)
  # The same client on the service's library set: the C++ runtime and libm
  # loaded and relocated although the client calls none of them.
  add_executable(bare_mqtt_client_same_libs ${CMAKE_CURRENT_SOURCE_DIR}/bare_mqtt_client.c)
  target_compile_options(bare_mqtt_client_same_libs PRIVATE -Wall -Wextra)
  target_link_libraries(bare_mqtt_client_same_libs PRIVATE PkgConfig::MOSQUITTO
    -Wl,--push-state,--no-as-needed stdc++ gcc_s m -Wl,--pop-state)
  add_executable(memory_bench ${CMAKE_CURRENT_SOURCE_DIR}/memory_bench.cpp)
  target_include_directories(memory_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/update)
  target_compile_definitions(memory_bench PRIVATE BARE_CLIENT_PATH="$<TARGET_FILE:bare_mqtt_client>"
    BARE_CLIENT_SAME_LIBS_PATH="$<TARGET_FILE:bare_mqtt_client_same_libs>")
  target_link_libraries(memory_bench PRIVATE bench_chunk_sender test_support updater_warnings)
  add_dependencies(memory_bench updater bare_mqtt_client bare_mqtt_client_same_libs)
endif()
