// Reading the drop file a board writes for the door, of any of the eleven
// types Linux boards write. Each reader yields the same caller record; which
// board wrote the file decides what to correct (board/boards.h). The reader
// only reports what the file says, after checking it; command-line overrides
// are merged by the caller.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

// The highest node the door keeps files for: the node activity file's name,
// USERDOES.<node>, holds up to three digits.
inline constexpr int HIGHEST_NODE = 999;

enum class DropFileType {
    door32_sys,
    door_sys,      // 31 or 52 lines
    dorinfo_def,   // DORINFOn.DEF, the node in the name
    chain_txt,
    callinfo_bbs,
    sfdoors_dat,
    doorfile_sr,
    xtrn_dat,      // its later lines shift with the number of doors it lists
    tribbs_sys,    // 19 or 20 lines
    pcboard_sys,   // binary, 128 or 144 bytes
    exitinfo_bbs,  // binary, its layout chosen by its size
};
inline constexpr std::size_t DROP_FILE_TYPE_COUNT = 11;

// The type's file name as boards write it ("DOOR32.SYS", "DORINFOn.DEF").
const char* drop_file_type_name(DropFileType type);
bool is_binary_drop_file(DropFileType type);

// How the board connects the caller to the door, as the file says (boards
// often say wrong: board/boards.h decides what is used).
enum class CommType { local, serial, telnet };

// Which board wrote the file; board/boards.h knows each one's habits.
enum class Board { unknown, synchronet, wwiv, mystic, enigma, magicka, elebbs, talisman };

// The caller record's fields, for telling where each came from.
enum class DropField {
    real_name,
    alias,
    time_left,
    node,
    baud,
    ansi,
    screen_rows,
    board_name,
    socket_handle,
    bank_minutes,
};
inline constexpr std::size_t DROP_FIELD_COUNT = 10;

// Where a field came from and what was done to it.
struct FieldOrigin {
    // "line 9", "offset 109", "the file name"; empty when the file has none.
    std::string from;
    // What was corrected and why, in the sysop's words ("WWIV writes
    // seconds here: 3600 taken as 60 minutes"); empty when taken as written.
    std::string correction;
};

struct DropInfo {
    DropFileType type = DropFileType::door32_sys;
    std::string path;  // as messages show it

    // The board taken to have written the file, and why ("line 4 \"WWIV
    // 5.9\"", "$SBBSNODE is set", "--board-type").
    Board board = Board::unknown;
    std::string board_reason;

    // The name the game plays under: the alias where the file has one the
    // board's habits let the door trust, else the real name. Code page 437;
    // blanks trimmed, control bytes shown as '?'; never empty.
    std::string user_name;
    std::string real_name;  // as user_name; empty when the file has none
    std::string alias;      // as user_name; empty when the file has none
    std::int32_t time_left_minutes = 1;  // 1 to 32767
    // The file says the board does not know the caller's time (DOORFILE.SR
    // -1): where and what it holds; time_left_minutes is then no time, and
    // the door's default or --minutes is used. Empty otherwise.
    std::string time_unknown;
    // The board writes no time left where the file has it (ENiGMA's fixed
    // 546 or 256, Synchronet's call limit in EXITINFO.BBS): why; the time
    // is still used unless --minutes gives one. Empty otherwise.
    std::string time_doubt;
    // 1 or more: below 1 it is raised to 1 (with a note). Above
    // HIGHEST_NODE it is the file's, and node_error says so in
    // one line naming the file and where the node stands in it: the door
    // then stops unless the command line gives the node. 1 when the file
    // has no node (its origin then says so).
    std::int32_t node = 1;
    std::string node_error;
    std::int32_t baud = 0;  // as the file gives it; 0 when unknown
    bool ansi = true;
    CommType comm_type = CommType::local;
    // The inherited descriptor as the file gives it, else -1. Boards write
    // -1 or 0 for stdio, and some name a socket the door must not use:
    // board/boards.h decides.
    std::int32_t socket_handle = -1;
    std::string board_name;  // empty when the file has none
    // The caller's screen length; 0 when the file gives none or no sensible
    // number.
    int screen_rows = 0;
    // The caller's minute bank at the board, where the file has one, as
    // written: 64 bits hold every bank a board writes.
    std::optional<std::int64_t> bank_minutes;
    // The file's bank line holds what is no bank (not a whole number,
    // negative, beyond 64 bits): the line, the value and that it is left
    // as it is; nothing is then written back to it. Empty otherwise.
    std::string bank_refused;

    // A text file's lines, trailing blank lines left out; 0 for a binary file.
    std::size_t text_lines = 0;

    std::array<FieldOrigin, DROP_FIELD_COUNT> origins;
    const FieldOrigin& origin(DropField field) const { return origins[static_cast<std::size_t>(field)]; }
    FieldOrigin& origin(DropField field) { return origins[static_cast<std::size_t>(field)]; }

    // One line each for the system log about values that were corrected
    // because they made no sense (not the board's known habits, which the
    // origins tell).
    std::vector<std::string> notes;
};

struct DropFileResult {
    std::optional<DropInfo> info;
    // When info is empty: one line naming the file and what is wrong.
    std::string error;
};

// What the reader may know beyond the file.
struct DropReadOptions {
    std::optional<Board> board;  // --board-type: no guessing
    // The environment the board started the door in (std::getenv; tests
    // give their own).
    const char* (*getenv)(const char*) = nullptr;
};

// The type from the file name alone, in any case (directories ignored).
std::optional<DropFileType> drop_file_type(std::string_view path);

// Reads and checks the drop file at path. Text lines may end with CR LF or
// LF; trailing blank lines and a DOS end-of-file mark are ignored. Fails
// when the file name is no known type, the file is missing, unreadable or no
// regular file, a line is too long for any drop file (over 1024 bytes), it
// ends before the last line or byte the reader needs, a number the door
// cannot do without is no number, its lines look shifted by a line too
// many (DOOR32.SYS), or it holds no caller name. Time left outside 1 to
// 32767 and a node below 1 are clamped, other senseless values fall back;
// each is recorded in notes.
DropFileResult read_drop_file(const std::string& path, const DropReadOptions& options = {});

// A drop file this much older than another in its directory is left from
// an earlier call: boards that keep their node directories leave the files
// of other types there, while the one written for this door is new.
inline constexpr std::int64_t STALE_DROP_FILE_SECONDS = 10 * 60;
// A drop file whose time is within this of the start's was written for it.
inline constexpr std::int64_t FRESH_DROP_FILE_SECONDS = 60;

// The drop file to read in a directory: the known names in any letter case,
// in the order of DROP_FILE_SEARCH_ORDER; DORINFOn.DEF is taken for the
// given node (in its decimal, hex and letter forms), else DORINFO1.DEF.
// A file more than STALE_DROP_FILE_SECONDS older than another there (and a
// link to nowhere) is passed over, so that the order decides among the
// files of this call (a board that writes all its types at once keeps the
// order's choice).
struct DropFileSearch {
    std::string path;   // empty when none was found
    std::string error;  // then: one line naming where it looked and what for
    // How path was chosen, for --check ("found in DIR, the first of the
    // known names there"); empty when --dropfile named it.
    std::string how;
    // One line each for the system log: the file taken for a missing one,
    // the stale files passed over.
    std::vector<std::string> notes;
    // What --dropfile named where path is another file: the directory
    // searched, or the missing file it was taken for.
    std::string searched_dir;
    std::string taken_for;
};
DropFileSearch find_drop_file(const std::string& dir, std::optional<int> node);

// The drop file --dropfile means, at the wall clock's second now: in the
// directory it names, as find_drop_file finds it; the file it names where
// that is there (or its directory is not); else the first in the search's
// order of the drop files beside it written within FRESH_DROP_FILE_SECONDS
// of now, for boards whose code for the drop file names another type than
// the one they write (Synchronet's %f says XTRN.DAT for its 31-line
// DOOR.SYS). Without one the error names what was looked for.
DropFileSearch choose_drop_file(const std::string& given, std::optional<int> node, std::time_t now);

// Where a binary drop file of this type and size holds the caller's time
// (a little-endian 16-bit number of minutes): the offset of the field the
// reader takes it from; nullopt when no layout fits.
std::optional<std::size_t> binary_time_field(DropFileType type, std::size_t file_size);

// The order in which a directory is searched: the types that tell the door
// most about the caller first.
inline constexpr std::array<DropFileType, DROP_FILE_TYPE_COUNT> DROP_FILE_SEARCH_ORDER = {
    DropFileType::door32_sys,  DropFileType::door_sys,    DropFileType::xtrn_dat,
    DropFileType::chain_txt,   DropFileType::tribbs_sys,  DropFileType::sfdoors_dat,
    DropFileType::callinfo_bbs, DropFileType::dorinfo_def, DropFileType::pcboard_sys,
    DropFileType::doorfile_sr, DropFileType::exitinfo_bbs,
};

}  // namespace zm
