// Reading the drop file a board writes for the door: DOOR32.SYS, DOOR.SYS or
// DORINFO*.DEF. The reader only reports what the file says (after checking
// it); command-line overrides are merged by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

enum class DropFileType { door32_sys, door_sys, dorinfo_def };

// How the board connects the caller to the door.
enum class CommType { local, serial, telnet };

struct DropInfo {
    DropFileType type = DropFileType::door32_sys;
    // Code page 437; blanks trimmed, control bytes shown as '?'; never empty.
    std::string user_name;
    std::int32_t time_left_minutes = 1;  // 1 to 32767
    // 1 or more: below 1 it is raised to 1 (with a note). Above
    // HIGHEST_NODE (door/door.h) it is the file's, and node_error says so in
    // one line naming the file and where the node stands in it: the door
    // then stops unless the command line gives the node.
    std::int32_t node = 1;
    std::string node_error;
    std::int32_t baud = 0;               // as the file gives it; 0 when unknown
    bool ansi = true;
    CommType comm_type = CommType::local;
    // The inherited descriptor as the file gives it (DOOR32.SYS only, else
    // -1). Boards write -1 or 0 for stdio, and some write comm type telnet
    // with a handle that is no socket: the caller checks it with is_socket.
    std::int32_t socket_handle = -1;
    std::string board_name;  // DORINFO*.DEF line 1; empty for the others
    // The caller's screen length (DOOR.SYS line 21); 0 when the file gives
    // none or no sensible number.
    int screen_rows = 0;
    // One line each for the system log about values that were corrected.
    std::vector<std::string> notes;
};

struct DropFileResult {
    std::optional<DropInfo> info;
    // When info is empty: one line naming the file and what is wrong.
    std::string error;
};

// The type from the file name alone, in any case (directories ignored).
std::optional<DropFileType> drop_file_type(std::string_view path);

// Reads and checks the drop file at path. Lines may end with CR LF or LF;
// trailing blank lines and a DOS end-of-file mark are ignored. Fails when the
// file name is no known type, the file is missing or unreadable, a line is
// too long for any drop file (over 1024 bytes), it ends before the last line
// the reader needs, a number the door cannot do without is no number, or it
// holds no caller name. Time left outside 1 to 32767 and a node below 1 are
// clamped, other senseless values fall back; each is recorded in notes.
DropFileResult read_drop_file(const std::string& path);

}  // namespace zm
