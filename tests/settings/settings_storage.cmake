updater_test(NAME settings_storage_test SOURCES ${FRAGMENT_DIR}/settings_storage_test.cpp
  LABELS threaded)
