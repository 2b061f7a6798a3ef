// The door's start-up: the drop file and the command line made into one
// configuration, a system directory the game can keep its records in, the
// caller's connection, and the game run on the door host.
//
// Local play needs no set-up: the system directory and its starter settings
// file are made on the first run. Under a board the drop file says who the
// caller is; options on the command line override what it says.
#include <fcntl.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "door/boards.h"
#include "door/caller_lock.h"
#include "door/cp437.h"
#include "door/door.h"
#include "door/door_host.h"
#include "door/dropfile.h"
#include "door/screen_files.h"
#include "door/signals.h"
#include "door/stdio_connection.h"
#include "door/telnet_connection.h"
#include "game/game.h"
#include "records/files.h"
#include "records/records.h"

namespace zm {

namespace {

// The locale's name says UTF-8 as terminals and shells read it (the first
// of LC_ALL, LC_CTYPE and LANG that is set), whether or not the machine has
// that locale installed; an installed locale may say so by its code set.
bool locale_is_utf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        if (strcasestr(value, "UTF-8") || strcasestr(value, "UTF8")) return true;
        break;
    }
    const char* previous = std::setlocale(LC_CTYPE, "");
    bool utf8 = previous && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

std::string login_name() {
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name && *entry->pw_name)
        return entry->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "Sysop";
}

std::string default_system_dir() {
    if (const char* home = std::getenv("ZEPHYRMANDOLIN_HOME"); home && *home) return home;
    std::string base;
    if (const char* home = std::getenv("HOME"); home && *home) {
        base = home;
    } else if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir) {
        base = entry->pw_dir;
    } else {
        base = ".";
    }
    return base + "/.local/share/zephyrmandolin";
}

std::string executable_dir() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// Something stands at path, of whatever kind.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes the starter settings file into the system directory unless one
// exists there in any letter case. A directory that HZW names is the
// sysop's: the door only reads there. Why it could not, or empty.
std::string write_starter_settings(const std::string& dir, std::string_view starter_settings) {
    if (!find_file_any_case(dir, "HZWSLOTS.INI").empty()) return {};
    const std::string path = dir + "HZWSLOTS.INI";
    std::string why;
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, &why);
    if (fd < 0) {
        // Another node made it first.
        if (exists(path) && irregular_file_kind(path).empty()) return {};
        return "cannot write " + path + ": " + why;
    }
    std::string_view rest = starter_settings;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    const int error = errno;
    ::close(fd);
    if (rest.empty()) return {};
    // Half a settings file would be read as the sysop's.
    ::unlink(path.c_str());
    return "cannot write " + path + ": " + std::strerror(error);
}

// An empty play log on the first run, so that the first caller is not
// told that the data file is missing. Why it could not, or empty.
std::string create_play_log(const std::string& system_dir) {
    const std::string path = system_dir + PLAY_LOG_NAME;
    std::string why;
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND, &why);
    if (fd < 0) return "cannot write " + path + ": " + why;
    ::close(fd);
    return {};
}

// The node's own activity file and the temporary file it is written as.
std::string node_activity_name(int node) { return format_text("USERDOES.%d", clamp16(node)); }
std::string temporary_name(const std::string& name) { return "." + name + ".tmp"; }

// Why the door could not keep its records in the system directory, or
// empty: a game whose play log cannot be written would never count
// against the daily limits, and a deposit could not be kept. Each file
// there must be a regular file or absent: anything else (a link that would
// take the records elsewhere, a FIFO that would hang the door) stops it.
std::string unusable_records(const std::string& system_dir, int node) {
    const std::string activity = node_activity_name(node);
    // The settings only as far as the door writes them: the starter file.
    const std::string names[] = {PLAY_LOG_NAME, SYSTEM_LOG_NAME, USER_STORE_NAME, activity, temporary_name(activity),
                                 "HZWSLOTS.INI"};
    for (const std::string& name : names) {
        const std::string path = system_dir + name;
        if (const std::string kind = irregular_file_kind(path); !kind.empty())
            return path + " " + kind + ", not a regular file";
    }
    // The directory takes new files: the node's activity file is one, made
    // beside it and renamed over it at every change.
    const std::string probe = system_dir + temporary_name(activity);
    if (::unlink(probe.c_str()) != 0 && errno != ENOENT)
        return "cannot write in the system directory " + system_dir + ": " + std::strerror(errno);
    std::string why;
    const int fd = open_regular_file(probe, O_WRONLY | O_CREAT | O_EXCL, &why);
    if (fd < 0) return "cannot write in the system directory " + system_dir + ": " + why;
    ::close(fd);
    ::unlink(probe.c_str());
    for (const char* name : {PLAY_LOG_NAME, SYSTEM_LOG_NAME, USER_STORE_NAME}) {
        const std::string path = system_dir + name;
        const int record = open_regular_file(path, O_RDWR | O_APPEND, &why);
        if (record >= 0) ::close(record);
        else if (exists(path)) return "cannot write " + path + ": " + why;
    }
    return {};
}

// The drop file's values, then the command line's over them. Under a board
// (a drop file or a socket) the terminal is taken to show code page 437.
DoorConfig door_config(const CommandLine& line, const std::optional<DropInfo>& drop, bool utf8_locale) {
    DoorConfig config;
    if (drop) {
        config.user_name = drop->user_name;
        config.minutes = drop->time_left_minutes;
        config.node = drop->node;
        config.baud = drop->baud;
        config.ansi = drop->ansi;
        config.screen_rows = drop->screen_rows;
        if (!drop->board_name.empty()) config.board_name = drop->board_name;
    }
    const bool under_board = drop.has_value() || line.socket_fd.has_value();
    config.charset = line.charset ? *line.charset
                      : under_board ? Charset::Cp437
                      : utf8_locale ? Charset::Utf8
                                    : Charset::Cp437;

    // Text from the command line is in the locale's encoding; the game's
    // texts (and the drop file's) are code page 437.
    auto from_locale = [utf8_locale](const std::string& text) {
        return utf8_locale ? utf8_to_cp437(text) : text;
    };
    if (line.user) config.user_name = from_locale(*line.user);
    else if (!drop) config.user_name = from_locale(login_name());
    if (line.board) config.board_name = from_locale(*line.board);
    if (line.minutes) config.minutes = *line.minutes;
    if (line.node) config.node = *line.node;
    if (line.baud) config.baud = *line.baud;
    if (line.ascii) config.ansi = false;
    if (line.no_clear) config.clear_screen = false;
    if (line.idle_timeout) config.idle_timeout_seconds = *line.idle_timeout;
    if (line.reel_clock) config.reel_clock = *line.reel_clock;

    std::string dir = line.system_dir ? *line.system_dir : default_system_dir();
    if (dir.back() != '/') dir += '/';
    config.system_dir = dir;
    return config;
}

// The game draws a screen of this size; on a smaller one it wraps or scrolls.
constexpr ScreenSize GAME_SCREEN{80, 25};
// Long enough to read the one line before the game screen covers it.
constexpr int SMALL_SCREEN_PAUSE_SECONDS = 2;
// The same for the line that no game follows, before the board's screens.
constexpr int ALREADY_PLAYING_PAUSE_SECONDS = 2;

// The caller's screen from the connection, else the drop file's length on a
// screen taken as 80 wide; zeros when neither tells.
ScreenSize caller_screen(Connection& connection, const DoorConfig& config) {
    ScreenSize size = connection.screen_size();
    if ((size.columns == 0 || size.rows == 0) && config.screen_rows > 0)
        size = {GAME_SCREEN.columns, config.screen_rows};
    return size;
}

// One line for a caller whose screen is known to be too small, or empty.
std::string small_screen_line(ScreenSize size) {
    if (size.columns == 0 || size.rows == 0) return {};
    if (size.columns >= GAME_SCREEN.columns && size.rows >= GAME_SCREEN.rows) return {};
    return format_text("This game needs a screen of %dx%d; yours is %dx%d.\n", GAME_SCREEN.columns,
                       GAME_SCREEN.rows, size.columns, size.rows);
}

}  // namespace

int run_door(const CommandLine& line, const DoorBuild& build) {
    const bool utf8_locale = locale_is_utf8();

    // A board's drop file that cannot be read stops the door before it
    // shows or writes anything.
    std::optional<DropInfo> drop;
    if (line.dropfile) {
        DropReadOptions options;
        options.getenv = [](const char* name) -> const char* { return std::getenv(name); };
        DropFileResult result = read_drop_file(*line.dropfile, options);
        if (!result.info) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, result.error.c_str());
            return 2;
        }
        // A node the door keeps no files for would share another's; the
        // command line may give the right one.
        if (!result.info->node_error.empty() && !line.node) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, result.info->node_error.c_str());
            return 2;
        }
        drop = std::move(result.info);
    }
    DoorConfig config = door_config(line, drop, utf8_locale);
    std::optional<ReelKey> reel_key;
    errno = 0;
    if (config.reel_clock == ReelClockKind::Keyed && !(reel_key = random_reel_key())) {
        std::fprintf(stderr, "%s: no random bytes for the reel clock%s%s\n", PROGRAM_NAME, errno ? ": " : "",
                     errno ? std::strerror(errno) : "");
        return 2;
    }

    std::error_code error;
    if (line.screens_dir && !std::filesystem::is_directory(*line.screens_dir, error)) {
        std::fprintf(stderr, "%s: --screens: %s is no directory\n", PROGRAM_NAME, line.screens_dir->c_str());
        return 2;
    }
    std::string system_dir_name = config.system_dir;  // without its closing '/'
    while (system_dir_name.size() > 1 && system_dir_name.back() == '/') system_dir_name.pop_back();
    if (std::filesystem::exists(system_dir_name, error) && !std::filesystem::is_directory(system_dir_name, error)) {
        std::fprintf(stderr, "%s: the system directory %s is no directory\n", PROGRAM_NAME,
                     config.system_dir.c_str());
        return 2;
    }
    std::filesystem::create_directories(config.system_dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create the system directory %s: %s\n", PROGRAM_NAME,
                     config.system_dir.c_str(), error.message().c_str());
        return 2;
    }
    std::string why = unusable_records(config.system_dir, config.node);
    if (why.empty()) why = write_starter_settings(config.system_dir, build.starter_settings);
    if (why.empty()) why = create_play_log(config.system_dir);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, why.c_str());
        return 2;
    }

    if (line.screens_dir) config.screen_dirs.push_back(*line.screens_dir);
    config.screen_dirs.push_back(config.system_dir + "screens");
    if (std::string exe_dir = executable_dir(); !exe_dir.empty())
        config.screen_dirs.push_back(exe_dir + build.screens_relative);
    config.screen_dirs.push_back(build.source_screens);

    door_signals::install();
    const ConnectionChoice choice =
        choose_connection(line.socket_fd, drop ? &*drop : nullptr, {is_socket, ::isatty(STDIN_FILENO) == 1});
    const std::string& transport_note = choice.note;
    const int socket_fd = choice.socket_fd;
    std::unique_ptr<Connection> connection;
    if (socket_fd >= 0) {
        TelnetConnection::Options telnet;
        telnet.stop = door_signals::caught_flag();
        connection = std::make_unique<TelnetConnection>(socket_fd, telnet);
    } else {
        connection = std::make_unique<StdioConnection>();
    }

    DoorHost host(*connection, config, real_clock(), reel_key);
    // A user store that cannot be used stops the door before it shows
    // anything: no deposit could be kept, and the sysop's file stays as it is.
    if (!host.unusable_store().empty()) {
        connection.reset();  // the terminal as it was, for the line on it
        std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, host.unusable_store().c_str());
        return 2;
    }
    if (drop)
        for (const std::string& note : drop->notes) host.write_system_log_text(0, "Door : " + note);
    if (!transport_note.empty()) host.write_system_log_text(0, transport_note);
    // One game per caller at a time, or the daily limits would not hold
    // across nodes.
    const CallerLock lock = lock_caller(config.system_dir, host.current_user.name, host.node_number);
    if (lock.outcome == CallerLock::Outcome::failed) {
        connection.reset();
        std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, lock.error.c_str());
        host.write_system_log_text(0, "Door : " + lock.error + ": the door stops");
        return 2;
    }
    if (lock.outcome == CallerLock::Outcome::held_elsewhere) {
        const std::string node =
            lock.holder_node >= 0 ? "on node " + std::to_string(lock.holder_node) : "on another node";
        host.write_system_log_text(0, "Door : " + host.current_user.name + " is already playing " + node +
                                          ": no second game");
        host.write_text("You are already playing " + node + ": one game at a time.\n");
        host.pause_seconds(ALREADY_PLAYING_PAUSE_SECONDS);
        host.finish();
        connection.reset();
        host.write_held_errors();
        return host.exit_status();
    }
    host.set_end_call_action([&connection, &host] {
        connection.reset();  // the terminal as it was
        host.write_held_errors();
        std::exit(host.exit_status());
    });
    if (std::string small = small_screen_line(caller_screen(*connection, config)); !small.empty()) {
        host.write_text(small);
        host.pause_seconds(SMALL_SCREEN_PAUSE_SECONDS);
        // Keys pressed while the line stood are no commands for the game.
        while (host.take_waiting_key() != 0) {
        }
    }
    run_game(host, line.words);
    host.finish();
    connection.reset();
    host.write_held_errors();
    return host.exit_status();
}

}  // namespace zm
