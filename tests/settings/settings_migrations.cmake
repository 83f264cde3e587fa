updater_test(NAME settings_migrations_test SOURCES ${FRAGMENT_DIR}/settings_migrations_test.cpp)
