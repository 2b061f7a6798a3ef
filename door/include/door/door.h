// The door: the game on a real caller's terminal or socket, started by a
// board (with its drop file) or by hand for local play.
//
// Start-up runs in three steps: the command line is read into a CommandLine;
// the options choose a mode from one table (door/modes.h: board door, local
// game, a service, --check, the account commands), and the mode, the
// board's drop file and the command line over it make a plan with one
// DoorConfig and every reason the door would stop, decided without writing
// (start_plan.h; --check prints it, check.h); and a real start acts on it:
// the door host runs the game on the connection the board handed over.
//
// The door's parts, one library each, each with a chief header that lists
// its own (see door/CMakeLists.txt for the direction between them):
//   terminal/terminal.h  the caller's connection (stdio, telnet, rlogin), his
//                        keys, the game's bytes as his terminal wants them
//   store/store.h        the door's records: the user store, accounts, the
//                        caller lock, the system log
//   board/board.h        the drop files and what goes back to the board
//   service/service.h    callers without a board: login, passwords, the
//                        allow list, the node pool, the account commands
//   bulletins/bulletins.h the score bulletins a game end writes for the
//                        board's bulletins and web page
//   play/play.h          the door host the game plays on, its settings and
//                        screen files, the reel clock
// This header and the start (door/start/) sit on all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/dropfile.h"
#include "door/modes.h"
#include "play/door_config.h"
#include "play/reel_clock.h"
#include "service/account_admin.h"
#include "store/system_log.h"
#include "terminal/output_translator.h"

namespace zm {

// What the build puts into the executable.
struct DoorBuild {
    const char* version = "";
    std::string_view starter_settings;    // written as HZWSLOTS.INI on the first run
    // The shipped screens, from the executable's directory: installed, or
    // the copy the build keeps beside it in the build tree.
    const char* screens_relative = "";
};

// ---- The command line ----------------------------------------------------------

// The config file: the options that do not change from call to call, one
// a line ("system-dir /var/lib/zephyrmandolin", "--idle-timeout 120", "#"
// a comment), so that a board's door entry fits its field. The command
// line's options win over the file's.
inline constexpr const char* DEFAULT_CONFIG_FILE = "/etc/zephyrmandolin.conf";
struct ConfigSetting {
    Option option;
    std::string value;  // empty for an option without one
    int line = 0;
};
struct ConfigFile {
    std::string path;      // the file read, or looked for
    bool named = false;    // by --config (else the default, read when it is there)
    bool read = false;     // it was there and read
    std::vector<ConfigSetting> settings;  // in the file's order, up to a mistake
    OptionSet overridden;  // set in the file and on the command line: the line's count
    std::string problem;   // why it cannot be used: missing, unreadable, a line's mistake
};

// What the command line (with the config file under it) gave; unset
// options leave the drop file's values (or the defaults) in force.
struct CommandLine {
    OptionSet given;                      // every option given, the config file's too (door/modes.h)
    ConfigFile config;
    // A board door's options that cannot be used, found reading them: the
    // line ends in an option without its value (a door entry cut to the
    // board's field), or the config file is missing or wrong. The start
    // stops at its first step, as for a drop file it cannot use.
    std::string problem;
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
    std::optional<std::string> bulletin_dir;  // the score bulletins, at each game end or with --bulletins
    std::optional<std::int64_t> bank_minutes;  // the caller's minute bank at the board
    bool no_write_back = false;                // results stay in the door
    // A service on the machine's own socket engine: the socket on standard
    // input speaks rlogin (else telnet), from the peers allowed; a node of
    // the pool 1 to nodes for each connection (service/node_pool.h). The pool's
    // node replaces a drop file's; --node with --nodes is a usage error, as
    // a fixed node would be shared by every connection.
    bool rlogin = false;
    std::optional<std::string> allow;  // "ADDR[/BITS][=BOARD],..." or a file of such lines
    std::optional<int> nodes;
    // Connections of the pool whose caller is not known yet (an rlogin
    // handshake, a login under way) at once; default twice the nodes.
    std::optional<int> max_logins;
    // A player without a board logs in to an account of the user store
    // (service/login.h): asked with --login (the ssh account's shell), and
    // the default for a telnet service without --user. daily_minutes is
    // an account's allowance for each day.
    bool login = false;
    std::optional<int> daily_minutes;
    // The whole login's time limit in seconds, and no accounts made there.
    std::optional<int> login_timeout;
    bool no_sign_up = false;
    // A sysop command on the accounts: the door does it and exits, no game.
    std::optional<AccountCommand> account_command;
    std::vector<std::string> words;  // the game's words, the program name first
};

// Reads the options, the config file's under the command line's. --help and
// --version print and exit with status 0; a bad option prints one line on
// stderr and exits with status 2, as do a line cut short and a config file
// that cannot be used, unless a drop file or --socket makes it a board
// door's: then they are its problem.
CommandLine parse_command_line(int argc, char** argv, const DoorBuild& build);

// ---- Running ---------------------------------------------------------------------

// Runs the mode the command line chooses (door/modes.h) and returns the
// exit status.
//
// A start reads the drop file, prepares the system directory, runs one game
// and returns 0 after a game, and after one line for a caller who is
// playing on another node or for whom every node of --nodes (or every
// login slot of --max-logins) is busy; 2 when
// the door cannot start (a bad drop file or system directory, a user store
// that cannot be opened or fails its check, a caller lock or node lock that
// cannot be used; one line on stderr says why, SYSTEM.LOG says it too where
// it can be written, and a caller on the line is told in one sentence);
// EXIT_RECORD_LOST after a game (or that one line) that lost a record. An
// rlogin caller turned away (a peer not in --allow, a handshake missing or
// without a name) ends with 0 after one SYSTEM.LOG line, EXIT_RECORD_LOST
// when that line could not be written.
//
// With --check it only prints what such a start would do and returns 0
// when it would play, 2 when it would stop; it writes nothing.
//
// With --bulletins it reads the play log of the system directory once and
// writes the score bulletins into --bulletin-dir: 0 when written, 2 when
// the log cannot be read or a file cannot be written (one line on stderr).
//
// An account command is done on the user store of the system directory:
// 0 when done, 1 when no account has the name (or, for reset, the new
// password was refused), 2 when the store cannot be used. A new password is
// read from the sysop's terminal without echo, typed twice, or as one line
// of standard input when that is no terminal; never from the command line,
// where other users see it.
int run_door(const CommandLine& line, const DoorBuild& build);

}  // namespace zm
