// The system log: the sysop's record of what happened on each node.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace zm {

// "YYYY-MM-DD HH:MM:SS node N  " (local time), text exactly as given, LF.
std::string system_log_line(std::time_t when, int node, std::string_view text);

// Appends the line for text to the log at path, whole, in one write.
// False when it could not be written.
bool append_system_log(const std::string& path, std::time_t when, int node, std::string_view text);

}  // namespace zm
