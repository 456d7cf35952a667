# The Xvfb fixture: one setup test starts two virtual displays on free
# numbers and writes them to xvfb.state; one cleanup test stops them. Tests
# labelled x11 and e2e require it and read the displays through
# telvo::testing (tests/support).
add_test(NAME xvfb_start
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture.sh start ${PROJECT_BINARY_DIR}/xvfb.state)
add_test(NAME xvfb_stop
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-fixture.sh stop ${PROJECT_BINARY_DIR}/xvfb.state)
set_tests_properties(xvfb_start PROPERTIES FIXTURES_SETUP xvfb LABELS "x11;e2e")
set_tests_properties(xvfb_stop PROPERTIES FIXTURES_CLEANUP xvfb LABELS "x11;e2e")
