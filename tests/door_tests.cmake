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

# The executable as boards run it: drop files, pipes and telnet sockets, many
# nodes at once, hang-ups. tests/frozen_clock.cpp is preloaded into the door
# where a test plans what a pull shows.
add_library(zm_frozen_clock MODULE frozen_clock.cpp)
zm_set_options(zm_frozen_clock)
target_compile_options(zm_frozen_clock PRIVATE -fno-sanitize=all)
target_link_options(zm_frozen_clock PRIVATE -fno-sanitize=all)

add_executable(zm_door_mode_tests
  door_mode_test.cpp
  telnet_e2e_test.cpp
  door_nodes_test.cpp
  door_hangup_test.cpp
)
zm_set_options(zm_door_mode_tests)
target_compile_definitions(zm_door_mode_tests PRIVATE
  ZM_DOOR_BINARY="$<TARGET_FILE:zephyrmandolin>"
  ZM_FROZEN_CLOCK="$<TARGET_FILE:zm_frozen_clock>"
  ZM_DROPFILE_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/dropfiles")
target_link_libraries(zm_door_mode_tests PRIVATE
  zm_door zm_door_extras zm_game zm_scripted_host GTest::gtest GTest::gtest_main)
add_dependencies(zm_door_mode_tests zephyrmandolin zm_frozen_clock)
gtest_discover_tests(zm_door_mode_tests DISCOVERY_TIMEOUT 30)
