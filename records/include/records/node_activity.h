// The node activity file: what the caller on this node is doing.
#pragma once

#include <string>
#include <string_view>

#include "host/host_services.h"

namespace zm {

// Activity texts the game writes.
inline constexpr std::string_view ACTIVITY_PLAYS = " Plays Zephyrmandolin";
inline constexpr std::string_view ACTIVITY_VIEWS_LOG = " Views Zephyrmandolin Log";
inline constexpr std::string_view ACTIVITY_WON = " Won Zephyrmandolin";
inline constexpr std::string_view ACTIVITY_SKULLED = " Skulled By Zephyrmandolin";

// <system_path>USERDOES.<node>
std::string node_activity_path(const HostServices& host);

// Replaces the node's activity file whole with exactly text's bytes; an
// empty text removes the file. A file that cannot be written goes to the
// host's record_not_written; the caller sees nothing of it.
void set_node_activity(HostServices& host, std::string_view text);

}  // namespace zm
