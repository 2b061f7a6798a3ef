# The door host: HostServices over a real terminal, pipe or socket.
add_library(zm_door STATIC
  ${CMAKE_CURRENT_LIST_DIR}/door_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/door_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_decoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_translator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stdio_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/user_store.cpp
)
zm_set_options(zm_door)
target_link_libraries(zm_door PUBLIC zm_host_core SQLite::SQLite3 Threads::Threads)
