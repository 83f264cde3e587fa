# The later settings history, entries 36..70 (v0000419E..v10241122).
updater_test(NAME late_history_test
  SOURCES
    ${FRAGMENT_DIR}/late_history_steps_test.cpp
)
