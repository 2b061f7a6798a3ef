#include "start_plan.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>


#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <vector>

#include "game/game.h"
#include "play/door_host.h"
#include "play/screen_files.h"
#include "records/files.h"
#include "records/records.h"
#include "service/login.h"
#include "store/accounts.h"
#include "terminal/cp437.h"
#include "terminal/telnet_connection.h"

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
        base.assign(1, '.');
    }
    return base.append("/.local/share/zephyrmandolin");
}

std::string executable_dir() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string exe(path, static_cast<std::size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// The node's own activity file and the temporary file it is written as.
std::string node_activity_name(int node) { return format_text("USERDOES.%d", clamp16(node)); }
std::string temporary_name(const std::string& name) { return "." + name + ".tmp"; }

// Why the missing directory dir cannot be made with its missing parents,
// or empty: the nearest part of the path that exists must be a directory
// this process may add to.
std::string creation_problem(std::string dir) {
    for (;;) {
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
            const int why = may_add_entries(dir);
            return why == 0 ? std::string() : std::strerror(why);
        }
        if (errno != ENOENT) return std::strerror(errno);
        // A link to nowhere stands where a directory is to be made.
        if (path_exists(dir)) return std::strerror(EEXIST);
        const std::size_t slash = dir.rfind('/');
        if (slash == std::string::npos) dir.assign(1, '.');
        else dir.resize(slash == 0 ? 1 : slash);
    }
}

// The drop file's values, then the command line's over them. Under a board
// (a drop file or a socket) the terminal is taken to show code page 437.
void plan_config(StartPlan& plan, const CommandLine& line, bool utf8_locale) {
    DoorConfig& config = plan.config;
    const std::optional<DropInfo>& drop = plan.drop;
    if (drop) {
        config.user_name = drop->user_name;
        if (drop->time_unknown.empty()) config.minutes = drop->time_left_minutes;
        config.node = drop->node;
        config.baud = drop->baud;
        config.ansi = drop->ansi;
        config.screen_rows = drop->screen_rows;
        if (!drop->board_name.empty()) config.board_name = drop->board_name;
    }
    if (line.charset) {
        config.charset = *line.charset;
        plan.charset_reason = "--charset";
    } else if (plan.connection.service) {
        config.charset = Charset::Cp437;
        plan.charset_from_terminal = true;
        plan.charset_reason = std::string("a service without a board: utf8 when the terminal type ") +
                              (plan.connection.rlogin ? "in the rlogin handshake" : "the terminal tells (TTYPE)") +
                              " names UTF-8, else as the terminal answers the door's question, cp437 without one";
    } else if (line.dropfile || line.socket_fd) {
        config.charset = Charset::Cp437;
        plan.charset_reason = std::string("under a board, by ") + (line.dropfile ? "the drop file" : "--socket") +
                              ": its terminal is taken to show code page 437";
    } else {
        config.charset = utf8_locale ? Charset::Utf8 : Charset::Cp437;
        config.ask_charset = !utf8_locale;
        plan.charset_reason = utf8_locale ? "local play, and the locale is UTF-8"
                                          : "local play, and the locale is not UTF-8: as the terminal answers the "
                                            "door's question, cp437 without one";
    }
    // The screens as the game draws them, every colour and move in full.
    if (const char* plain = std::getenv("ZEPHYRMANDOLIN_PLAIN_OUTPUT"); plain && *plain) config.lean_output = false;

    // Text from the command line is in the locale's encoding; the game's
    // texts (and the drop file's) are code page 437.
    auto from_locale = [utf8_locale](const std::string& text) {
        return utf8_locale ? utf8_to_cp437(text) : text;
    };
    if (line.user) {
        config.user_name = from_locale(*line.user);
        plan.name_reason = "--user";
    } else if (drop) {
        plan.name_reason = drop->alias.empty() ? "the drop file's real name" : "the drop file's alias";
    } else if (plan.login) {
        config.user_name = "";
        plan.name_reason = "the account the caller logs in to";
    } else if (plan.connection.rlogin) {
        config.user_name = "";
        plan.name_reason = "the rlogin handshake's client user, with @BOARD where the peer's --allow entry names a board";
    } else {
        config.user_name = from_locale(login_name());
        plan.name_reason = plan.connection.service
                               ? "the login name of the account the service runs under; --user names the caller"
                               : "the login name";
    }
    if (line.board) config.board_name = from_locale(*line.board);
    if (line.minutes) config.minutes = *line.minutes;
    if (line.node) config.node = *line.node;
    if (line.baud) config.baud = *line.baud;
    if (line.ascii) config.ansi = false;
    if (line.no_clear) config.clear_screen = false;
    if (line.idle_timeout) config.idle_timeout_seconds = *line.idle_timeout;
    if (line.reel_clock) config.reel_clock = *line.reel_clock;
    if (line.bulletin_dir) config.bulletin_dir = *line.bulletin_dir;

    std::string dir = line.system_dir ? *line.system_dir : default_system_dir();
    if (dir.back() != '/') dir += '/';
    config.system_dir = dir;
}

// The drop file --dropfile means (board/dropfile.h), and read. How it was
// found goes to the system log with the file's own notes.
void plan_drop_file(StartPlan& plan, const CommandLine& line, const StartProbe& probe) {
    DropFileSearch search = choose_drop_file(*line.dropfile, line.node, probe.now);
    plan.dropfile_dir = search.searched_dir;
    plan.dropfile_how = search.how;
    if (search.path.empty()) {
        plan.problem(Step::drop_file) = search.error;
        return;
    }
    const std::string path = search.path;
    plan.dropfile_path = path;
    DropReadOptions options;
    options.board = line.board_type;
    options.getenv = probe.getenv;
    DropFileResult result = read_drop_file(path, options);
    if (!result.info) {
        // The sysop named another file: say which was read.
        plan.problem(Step::drop_file) = result.error + (search.taken_for.empty() ? "" : " (" + search.how + ")");
        return;
    }
    result.info->notes.insert(result.info->notes.begin(), search.notes.begin(), search.notes.end());
    // A node the door keeps no files for would share another's; the
    // command line may give the right one.
    if (!result.info->node_error.empty() && !line.node) plan.problem(Step::drop_file) = result.info->node_error;
    plan.drop = std::move(result.info);
}

// A time the drop file gives that is not the caller's, in the words both
// the system log and --check use: what the start plays with instead
// depends on --minutes.
void plan_time_notes(StartPlan& plan, const CommandLine& line) {
    DropInfo& drop = *plan.drop;
    const std::string minutes = std::to_string(plan.config.minutes);
    if (!drop.time_unknown.empty()) {
        drop.notes.push_back(drop.path + ": " + drop.time_unknown + ": the board does not know the caller's time; " +
                             (line.minutes ? "--minutes " + minutes + " used"
                                           : "the door's default of " + minutes + " minutes used; give --minutes"));
    } else if (!drop.time_doubt.empty()) {
        drop.notes.push_back(drop.path + ": " + drop.origin(DropField::time_left).from + " (time left) " +
                             std::to_string(drop.time_left_minutes) + ": " + drop.time_doubt + "; " +
                             (line.minutes ? "--minutes " + minutes + " used instead"
                                           : "give the caller's time with --minutes"));
    }
}

// The terminal on standard input is the caller's only where the board made
// it for the door: the controlling terminal of the door's own session, led
// by the door or by its parent (as forkpty, or a shell's exec under it,
// leaves it). Any other is the console of whoever started the board.
StdinTerminal probe_stdin_terminal() {
    if (::isatty(STDIN_FILENO) != 1) return StdinTerminal::none;
    const pid_t session = ::getsid(0);
    const bool own = session > 0 && ::tcgetsid(STDIN_FILENO) == session &&
                     (session == ::getpid() || session == ::getppid());
    return own ? StdinTerminal::doors_own : StdinTerminal::another_session;
}

StdinKind probe_stdin() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return StdinKind::closed;
    if (S_ISREG(info.st_mode)) return StdinKind::regular_file;
    if (::isatty(STDIN_FILENO) == 1) return StdinKind::usable;
    if (!S_ISFIFO(info.st_mode) && !S_ISSOCK(info.st_mode)) return StdinKind::no_stream;
    // A pipe whose writer is still open carries the caller, however long
    // he waits to type: only a hang-up with nothing left to read is an end.
    pollfd ready{STDIN_FILENO, POLLIN, 0};
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLHUP) != 0 && (ready.revents & POLLIN) == 0)
        return StdinKind::at_end;
    return StdinKind::usable;
}

// How standard input is no line, for the stop's words.
struct StdinWords {
    StdinKind kind;
    const char* words;
};
constexpr StdinWords STDIN_WORDS[] = {
    {StdinKind::usable, ""},
    {StdinKind::at_end, "at its end"},
    {StdinKind::closed, "closed"},
    {StdinKind::regular_file, "a regular file"},
    {StdinKind::no_stream, "no terminal, pipe or socket"},
};
static_assert(static_cast<std::size_t>(StdinKind::no_stream) + 1 == std::size(STDIN_WORDS));

// A drop file's door on standard input where nobody can be: the board ran
// it with its socket I/O and the door was not told the socket, or the
// socket it was told is no socket. The fix, as the sysop would make it.
std::string no_connection_problem(const StartPlan& plan, const CommandLine& line, StdinKind stdin_kind) {
    const DropInfo& drop = *plan.drop;
    const char* fix = nullptr;
    if (line.socket_fd)
        fix = "give --socket the handle the board hands the caller's socket over as (Synchronet: --socket %h)";
    else if (drop.socket_handle >= 0)
        fix = "the board did not hand that socket over: run the door with the board's socket I/O, or on standard "
              "I/O";
    else if (drop.type == DropFileType::door_sys)
        fix = "under the board's socket I/O give --socket %h (Synchronet), or run the door on standard I/O";
    else
        fix = "under the board's socket I/O give --socket with the caller's socket handle, or run the door on "
              "standard I/O";
    return std::string("no connection to the caller: standard input is ") +
           STDIN_WORDS[static_cast<std::size_t>(stdin_kind)].words + " and " + plan.connection.reason + "; " + fix;
}

}  // namespace

StartProbe probe_this_process() {
    return {is_socket, probe_stdin_terminal(), locale_is_utf8(),
            [](const char* name) -> const char* { return std::getenv(name); }, is_tcp_socket, probe_stdin(),
            std::time(nullptr)};
}

Charset charset_for_terminal(std::string_view terminal_type) {
    const std::string type(terminal_type);
    return strcasestr(type.c_str(), "UTF-8") || strcasestr(type.c_str(), "UTF8") ? Charset::Utf8 : Charset::Cp437;
}

std::string unusable_records(const std::string& system_dir, int node, RecordsProbe probe) {
    // Node 0: none yet (a login slot's). Another door may be writing a
    // node's activity file: only the door on that node looks at it.
    const std::string activity = node > 0 ? node_activity_name(node) : std::string();
    // A game whose play log cannot be written would never count against the
    // daily limits, and a deposit could not be kept. Anything but a regular
    // file (a link that would take the records elsewhere, a FIFO that would
    // hang the door) stops it. The settings only as far as the door writes
    // them: the starter file.
    std::vector<std::string> names{PLAY_LOG_NAME, SYSTEM_LOG_NAME, USER_STORE_NAME, SETTINGS_FILE_NAME};
    if (node > 0) names.insert(names.end(), {activity, temporary_name(activity)});
    for (const std::string& name : names) {
        const std::string path = system_dir + name;
        if (const std::string kind = irregular_file_kind(path); !kind.empty())
            return path + " " + kind + ", not a regular file";
    }
    const char* const records[] = {PLAY_LOG_NAME, SYSTEM_LOG_NAME, USER_STORE_NAME};
    if (probe == RecordsProbe::look) {
        if (const int why = may_add_entries(system_dir); why != 0)
            return "cannot write in the system directory " + system_dir + ": " + std::strerror(why);
        for (const char* name : records) {
            const std::string path = system_dir + name;
            if (path_exists(path) && ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
                return "cannot write " + path + ": " + std::strerror(errno);
        }
        return {};
    }
    // The directory takes new files: the node's activity file is one, made
    // beside it and renamed over it at every change.
    const std::string temporary =
        system_dir + (node > 0 ? temporary_name(activity) : ".records-probe." + std::to_string(::getpid()) + ".tmp");
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return "cannot write in the system directory " + system_dir + ": " + std::strerror(errno);
    std::string why;
    const int fd = open_regular_file(temporary, O_WRONLY | O_CREAT | O_EXCL, &why);
    if (fd < 0) return "cannot write in the system directory " + system_dir + ": " + why;
    ::close(fd);
    ::unlink(temporary.c_str());
    for (const char* name : records) {
        const std::string path = system_dir + name;
        const int record = open_regular_file(path, O_RDWR | O_APPEND, &why);
        if (record >= 0) ::close(record);
        else if (path_exists(path)) return "cannot write " + path + ": " + why;
    }
    return {};
}

std::optional<PlanStop> StartPlan::stop() const {
    for (std::size_t i = 0; i < STEP_COUNT; ++i)
        if (!problems[i].empty()) return PlanStop{static_cast<Step>(i), problems[i]};
    return std::nullopt;
}

StartPlan plan_start(const CommandLine& line, const DoorBuild& build, const StartProbe& probe) {
    StartPlan plan;
    const bool tcp_stdin = probe.is_tcp_socket && probe.is_tcp_socket(0);
    plan.asked = &choose_mode(line.given, tcp_stdin);
    plan.choice = &choose_mode(line.given, tcp_stdin, Rows::starts);
    // A door entry cut short, or a config file that cannot be used.
    plan.problem(Step::command_line) = line.problem;
    // A board's drop file that cannot be read stops the door before it
    // shows or writes anything.
    if (line.dropfile) plan_drop_file(plan, line, probe);
    // The board a door runs under: the drop file's, else --board-type, else
    // the environment it was started in.
    const Board board = plan.drop           ? plan.drop->board
                        : line.board_type ? *line.board_type
                                          : board_from_environment(probe.getenv);
    plan.connection = find_connection(*plan.choice, line.given, line.socket_fd, plan.drop ? &*plan.drop : nullptr,
                                      board, {probe.is_socket, probe.stdin_terminal}, tcp_stdin);
    plan.problem(Step::connection) = plan.connection.problem;
    plan.no_connection = plan.choice->mode == ModeKind::board_door && plan.drop && plan.connection.socket_fd < 0 &&
                         probe.stdin_kind != StdinKind::usable && plan.connection.problem.empty();
    if (plan.no_connection) plan.problem(Step::connection) = no_connection_problem(plan, line, probe.stdin_kind);
    // The peers an rlogin service serves, read also where no caller's
    // socket is there, so that --check reads the list it is given.
    if (plan.choice->mode == ModeKind::rlogin_service) {
        std::string why;
        plan.problem(Step::allow) = broken_rule(*plan.choice, line.given, Step::allow);
        if (line.allow && !(plan.allow = load_allow_list(*line.allow, &why)))
            plan.problem(Step::allow) = "--allow: " + why;
    }
    // A telnet caller of a service is nobody the door knows until he logs in.
    plan.daily_minutes = line.daily_minutes.value_or(DEFAULT_DAILY_MINUTES);
    plan.login_timeout = line.login_timeout.value_or(DEFAULT_LOGIN_TIMEOUT);
    plan.sign_up = !line.no_sign_up;
    if (line.login) {
        plan.login = true;
        plan.login_reason = option_name(Option::login);
    } else if (plan.choice->mode == ModeKind::login_service) {
        plan.login = true;
        plan.login_reason = plan.choice->reason;
    }
    plan.problem(Step::login) = broken_rule(*plan.choice, line.given, Step::login);
    plan_config(plan, line, probe.utf8_locale);
    DoorConfig& config = plan.config;
    // A connection that only waits at the login may hold a node of the
    // pool: the game's idle timeout shortens the login's, never lengthens it.
    plan.login_idle_seconds = config.idle_timeout_seconds == 0 || config.idle_timeout_seconds > LOGIN_IDLE_SECONDS
                                  ? LOGIN_IDLE_SECONDS
                                  : config.idle_timeout_seconds;
    if (plan.drop && !plan.login) plan_time_notes(plan, line);

    errno = 0;
    if (config.reel_clock == ReelClockKind::Keyed && !(plan.reel_key = random_reel_key()))
        plan.problem(Step::reel_clock) = std::string("no random bytes for the reel clock") + (errno ? ": " : "") +
                                         (errno ? std::strerror(errno) : "");

    std::error_code error;
    if (line.screens_dir && !std::filesystem::is_directory(*line.screens_dir, error))
        plan.problem(Step::screens) = "--screens: " + *line.screens_dir + " is no directory";

    std::string system_dir_name = config.system_dir;  // without its closing '/'
    while (system_dir_name.size() > 1 && system_dir_name.back() == '/') system_dir_name.pop_back();
    plan.system_dir_exists = std::filesystem::exists(system_dir_name, error);
    std::string& system_dir_problem = plan.problem(Step::system_dir);
    if (plan.system_dir_exists && !std::filesystem::is_directory(system_dir_name, error)) {
        system_dir_problem = "the system directory " + config.system_dir + " is no directory";
    } else if (!plan.system_dir_exists) {
        if (const std::string why = creation_problem(system_dir_name); !why.empty())
            system_dir_problem = "cannot create the system directory " + config.system_dir + ": " + why;
    } else {
        system_dir_problem = unusable_records(config.system_dir, config.node, RecordsProbe::look);
    }
    plan.starter_settings_due = !plan.system_dir_exists || find_file_any_case(config.system_dir, SETTINGS_FILE_NAME).empty();

    if (line.screens_dir) config.screen_dirs.push_back(*line.screens_dir);
    config.screen_dirs.push_back(config.system_dir + "screens");
    if (std::string exe_dir = executable_dir(); !exe_dir.empty())
        config.screen_dirs.push_back(exe_dir + build.screens_relative);

    config.write_back = plan_write_back(plan.drop ? &*plan.drop : nullptr, plan.dropfile_path, line.bank_minutes,
                                        line.no_write_back, probe.getenv);
    if (plan.login) config.write_back = plan_account_write_back(config.system_dir + USER_STORE_NAME, plan.daily_minutes);
    return plan;
}

std::string settings_file(const StartPlan& plan, const char* (*getenv)(const char*)) {
    const char* hzw = getenv ? getenv("HZW") : nullptr;
    const std::string dir = settings_dir(hzw ? std::optional<std::string>(hzw) : std::nullopt, plan.config.system_dir);
    const std::string found = find_file_any_case(dir, SETTINGS_FILE_NAME);
    return found.empty() ? dir + SETTINGS_FILE_NAME : found;
}

}  // namespace zm
