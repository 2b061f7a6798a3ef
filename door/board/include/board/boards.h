// The boards the door knows and their habits: which board wrote a drop file,
// what to correct in what it wrote, and whether the caller is on standard
// input and output or on a socket. The habits are one table of data
// (boards.cpp), not branches in the readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/dropfile.h"
#include "board/dropfile_raw.h"

namespace zm {

// The name --board-type takes ("synchronet") and the name shown to the
// sysop ("Synchronet"). Board::unknown is "other": no habits corrected.
const char* board_option_name(Board board);
const char* board_display_name(Board board);
std::optional<Board> board_from_option_name(std::string_view name);
// Every --board-type name, comma-separated, for --help and messages.
std::string board_option_names();

// The board that wrote raw, and why: the software line of the file, the
// environment the board starts doors in, or features of the file itself.
struct BoardGuess {
    Board board = Board::unknown;
    std::string reason;  // "line 4 \"WWIV 5.9\"", "$SBBSNODE is set"; empty for unknown
};
BoardGuess detect_board(const RawDrop& raw, const char* (*getenv)(const char*));
// The board named by a file it writes beside raw's in dir (an EXITINFO.BBS
// of the later layout beside a DOOR.SYS), for a file that names none itself.
BoardGuess detect_board_beside(const RawDrop& raw, const std::string& dir);
// A file with no board name takes it from a file the board wrote beside it
// at the same time (a DORINFO1.DEF's line 1), modified within
// SAME_TIME_SECONDS of the drop file: an older one is another call's.
inline constexpr long SAME_TIME_SECONDS = 5;
void take_board_name_beside(RawDrop& raw, const std::string& drop_path, const std::string& dir);

// Corrects what board writes in a file of raw's type where it differs from
// the type's format (time in seconds, an alias line that holds something
// else, a time written for every caller, DORINFO node letters), each with
// its correction text in raw.
void apply_board_quirks(Board board, RawDrop& raw);

// ---- Standard input and output, or a socket -----------------------------------
//
// The one rule: an explicit --socket wins; a handle named by the drop file
// that is an open socket is used unless standard input is the terminal the
// board made for the door (a board that runs the door on a pseudo-terminal
// while naming the caller's socket must not have the door write past its
// terminal); otherwise stdio. A terminal of another session is the console
// of whoever started the board, not the caller's. The comm type a file
// gives is not consulted: boards write it wrong. (Callers without a board
// are the start's: door/modes.h.)

struct ConnectionChoice {
    int socket_fd = -1;   // -1: standard input and output
    // The board relays the socket and speaks telnet to the caller itself:
    // plain bytes both ways, no telnet of the door's own.
    bool relayed = false;
    // On standard input and output: the named socket, watched for the
    // caller's hang-up and never read; -1 for none.
    int watch_fd = -1;
    std::string reason;   // why, for --check ("line 2 names socket 5 and standard input is no terminal")
    std::string note;     // for the system log when something is amiss; empty otherwise
};

// Standard input as a terminal: none, the controlling terminal of the
// door's own session led by the door or its parent (as forkpty leaves it:
// the board made it for the door), or a terminal of any other session.
enum class StdinTerminal : std::uint8_t { none, doors_own, another_session };

struct ConnectionProbe {
    bool (*is_socket)(int fd) = nullptr;
    StdinTerminal stdin_terminal = StdinTerminal::none;
};

// board: the board the door runs under (the drop file's, --board-type, or
// its environment's); whether it relays the socket it hands over.
ConnectionChoice choose_connection(std::optional<int> socket_option, const DropInfo* drop, Board board,
                                   const ConnectionProbe& probe);

// The board whose environment the door was started in ($SBBSNODE), for a
// start without a drop file; Board::unknown for none.
Board board_from_environment(const char* (*getenv)(const char*));

}  // namespace zm
