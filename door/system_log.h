// The system log: the sysop's record of what happened on each node.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "records/files.h"

namespace zm {

// "YYYY-MM-DD HH:MM:SS node N  " (local time), text exactly as given, LF.
std::string system_log_line(std::time_t when, int node, std::string_view text);

// Appends the line for text to the log at path, whole, in one write and on
// a line of its own, waiting up to wait_ms for another node's lock. False
// when it could not be written, with *why saying why.
bool append_system_log(const std::string& path, std::time_t when, int node, std::string_view text,
                       int wait_ms = APPEND_WAIT_MS, std::string* why = nullptr);

}  // namespace zm
