# The tools' --json output, parsed as a pipeline would.
updater_test(NAME tool_json_test SOURCES ${FRAGMENT_DIR}/tool_json_test.cpp LABELS threaded
  DEPENDS fwimage settings-tool)
target_link_libraries(tool_json_test PRIVATE nlohmann_json::nlohmann_json)
