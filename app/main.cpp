// zephyrmandolin: the slot-machine door, on standard input and output or on
// a telnet socket handed over by the board.
//
// Local play needs no set-up: the system directory and its starter settings
// file are made on the first run. Under a board the drop file says who the
// caller is; options on the command line override what it says.
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "host/cp437.h"
#include "host/door_host.h"
#include "host/door_signals.h"
#include "host/dropfile.h"
#include "host/screen_files.h"
#include "host/stdio_connection.h"
#include "host/telnet_connection.h"
#include "records/records.h"
#include "starter_settings.h"

namespace {

constexpr const char* PROGRAM = "zephyrmandolin";

constexpr const char* USAGE =
    "Usage: zephyrmandolin [options] [WORD...]\n"
    "A slot-machine door game: the caller bets minutes of his time on three reels.\n"
    "\n"
    "Words: Q (no top-score screen), S (show the play log only).\n"
    "\n"
    "  -d, --dropfile PATH   the board's drop file: DOOR32.SYS, DOOR.SYS or\n"
    "                        DORINFO*.DEF; the options below override it\n"
    "  --socket FD           the caller's telnet socket, an inherited descriptor\n"
    "                        (default: DOOR32.SYS's when its comm type is 2;\n"
    "                        a descriptor that is no open socket means stdio)\n"
    "  --system-dir DIR      play log, settings file, node activity files, system log\n"
    "                        and user store (default: $ZEPHYRMANDOLIN_HOME, else\n"
    "                        ~/.local/share/zephyrmandolin; created when missing)\n"
    "  --screens DIR         screen files, searched before <system-dir>/screens/ and\n"
    "                        the shipped screens\n"
    "  --user NAME           the caller's name (default: the login name)\n"
    "  --minutes N           the caller's time left at the start (default 60)\n"
    "  --node N              node number (default 1)\n"
    "  --baud N              connection speed (default 0, a local login)\n"
    "  --board NAME          the configuration name in the banner (default: the\n"
    "                        DORINFO*.DEF board name, else \"Local Board\")\n"
    "  --charset utf8|cp437  how code page 437 output reaches the terminal\n"
    "                        (default cp437 under a board, else utf8 when the\n"
    "                        locale is UTF-8)\n"
    "  --ascii               the caller's ANSI setting starts off\n"
    "  --no-clear            the caller's screen-clear setting starts off\n"
    "  --idle-timeout S      seconds without a key before the caller counts as gone\n"
    "                        (default 300; 0 never)\n"
    "  --help, --version\n";

enum OptionId {
    OPT_SYSTEM_DIR = 1000,
    OPT_SCREENS,
    OPT_USER,
    OPT_MINUTES,
    OPT_NODE,
    OPT_BAUD,
    OPT_BOARD,
    OPT_CHARSET,
    OPT_ASCII,
    OPT_NO_CLEAR,
    OPT_IDLE_TIMEOUT,
    OPT_SOCKET,
    OPT_HELP,
    OPT_VERSION,
};

constexpr option LONG_OPTIONS[] = {
    {"dropfile", required_argument, nullptr, 'd'},
    {"socket", required_argument, nullptr, OPT_SOCKET},
    {"system-dir", required_argument, nullptr, OPT_SYSTEM_DIR},
    {"screens", required_argument, nullptr, OPT_SCREENS},
    {"user", required_argument, nullptr, OPT_USER},
    {"minutes", required_argument, nullptr, OPT_MINUTES},
    {"node", required_argument, nullptr, OPT_NODE},
    {"baud", required_argument, nullptr, OPT_BAUD},
    {"board", required_argument, nullptr, OPT_BOARD},
    {"charset", required_argument, nullptr, OPT_CHARSET},
    {"ascii", no_argument, nullptr, OPT_ASCII},
    {"no-clear", no_argument, nullptr, OPT_NO_CLEAR},
    {"idle-timeout", required_argument, nullptr, OPT_IDLE_TIMEOUT},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, message.c_str());
    std::exit(2);
}

// A whole decimal number from low to high, or a usage error naming the option.
long parse_number(const char* option_name, const char* text, long low, long high) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        usage_error(std::string("--") + option_name + ": '" + text + "' is not a number from " +
                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

bool locale_is_utf8() {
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

// Writes the starter settings file unless one exists in any letter case,
// in the directory the game will read it from.
void write_starter_settings(const std::string& system_dir) {
    std::string dir = system_dir;
    if (const char* hzw = std::getenv("HZW")) dir = std::string(hzw) + "/";
    if (!zm::find_file_any_case(dir, "HZWSLOTS.INI").empty()) return;
    std::string path = dir + "HZWSLOTS.INI";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;  // another node made it first, or the game goes on without
    [[maybe_unused]] ssize_t n = ::write(fd, STARTER_SETTINGS.data(), STARTER_SETTINGS.size());
    ::close(fd);
}

// An empty play log on the first run, so that the first caller is not
// told that the data file is missing.
void create_play_log(const std::string& system_dir) {
    const std::string path = system_dir + zm::PLAY_LOG_NAME;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

// Why the door could not keep its records in the system directory, or
// empty: a game whose play log cannot be written would never count
// against the daily limits, and a deposit could not be kept.
std::string unwritable_record(const std::string& system_dir) {
    if (::access(system_dir.c_str(), W_OK | X_OK) != 0)
        return "cannot write in the system directory " + system_dir + ": " + std::strerror(errno);
    for (const char* name : {zm::PLAY_LOG_NAME, zm::SYSTEM_LOG_NAME, zm::USER_STORE_NAME}) {
        const std::string path = system_dir + name;
        if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)
            return "cannot write " + path + ": " + std::strerror(errno);
    }
    return {};
}

// What the command line gave; unset options leave the drop file's values
// (or the defaults) in force.
struct CommandLine {
    std::optional<std::string> dropfile;
    std::optional<int> socket_fd;
    std::optional<std::string> system_dir;
    std::optional<std::string> screens_dir;
    std::optional<std::string> user;
    std::optional<std::int32_t> minutes;
    std::optional<int> node;
    std::optional<std::int32_t> baud;
    std::optional<std::string> board;
    std::optional<zm::Charset> charset;
    bool ascii = false;
    bool no_clear = false;
    std::optional<int> idle_timeout;
    std::vector<std::string> words;
};

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine line;
    opterr = 0;  // our own one-line messages
    for (;;) {
        int index = -1;
        int id = getopt_long(argc, argv, ":d:", LONG_OPTIONS, &index);
        if (id == -1) break;
        switch (id) {
            case 'd':
                if (!*optarg) usage_error("--dropfile: the path is empty");
                line.dropfile = optarg;
                break;
            case OPT_SOCKET:
                line.socket_fd =
                    static_cast<int>(parse_number("socket", optarg, -1, std::numeric_limits<int>::max()));
                break;
            case OPT_SYSTEM_DIR:
                if (!*optarg) usage_error("--system-dir: the directory is empty");
                line.system_dir = optarg;
                break;
            case OPT_SCREENS:
                if (!*optarg) usage_error("--screens: the directory is empty");
                line.screens_dir = optarg;
                break;
            case OPT_USER:
                if (!*optarg) usage_error("--user: the name is empty");
                line.user = optarg;
                break;
            case OPT_MINUTES:
                line.minutes = static_cast<std::int32_t>(parse_number("minutes", optarg, 0, 32767));
                break;
            case OPT_NODE:
                line.node = static_cast<int>(parse_number("node", optarg, 1, 999));
                break;
            case OPT_BAUD:
                line.baud = static_cast<std::int32_t>(
                    parse_number("baud", optarg, 0, std::numeric_limits<std::int32_t>::max()));
                break;
            case OPT_BOARD:
                line.board = optarg;
                break;
            case OPT_CHARSET:
                if (std::strcmp(optarg, "utf8") == 0) line.charset = zm::Charset::Utf8;
                else if (std::strcmp(optarg, "cp437") == 0) line.charset = zm::Charset::Cp437;
                else usage_error(std::string("--charset: '") + optarg + "' is neither utf8 nor cp437");
                break;
            case OPT_ASCII:
                line.ascii = true;
                break;
            case OPT_NO_CLEAR:
                line.no_clear = true;
                break;
            case OPT_IDLE_TIMEOUT:
                line.idle_timeout = static_cast<int>(parse_number("idle-timeout", optarg, 0, 86400));
                break;
            case OPT_HELP:
                std::fputs(USAGE, stdout);
                std::exit(0);
            case OPT_VERSION:
                std::printf("%s %s\n", PROGRAM, ZM_VERSION);
                std::exit(0);
            case ':':
                usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                // A short option may stand inside a group ("-xy"), where
                // argv[optind - 1] is not the word that holds it.
                if (optopt > 0 && optopt < 0x80)
                    usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    line.words.emplace_back(PROGRAM);
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    return line;
}

// The drop file's values, then the command line's over them. Under a board
// (a drop file or a socket) the terminal is taken to show code page 437.
zm::DoorOptions door_options(const CommandLine& line, const std::optional<zm::DropInfo>& drop,
                             bool utf8_locale) {
    zm::DoorOptions options;
    if (drop) {
        options.user_name = drop->user_name;
        options.minutes = drop->time_left_minutes;
        options.node = drop->node;
        options.baud = drop->baud;
        options.ansi = drop->ansi;
        if (!drop->board_name.empty()) options.board_name = drop->board_name;
    }
    const bool under_board = drop.has_value() || line.socket_fd.has_value();
    options.charset = line.charset ? *line.charset
                      : under_board ? zm::Charset::Cp437
                      : utf8_locale ? zm::Charset::Utf8
                                    : zm::Charset::Cp437;

    // Text from the command line is in the locale's encoding; the game's
    // texts (and the drop file's) are code page 437.
    auto from_locale = [utf8_locale](const std::string& text) {
        return utf8_locale ? zm::utf8_to_cp437(text) : text;
    };
    if (line.user) options.user_name = from_locale(*line.user);
    else if (!drop) options.user_name = from_locale(login_name());
    if (line.board) options.board_name = from_locale(*line.board);
    if (line.minutes) options.minutes = *line.minutes;
    if (line.node) options.node = *line.node;
    if (line.baud) options.baud = *line.baud;
    if (line.ascii) options.ansi = false;
    if (line.no_clear) options.clear_screen = false;
    if (line.idle_timeout) options.idle_timeout_seconds = *line.idle_timeout;

    std::string dir = line.system_dir ? *line.system_dir : default_system_dir();
    if (dir.back() != '/') dir += '/';
    options.system_dir = dir;
    return options;
}

// The socket the caller is on, or -1 for stdio; why a named handle is not
// used goes to note.
int caller_socket(const CommandLine& line, const std::optional<zm::DropInfo>& drop, std::string& note) {
    std::optional<int> handle = line.socket_fd;
    if (!handle && drop && drop->comm_type == zm::CommType::telnet) handle = drop->socket_handle;
    if (!handle) return -1;
    if (zm::is_socket(*handle)) return *handle;
    // Boards write -1 or 0 when the door is on stdio: that is the ordinary
    // case and not worth a line every game. A stale number is.
    if (!line.socket_fd && *handle <= 0) return -1;
    note = "Door : handle " + std::to_string(*handle) + " is no open socket, the caller is on stdio";
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool utf8_locale = locale_is_utf8();
    CommandLine line = parse_command_line(argc, argv);

    // A board's drop file that cannot be read stops the door before it
    // shows or writes anything.
    std::optional<zm::DropInfo> drop;
    if (line.dropfile) {
        zm::DropFileResult result = zm::read_drop_file(*line.dropfile);
        if (!result.info) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM, result.error.c_str());
            return 2;
        }
        drop = std::move(result.info);
    }
    zm::DoorOptions options = door_options(line, drop, utf8_locale);

    std::error_code error;
    if (line.screens_dir && !std::filesystem::is_directory(*line.screens_dir, error)) {
        std::fprintf(stderr, "%s: --screens: %s is no directory\n", PROGRAM, line.screens_dir->c_str());
        return 2;
    }
    std::string system_dir_name = options.system_dir;  // without its closing '/'
    while (system_dir_name.size() > 1 && system_dir_name.back() == '/') system_dir_name.pop_back();
    if (std::filesystem::exists(system_dir_name, error) && !std::filesystem::is_directory(system_dir_name, error)) {
        std::fprintf(stderr, "%s: the system directory %s is no directory\n", PROGRAM, options.system_dir.c_str());
        return 2;
    }
    std::filesystem::create_directories(options.system_dir, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot create the system directory %s: %s\n", PROGRAM,
                     options.system_dir.c_str(), error.message().c_str());
        return 2;
    }
    if (std::string why = unwritable_record(options.system_dir); !why.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM, why.c_str());
        return 2;
    }
    write_starter_settings(options.system_dir);
    create_play_log(options.system_dir);

    if (line.screens_dir) options.screen_dirs.push_back(*line.screens_dir);
    options.screen_dirs.push_back(options.system_dir + "screens");
    if (std::string exe_dir = executable_dir(); !exe_dir.empty())
        options.screen_dirs.push_back(exe_dir + ZM_SCREENS_RELATIVE);
    options.screen_dirs.push_back(ZM_SOURCE_SCREENS);

    zm::door_signals::install();
    std::string transport_note;
    const int socket_fd = caller_socket(line, drop, transport_note);
    std::unique_ptr<zm::Connection> connection;
    if (socket_fd >= 0) {
        zm::TelnetConnection::Options telnet;
        telnet.stop = zm::door_signals::caught_flag();
        connection = std::make_unique<zm::TelnetConnection>(socket_fd, telnet);
    } else {
        connection = std::make_unique<zm::StdioConnection>();
    }

    zm::DoorHost host(*connection, options);
    if (drop)
        for (const std::string& note : drop->notes) host.write_system_log_text(0, "Door : " + note);
    if (!transport_note.empty()) host.write_system_log_text(0, transport_note);
    host.set_end_call_action([&connection] {
        connection.reset();  // the terminal as it was
        std::exit(0);
    });
    zm::run_game(host, line.words);
    host.finish();
    connection.reset();
    return 0;
}
