# The early settings history, entries 2..35 (v0000417C..v0000419D).
updater_test(NAME early_history_test
  SOURCES
    ${FRAGMENT_DIR}/early_history_test.cpp
)
updater_test(NAME early_steps_test
  SOURCES
    ${FRAGMENT_DIR}/early_steps_test.cpp
)
