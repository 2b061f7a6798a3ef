// The start-up's first step: what a start with these options would do and
// every reason it would stop before the game, decided without writing
// anything. A real start (door/start/start_up.cpp) acts on the plan; --check
// (door/start/check.cpp) prints it. Both take the same decisions from this code.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "board/boards.h"
#include "board/dropfile.h"
#include "door/door.h"
#include "door/modes.h"
#include "play/reel_clock.h"
#include "service/allow_list.h"

namespace zm {

// Standard input as a caller's line: a terminal, a pipe or a socket with a
// writer is one; the others carry nobody.
enum class StdinKind : std::uint8_t {
    usable,
    at_end,        // a pipe whose writer is gone (a socket shut both ways), nothing left in it
    closed,
    regular_file,
    no_stream,     // a device that is no terminal (/dev/null), a directory
};

// What the plan looks at outside the file system: the process's standard
// input, its locale and its environment.
struct StartProbe {
    bool (*is_socket)(int fd) = nullptr;
    StdinTerminal stdin_terminal = StdinTerminal::none;
    bool utf8_locale = false;
    const char* (*getenv)(const char*) = nullptr;
    bool (*is_tcp_socket)(int fd) = nullptr;
    StdinKind stdin_kind = StdinKind::usable;
    // The wall clock's second at the start: how long ago the drop files
    // beside a missing one were written.
    std::time_t now = 0;
};
StartProbe probe_this_process();

// The character set for a service's caller whose terminal gave this type
// (telnet's TTYPE, rlogin's handshake): utf8 when it names UTF-8, else
// code page 437 as under a board.
Charset charset_for_terminal(std::string_view terminal_type);

// The first reason a real start would stop before the game, in the words
// of its stderr line without the program name, and the step that found it.
struct PlanStop {
    Step step;
    std::string reason;
};

struct StartPlan {
    // The mode the command line asks for (door/modes.h): the account
    // commands, --check, or the start itself; and the start's mode, which
    // --check describes, with how it finds the caller.
    const ModeChoice* asked = nullptr;
    const ModeChoice* choice = nullptr;

    // --dropfile named a directory: it, and whether a file was found there.
    std::string dropfile_dir;
    // How the drop file was found where --dropfile did not name it
    // (DropFileSearch::how); empty otherwise.
    std::string dropfile_how;
    // The drop file read (empty without one); drop when it could be used,
    // also when its node is too high (the stop says so).
    std::string dropfile_path;
    std::optional<DropInfo> drop;

    // What the game would run with, screen directories included.
    DoorConfig config;
    std::string name_reason;     // where the caller's name comes from
    std::string charset_reason;  // why this character set
    CallerConnection connection;
    // A board door whose connection is standard input, where nobody can be
    // (Step::connection's problem says why and what to give).
    bool no_connection = false;
    // A service: the character set comes from the terminal type at the start
    // (no --charset was given).
    bool charset_from_terminal = false;
    // rlogin: the peers it serves.
    std::optional<AllowList> allow;
    std::optional<ReelKey> reel_key;  // drawn for the keyed reel clock

    // The caller logs in to an account (service/login.h): why, and the
    // minutes an account gets each day. Asked by --login also where the
    // mode refuses it, so that --check tells what was asked.
    bool login = false;
    std::string login_reason;
    int daily_minutes = 0;
    // The whole login's time limit (--login-timeout), which also bounds how
    // long a connection that never logs in is held; the most the login
    // waits for a key, within it; whether an unknown name makes an account.
    int login_timeout = 0;
    int login_idle_seconds = 0;
    bool sign_up = true;

    // The system directory: there already, else a real start makes it.
    bool system_dir_exists = false;
    // No settings file in the system directory in any letter case: a real
    // start writes the starter file.
    bool starter_settings_due = false;

    // Why a real start would stop, by the step that finds it; empty where
    // nothing stops it. The drop file that cannot be used, the connection,
    // the allow list, the login, the keyed reel clock without a key, the
    // --screens directory, the system directory that cannot be used (or made).
    std::array<std::string, STEP_COUNT> problems;
    const std::string& problem(Step step) const { return problems[static_cast<std::size_t>(step)]; }
    std::string& problem(Step step) { return problems[static_cast<std::size_t>(step)]; }
    // The first of them in the order of the steps; nullopt when it would play.
    std::optional<PlanStop> stop() const;
};

// Reads the drop file and looks at the system directory; writes nothing.
StartPlan plan_start(const CommandLine& line, const DoorBuild& build, const StartProbe& probe);

// Why the door could not keep its records in the existing system directory,
// or empty. Each file there must be a regular file or absent, the directory
// must take new files and the records there must be writable. With look,
// that is asked of the system (access); with write, it is tried: a file is
// made and removed, the records are opened for writing. node 0: no node
// yet, and no node's files are looked at.
enum class RecordsProbe { look, write };
std::string unusable_records(const std::string& system_dir, int node, RecordsProbe probe);

// The settings file the game reads: HZWSLOTS.INI in the directory $HZW
// names, else in the system directory, found in any letter case; the name
// as the game gives it when no such file is there.
std::string settings_file(const StartPlan& plan, const char* (*getenv)(const char*));

}  // namespace zm
