// The door's command line: GNU-style long options, each with one line in
// --help, and one line on stderr with status 2 for anything it cannot use.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "board/boards.h"
#include "door/door.h"

namespace zm {

namespace {

constexpr const char* USAGE =
    "Usage: zephyrmandolin [options] [WORD...]\n"
    "A slot-machine door game: the caller bets minutes of his time on three reels.\n"
    "\n"
    "Words: Q (no top-score screen), S (show the play log only).\n"
    "\n"
    "  -d, --dropfile PATH   the board's drop file, or a directory to look for one\n"
    "                        in (see the manual for the types and the order); the\n"
    "                        options below override it\n"
    "  --board-type NAME     the board that wrote the drop file, when the door\n"
    "                        cannot tell: synchronet, wwiv, mystic, enigma,\n"
    "                        magicka, elebbs, talisman or other\n"
    "  --bank-minutes N      the caller's minute bank at the board (Synchronet:\n"
    "                        %m), so that a loss never takes it below zero\n"
    "                        (default: the drop file's, else 0)\n"
    "  --no-write-back       write no results back for the board to read\n"
    "  --check               print what the door would do with these options and\n"
    "                        exit (0: it would play, 2: it would stop), writing\n"
    "                        nothing\n"
    "  --rlogin              the socket on standard input speaks rlogin: the\n"
    "                        caller's name comes from its handshake; only peers\n"
    "                        in --allow are served\n"
    "  --allow LIST|FILE     the peers rlogin serves: ADDR[/BITS][=BOARD], comma-\n"
    "                        separated, or a file of one a line; BOARD keeps that\n"
    "                        board's callers apart as NAME@BOARD\n"
    "  --nodes N             take the lowest free node of 1 to N for this\n"
    "                        connection (a service without a board)\n"
    "  --login               the caller logs in to an account (made at his first\n"
    "                        login): a service without a board, e.g. the ssh\n"
    "                        account's shell (default for a telnet service\n"
    "                        without --user)\n"
    "  --daily-minutes N     an account's minutes for each day, given at its\n"
    "                        first login of the day (default 60)\n"
    "  --list-accounts       list the accounts and exit\n"
    "  --lock-account NAME, --unlock-account NAME\n"
    "                        refuse an account's logins until unlocked; unlock\n"
    "                        also ends a lock after failed logins\n"
    "  --reset-password NAME\n"
    "                        give an account a new password, read from the\n"
    "                        terminal (twice, not shown) or standard input\n"
    "  --remove-account NAME\n"
    "                        remove an account and its deposits (its games in\n"
    "                        the play log stay)\n"
    "  --socket FD           the caller's telnet socket, an inherited descriptor\n"
    "                        (default: the drop file's handle when it is an open\n"
    "                        socket and standard input is no terminal)\n"
    "  --system-dir DIR      play log, settings file, node activity files, system\n"
    "                        log and user store (default: $ZEPHYRMANDOLIN_HOME,\n"
    "                        else ~/.local/share/zephyrmandolin; created when\n"
    "                        missing)\n"
    "  --screens DIR         screen files, searched before <system-dir>/screens/ and\n"
    "                        the shipped screens\n"
    "  --user NAME           the caller's name (default: the login name)\n"
    "  --minutes N           the caller's time left at the start (default 60)\n"
    "  --node N              node number, 1 to 999 (default 1)\n"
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
    "  --reel-clock keyed|wall\n"
    "                        what the reels are seeded from: keyed, a clock no\n"
    "                        caller can time (default); wall, the plain clock\n"
    "  -h, --help, --version\n";

static_assert(HIGHEST_NODE == 999, "--help names the highest node");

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
    OPT_REEL_CLOCK,
    OPT_SOCKET,
    OPT_BOARD_TYPE,
    OPT_CHECK,
    OPT_BANK_MINUTES,
    OPT_RLOGIN,
    OPT_ALLOW,
    OPT_NODES,
    OPT_NO_WRITE_BACK,
    OPT_LOGIN,
    OPT_DAILY_MINUTES,
    OPT_LIST_ACCOUNTS,
    OPT_LOCK_ACCOUNT,
    OPT_UNLOCK_ACCOUNT,
    OPT_RESET_PASSWORD,
    OPT_REMOVE_ACCOUNT,
    OPT_HELP,
    OPT_VERSION,
};

constexpr option LONG_OPTIONS[] = {
    {"dropfile", required_argument, nullptr, 'd'},
    {"board-type", required_argument, nullptr, OPT_BOARD_TYPE},
    {"check", no_argument, nullptr, OPT_CHECK},
    {"bank-minutes", required_argument, nullptr, OPT_BANK_MINUTES},
    {"rlogin", no_argument, nullptr, OPT_RLOGIN},
    {"allow", required_argument, nullptr, OPT_ALLOW},
    {"nodes", required_argument, nullptr, OPT_NODES},
    {"no-write-back", no_argument, nullptr, OPT_NO_WRITE_BACK},
    {"login", no_argument, nullptr, OPT_LOGIN},
    {"daily-minutes", required_argument, nullptr, OPT_DAILY_MINUTES},
    {"list-accounts", no_argument, nullptr, OPT_LIST_ACCOUNTS},
    {"lock-account", required_argument, nullptr, OPT_LOCK_ACCOUNT},
    {"unlock-account", required_argument, nullptr, OPT_UNLOCK_ACCOUNT},
    {"reset-password", required_argument, nullptr, OPT_RESET_PASSWORD},
    {"remove-account", required_argument, nullptr, OPT_REMOVE_ACCOUNT},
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
    {"reel-clock", required_argument, nullptr, OPT_REEL_CLOCK},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM_NAME, message.c_str());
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

// One sysop command a command line.
void set_account_command(CommandLine& line, AccountCommand::Kind kind, const char* option_name, const char* name) {
    if (line.account_command) usage_error("give one account command at a time");
    if (name && !*name) usage_error(std::string("--") + option_name + ": the name is empty");
    line.account_command = AccountCommand{kind, name ? name : ""};
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, const DoorBuild& build) {
    CommandLine line;
    opterr = 0;  // our own one-line messages
    for (;;) {
        int index = -1;
        int id = getopt_long(argc, argv, ":d:h", LONG_OPTIONS, &index);
        if (id == -1) break;
        switch (id) {
            case 'd':
                if (!*optarg) usage_error("--dropfile: the path is empty");
                line.dropfile = optarg;
                break;
            case OPT_BOARD_TYPE:
                line.board_type = board_from_option_name(optarg);
                if (!line.board_type)
                    usage_error(std::string("--board-type: '") + optarg + "' is none of " + board_option_names());
                break;
            case OPT_CHECK:
                line.check = true;
                break;
            case OPT_BANK_MINUTES:
                line.bank_minutes = parse_number("bank-minutes", optarg, 0, std::numeric_limits<std::int32_t>::max());
                break;
            case OPT_RLOGIN:
                line.rlogin = true;
                break;
            case OPT_ALLOW:
                if (!*optarg) usage_error("--allow: the list is empty");
                line.allow = optarg;
                break;
            case OPT_NODES:
                line.nodes = static_cast<int>(parse_number("nodes", optarg, 1, HIGHEST_NODE));
                break;
            case OPT_NO_WRITE_BACK:
                line.no_write_back = true;
                break;
            case OPT_LOGIN:
                line.login = true;
                break;
            case OPT_DAILY_MINUTES:
                line.daily_minutes = static_cast<int>(parse_number("daily-minutes", optarg, 1, 32767));
                break;
            case OPT_LIST_ACCOUNTS:
                set_account_command(line, AccountCommand::Kind::list, "list-accounts", nullptr);
                break;
            case OPT_LOCK_ACCOUNT:
                set_account_command(line, AccountCommand::Kind::lock, "lock-account", optarg);
                break;
            case OPT_UNLOCK_ACCOUNT:
                set_account_command(line, AccountCommand::Kind::unlock, "unlock-account", optarg);
                break;
            case OPT_RESET_PASSWORD:
                set_account_command(line, AccountCommand::Kind::reset_password, "reset-password", optarg);
                break;
            case OPT_REMOVE_ACCOUNT:
                set_account_command(line, AccountCommand::Kind::remove, "remove-account", optarg);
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
                line.node = static_cast<int>(parse_number("node", optarg, 1, HIGHEST_NODE));
                break;
            case OPT_BAUD:
                line.baud = static_cast<std::int32_t>(
                    parse_number("baud", optarg, 0, std::numeric_limits<std::int32_t>::max()));
                break;
            case OPT_BOARD:
                line.board = optarg;
                break;
            case OPT_CHARSET:
                if (std::strcmp(optarg, "utf8") == 0) line.charset = Charset::Utf8;
                else if (std::strcmp(optarg, "cp437") == 0) line.charset = Charset::Cp437;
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
            case OPT_REEL_CLOCK:
                if (std::strcmp(optarg, "keyed") == 0) line.reel_clock = ReelClockKind::Keyed;
                else if (std::strcmp(optarg, "wall") == 0) line.reel_clock = ReelClockKind::Wall;
                else usage_error(std::string("--reel-clock: '") + optarg + "' is neither keyed nor wall");
                break;
            case 'h':
            case OPT_HELP:
                std::fputs(USAGE, stdout);
                std::exit(0);
            case OPT_VERSION:
                std::printf("%s %s\n", PROGRAM_NAME, build.version);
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
    // The pool gives each connection its node; a fixed one would be shared.
    if (line.node && line.nodes) usage_error("--node and --nodes exclude each other");
    // A named caller needs no login.
    if (line.login && line.user) usage_error("--login and --user exclude each other");
    line.words.emplace_back(PROGRAM_NAME);
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    return line;
}

}  // namespace zm
