// The door: the game on a real caller's terminal or socket, started by a
// board (with its drop file) or by hand for local play.
//
// Start-up runs in three steps: the command line is read into a CommandLine;
// the board's drop file and the command line over it make a plan with one
// DoorConfig and every reason the door would stop, decided without writing
// (start_plan.h; --check prints it, check.h); and a real start acts on it:
// the door host runs the game on the connection the board handed over.
//
// The door's parts, one header each:
//   door_host.h          HostServices over a Connection: output, keys, waits,
//                        the caller's time, the idle timeout, hang-ups
//   connection.h         the byte stream to the caller; stdio_connection.h
//                        (terminal or pipe), telnet_connection.h (socket)
//                        and rlogin_connection.h (a service's socket)
//   input_decoder.h      the caller's bytes as keys
//   output_translator.h  the game's code page 437 texts as terminal bytes;
//                        cp437.h the code page itself
//   dropfile.h           the boards' drop files
//   signals.h            hang-up signals and the watchdog
//   ini_file.h           the settings-file reader; settings_notes.h what is
//                        wrong in one, in the sysop's words
//   screen_files.h       finding and reading the board's screen files
//   system_log.h         the sysop's system log
//   user_store.h         each caller's deposit counters between calls
//   caller_lock.h        one game per caller at a time, across nodes
//   accounts.h           players without a board: accounts, their daily
//                        minutes and failed logins; password.h their
//                        hashes; login.h the login screen
//   node_pool.h          the lowest free node of --nodes N for a connection
//   reel_clock.h         the keyed clock the reels read
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/dropfile.h"
#include "door/output_translator.h"
#include "door/reel_clock.h"
#include "door/write_back.h"

namespace zm {

// ---- The door's configuration ------------------------------------------------

// The highest node the door keeps files for: the node activity file's name,
// USERDOES.<node>, holds up to three digits.
inline constexpr int HIGHEST_NODE = 999;

// Everything the door host needs to know of the caller and the board.
struct DoorConfig {
    std::string user_name = "Sysop";  // code page 437; control bytes are shown as '?'
    std::int32_t minutes = 60;        // time left at the start
    int node = 1;                     // 1 to HIGHEST_NODE
    std::int32_t baud = 0;            // 0 for a local login, where Ctrl-C leaves
    std::string board_name = "Local Board";  // the configuration name text of the banner
    Charset charset = Charset::Utf8;
    bool ansi = true;                 // the caller's ANSI setting at the start
    bool clear_screen = true;         // the caller's screen-clear setting at the start
    int screen_rows = 0;              // the drop file's screen length; 0 when not given
    int idle_timeout_seconds = 300;   // no key this long: the caller is gone; 0 never
    ReelClockKind reel_clock = ReelClockKind::Keyed;  // what clock_seconds gives the reels
    std::string system_dir;           // logs, settings, node files and the user store
    std::vector<std::string> screen_dirs;  // searched in order for screen files
    WriteBackPlan write_back;              // what reaches the board when the game ends
    // The host's bytes through the wire encoder (door/wire_encoder.h); off,
    // they go out as the host makes them (tests and the bytes bench
    // compare the two).
    bool lean_output = true;
};

// What the build puts into the executable.
struct DoorBuild {
    const char* version = "";
    std::string_view starter_settings;    // written as HZWSLOTS.INI on the first run
    const char* screens_relative = "";    // shipped screens, from the executable's directory
    const char* source_screens = "";      // shipped screens in the source tree
};

// ---- The command line ----------------------------------------------------------

// The sysop's commands on the accounts of players without a board.
struct AccountCommand {
    enum class Kind { list, lock, unlock, reset_password, remove };
    Kind kind = Kind::list;
    std::string name;  // the account; empty for list
};

// What the command line gave; unset options leave the drop file's values
// (or the defaults) in force.
struct CommandLine {
    std::optional<std::string> dropfile;  // a file, or a directory to look for one in
    std::optional<Board> board_type;      // the board that wrote it, when the door cannot tell
    bool check = false;                   // print what a start would do, and do nothing
    std::optional<int> socket_fd;
    std::optional<std::string> system_dir;
    std::optional<std::string> screens_dir;
    std::optional<std::string> user;
    std::optional<std::int32_t> minutes;
    std::optional<int> node;
    std::optional<std::int32_t> baud;
    std::optional<std::string> board;
    std::optional<Charset> charset;
    bool ascii = false;
    bool no_clear = false;
    std::optional<int> idle_timeout;
    std::optional<ReelClockKind> reel_clock;
    std::optional<std::int64_t> bank_minutes;  // the caller's minute bank at the board
    bool no_write_back = false;                // results stay in the door
    // A service on the machine's own socket engine: the socket on standard
    // input speaks rlogin (else telnet), from the peers allowed; a node of
    // the pool 1 to nodes for each connection (door/node_pool.h). The pool's
    // node replaces a drop file's; --node with --nodes is a usage error, as
    // a fixed node would be shared by every connection.
    bool rlogin = false;
    std::optional<std::string> allow;  // "ADDR[/BITS][=BOARD],..." or a file of such lines
    std::optional<int> nodes;
    // A player without a board logs in to an account of the user store
    // (door/login.h): asked with --login (the ssh account's shell), and
    // the default for a telnet service without --user. daily_minutes is
    // an account's allowance for each day.
    bool login = false;
    std::optional<int> daily_minutes;
    // A sysop command on the accounts: the door does it and exits, no game.
    std::optional<AccountCommand> account_command;
    std::vector<std::string> words;  // the game's words, the program name first
};

// The program name in messages and the game's first word.
inline constexpr const char* PROGRAM_NAME = "zephyrmandolin";

// Reads the options. --help and --version print and exit with status 0; a
// bad option prints one line on stderr and exits with status 2.
CommandLine parse_command_line(int argc, char** argv, const DoorBuild& build);

// ---- Running ---------------------------------------------------------------------

// The exit status of a game in which a record (a play-log or system-log
// line, the node activity file) could not be written; SYSTEM.LOG, where it
// can be written, and stderr name each file and why.
inline constexpr int EXIT_RECORD_LOST = 3;

// Reads the drop file, prepares the system directory, runs one game and
// returns the exit status: 0 after a game, and after one line for a caller
// who is playing on another node or for whom every node of --nodes is busy;
// 2 when the door cannot start (a bad drop file or system directory, a user
// store that cannot be opened or fails its check, a caller lock or node lock
// that cannot be used; one line on stderr says why, SYSTEM.LOG says it too
// where it can be written, and a caller on the line is told in one
// sentence); EXIT_RECORD_LOST after a game (or that one line) that lost a
// record. An rlogin caller turned away (a peer not in --allow, a handshake
// missing or without a name) ends with 0 after one SYSTEM.LOG line,
// EXIT_RECORD_LOST when that line could not be written.
//
// With --check it only prints what such a start would do and returns 0
// when it would play, 2 when it would stop; it writes nothing.
int run_door(const CommandLine& line, const DoorBuild& build);

// Does line.account_command on the user store of the system directory and
// returns the exit status: 0 when done, 1 when no account has the name
// (or, for reset, the new password was refused), 2 when the store cannot
// be used. A new password is read from the sysop's terminal without echo,
// typed twice, or as one line of standard input when that is no terminal;
// never from the command line, where other users see it.
int run_account_command(const CommandLine& line, const DoorBuild& build);

}  // namespace zm
