# The later settings history, entries 36..70 (v0000419E..v10241122).
updater_test(NAME late_history_test
  SOURCES
    ${FRAGMENT_DIR}/late_history_steps_test.cpp
    ${FRAGMENT_DIR}/late_v419d_v41a6_test.cpp
    ${FRAGMENT_DIR}/late_v41a6_v10240503_test.cpp
    ${FRAGMENT_DIR}/late_audio_profile_test.cpp
    ${FRAGMENT_DIR}/late_numbering_test.cpp
    ${FRAGMENT_DIR}/late_v10240717_v10241122_test.cpp
    ${FRAGMENT_DIR}/late_fresh_record_test.cpp
)

# The real updater process with a stored record of every version.
updater_test(NAME late_stored_versions_test
  SOURCES ${FRAGMENT_DIR}/late_stored_versions_test.cpp
  LABELS threaded LOCKS broker shm discovery device_root TIMEOUT 120
  DEPENDS updater)

# settings-tool over the later versions.
updater_test(NAME late_settings_tool_test
  SOURCES ${FRAGMENT_DIR}/late_settings_tool_test.cpp
  DEPENDS settings-tool)
