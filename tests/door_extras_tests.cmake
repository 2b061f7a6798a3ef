# Tests of the drop-file reader and the telnet transport.
add_executable(zm_door_extras_tests
  dropfile_test.cpp
  telnet_connection_test.cpp
)
zm_set_options(zm_door_extras_tests)
target_compile_definitions(zm_door_extras_tests PRIVATE
  ZM_DROPFILE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dropfiles")
target_link_libraries(zm_door_extras_tests PRIVATE zm_door_extras GTest::gtest GTest::gtest_main)
gtest_discover_tests(zm_door_extras_tests DISCOVERY_TIMEOUT 30)
