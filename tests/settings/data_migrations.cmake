updater_test(NAME data_migrations_test SOURCES ${FRAGMENT_DIR}/data_migrations_test.cpp)
