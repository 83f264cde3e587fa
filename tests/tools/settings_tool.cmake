updater_test(NAME settings_tool_test SOURCES ${FRAGMENT_DIR}/settings_tool_test.cpp
  DEPENDS settings-tool)
