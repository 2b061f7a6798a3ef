// The start-up's first step: what a start with these options would do and
// every reason it would stop before the game, decided without writing
// anything. A real start (door/start/start_up.cpp) acts on the plan; --check
// (door/start/check.cpp) prints it. Both take the same decisions from this code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/boards.h"
#include "board/dropfile.h"
#include "door/door.h"
#include "play/reel_clock.h"
#include "service/allow_list.h"

namespace zm {

// What the plan looks at outside the file system: the process's standard
// input, its locale and its environment.
struct StartProbe {
    bool (*is_socket)(int fd) = nullptr;
    bool stdin_is_terminal = false;
    bool utf8_locale = false;
    const char* (*getenv)(const char*) = nullptr;
    bool (*is_tcp_socket)(int fd) = nullptr;
};
StartProbe probe_this_process();

// The character set for a service's caller whose terminal gave this type
// (telnet's TTYPE, rlogin's handshake): utf8 when it names UTF-8, else
// code page 437 as under a board.
Charset charset_for_terminal(std::string_view terminal_type);

struct StartPlan {
    // --dropfile named a directory: it, and whether a file was found there.
    std::string dropfile_dir;
    // The drop file read (empty without one); drop when it could be used,
    // also when its node is too high (the stop says so).
    std::string dropfile_path;
    std::optional<DropInfo> drop;
    std::string drop_error;  // why the drop file cannot be used; empty when it can

    // What the game would run with, screen directories included.
    DoorConfig config;
    std::string name_reason;     // where the caller's name comes from
    std::string charset_reason;  // why this character set
    ConnectionChoice connection;
    // A service: the character set comes from the terminal type at the start
    // (no --charset was given).
    bool charset_from_terminal = false;
    // rlogin: the peers it serves, and why the list cannot be used (empty
    // when it can).
    std::optional<AllowList> allow;
    std::string allow_problem;
    std::optional<ReelKey> reel_key;  // drawn for the keyed reel clock

    // The caller logs in to an account (service/login.h): why, and the
    // minutes an account gets each day; why --login cannot be used here
    // (empty when it can).
    bool login = false;
    std::string login_reason;
    int daily_minutes = 0;
    std::string login_problem;

    // Why the keyed reel clock has no key, and why --screens cannot be
    // used; empty when they can.
    std::string reel_key_problem;
    std::string screens_problem;

    // The system directory: there already, else a real start makes it; why
    // it cannot be used (or made), empty when it can.
    bool system_dir_exists = false;
    std::string system_dir_problem;
    // No settings file in the system directory in any letter case: a real
    // start writes the starter file.
    bool starter_settings_due = false;

    // The first reason a real start would stop before the game, in the words
    // of its stderr line without the program name; empty when it would play.
    std::string stop;
};

// Reads the drop file and looks at the system directory; writes nothing.
StartPlan plan_start(const CommandLine& line, const DoorBuild& build, const StartProbe& probe);

// Why the door could not keep its records in the existing system directory,
// or empty. Each file there must be a regular file or absent, the directory
// must take new files and the records there must be writable. With look,
// that is asked of the system (access); with write, it is tried: a file is
// made and removed, the records are opened for writing.
enum class RecordsProbe { look, write };
std::string unusable_records(const std::string& system_dir, int node, RecordsProbe probe);

// The settings file the game reads: HZWSLOTS.INI in the directory $HZW
// names, else in the system directory, found in any letter case; the name
// as the game gives it when no such file is there.
std::string settings_file(const StartPlan& plan, const char* (*getenv)(const char*));

}  // namespace zm
