# The early settings history, entries 2..35 (v0000417C..v0000419D).
updater_test(NAME early_history_test
  SOURCES
    ${FRAGMENT_DIR}/early_history_test.cpp
)
updater_test(NAME early_steps_test
  SOURCES
    ${FRAGMENT_DIR}/early_steps_test.cpp
)
# The correction store lives as long as the process: each of these is a
# program of its own.
updater_test(NAME early_correction_test
  SOURCES
    ${FRAGMENT_DIR}/early_correction_test.cpp
)
updater_test(NAME early_correction_threads_test
  SOURCES
    ${FRAGMENT_DIR}/early_correction_threads_test.cpp
  LABELS threaded
)
updater_test(NAME early_tool_test
  SOURCES
    ${FRAGMENT_DIR}/early_tool_test.cpp
  DEPENDS settings-tool
)
