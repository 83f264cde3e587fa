# Every tool's exit status for the same kinds of call, and its --version text.
# devsim touches the announcement segments.
updater_test(NAME tool_exit_codes_test SOURCES ${FRAGMENT_DIR}/tool_exit_codes_test.cpp LABELS threaded
  LOCKS shm DEPENDS devsim fwimage settings-tool updater)
