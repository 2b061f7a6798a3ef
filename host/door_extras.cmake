# Drop-file reader and telnet socket transport of the door host.
add_library(zm_door_extras STATIC
  dropfile.cpp
  telnet_connection.cpp
)
zm_set_options(zm_door_extras)
target_link_libraries(zm_door_extras PUBLIC zm_host_core PkgConfig::LIBTELNET)
