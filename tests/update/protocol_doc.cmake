# docs/protocol.md against the code: its tables of releases and versions,
# its check value and its worked example.
updater_test(NAME protocol_doc_test SOURCES ${FRAGMENT_DIR}/protocol_doc_test.cpp DEPENDS fwimage)
