// The system log: the sysop's record of what happened on each node.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "records/files.h"

namespace zm {

// The sysop's system log in the system directory.
inline constexpr const char* SYSTEM_LOG_NAME = "SYSTEM.LOG";

// The exit status of a game in which a record (a play-log or system-log
// line, the node activity file) could not be written; SYSTEM.LOG, where it
// can be written, and stderr name each file and why.
inline constexpr int EXIT_RECORD_LOST = 3;

// The program name in messages and the game's first word.
inline constexpr const char* PROGRAM_NAME = "zephyrmandolin";


// "YYYY-MM-DD HH:MM:SS node N  " (local time), text exactly as given, LF.
std::string system_log_line(std::time_t when, int node, std::string_view text);

// Appends the line for text to the log at path, whole, in one write and on
// a line of its own, waiting up to wait_ms for another node's lock. False
// when it could not be written, with *why saying why.
bool append_system_log(const std::string& path, std::time_t when, int node, std::string_view text,
                       int wait_ms = APPEND_WAIT_MS, std::string* why = nullptr);

// Where a line happened, as its stamp names it: "node N"; for a connection
// of a service's pool that has no node (yet), "pool 1-N".
std::string node_place(int node);
std::string pool_place(int nodes);

// The same with the place as given.
std::string system_log_line_at(std::time_t when, std::string_view place, std::string_view text);
bool append_system_log_at(const std::string& path, std::time_t when, std::string_view place, std::string_view text,
                          int wait_ms = APPEND_WAIT_MS, std::string* why = nullptr);

}  // namespace zm
