# Door host tests: the pure decoder and translator, the host on a virtual
# clock, the shipped screens, and the real executable under a pseudo-terminal.
add_executable(zm_door_tests
  door_input_test.cpp
  door_output_test.cpp
  door_host_test.cpp
  door_screens_test.cpp
  door_stdio_test.cpp
  door_e2e_test.cpp
)
zm_set_options(zm_door_tests)
target_compile_definitions(zm_door_tests PRIVATE
  ZM_DOOR_BINARY="$<TARGET_FILE:zephyrmandolin>"
  ZM_SHIPPED_SCREENS="${PROJECT_SOURCE_DIR}/screens")
target_link_libraries(zm_door_tests PRIVATE zm_door GTest::gtest GTest::gtest_main util)
add_dependencies(zm_door_tests zephyrmandolin)
gtest_discover_tests(zm_door_tests DISCOVERY_TIMEOUT 30)
