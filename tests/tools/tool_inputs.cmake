updater_test(NAME tool_inputs_test SOURCES ${FRAGMENT_DIR}/tool_inputs_test.cpp LABELS threaded
  DEPENDS fwimage fwpush settings-tool)
