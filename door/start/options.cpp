// The door's command line: GNU-style long options, each with one line in
// --help, and one line on stderr with status 2 for anything it cannot use.
#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <string>
#include <string_view>

#include "board/boards.h"
#include "door/door.h"
#include "door/modes.h"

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
    "  --login-timeout S     seconds for the whole login, the door's own delays\n"
    "                        not counted (default 120); 60 without a key end it\n"
    "  --no-sign-up          an unknown name makes no account: only the sysop\n"
    "                        makes them, and it counts as a failed login\n"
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

// Each option's name, its value and its short form, in the order of Option.
struct OptionEntry {
    Option option;
    const char* spelled;  // "--dropfile"
    int argument;         // getopt's no_argument or required_argument
    char short_name;      // 0: none
    constexpr const char* name() const { return spelled + 2; }  // getopt's, without the dashes
};
constexpr OptionEntry OPTIONS[] = {
    {Option::dropfile, "--dropfile", required_argument, 'd'},
    {Option::board_type, "--board-type", required_argument, 0},
    {Option::bank_minutes, "--bank-minutes", required_argument, 0},
    {Option::no_write_back, "--no-write-back", no_argument, 0},
    {Option::check, "--check", no_argument, 0},
    {Option::rlogin, "--rlogin", no_argument, 0},
    {Option::allow, "--allow", required_argument, 0},
    {Option::nodes, "--nodes", required_argument, 0},
    {Option::login, "--login", no_argument, 0},
    {Option::daily_minutes, "--daily-minutes", required_argument, 0},
    {Option::login_timeout, "--login-timeout", required_argument, 0},
    {Option::no_sign_up, "--no-sign-up", no_argument, 0},
    {Option::list_accounts, "--list-accounts", no_argument, 0},
    {Option::lock_account, "--lock-account", required_argument, 0},
    {Option::unlock_account, "--unlock-account", required_argument, 0},
    {Option::reset_password, "--reset-password", required_argument, 0},
    {Option::remove_account, "--remove-account", required_argument, 0},
    {Option::socket, "--socket", required_argument, 0},
    {Option::system_dir, "--system-dir", required_argument, 0},
    {Option::screens, "--screens", required_argument, 0},
    {Option::user, "--user", required_argument, 0},
    {Option::minutes, "--minutes", required_argument, 0},
    {Option::node, "--node", required_argument, 0},
    {Option::baud, "--baud", required_argument, 0},
    {Option::board, "--board", required_argument, 0},
    {Option::charset, "--charset", required_argument, 0},
    {Option::ascii, "--ascii", no_argument, 0},
    {Option::no_clear, "--no-clear", no_argument, 0},
    {Option::idle_timeout, "--idle-timeout", required_argument, 0},
    {Option::reel_clock, "--reel-clock", required_argument, 0},
    {Option::help, "--help", no_argument, 'h'},
    {Option::version, "--version", no_argument, 0},
};
static_assert(std::size(OPTIONS) == OPTION_COUNT, "every option has its entry");

constexpr bool options_in_order() {
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i)
        if (static_cast<std::size_t>(OPTIONS[i].option) != i) return false;
    return true;
}
static_assert(options_in_order());

// --help has a line for every option.
constexpr bool usage_names_every_option() {
    const std::string_view usage = USAGE;
    for (const OptionEntry& entry : OPTIONS) {
        const std::string_view spelled = entry.spelled;
        bool found = false;
        for (std::size_t at = usage.find(spelled); at != std::string_view::npos && !found;
             at = usage.find(spelled, at + 1)) {
            const std::size_t end = at + spelled.size();
            found = end < usage.size() && (usage[end] == ' ' || usage[end] == ',' || usage[end] == '\n');
        }
        if (!found) return false;
    }
    return true;
}
static_assert(usage_names_every_option());

// getopt's values: a short option's letter, else past every letter.
constexpr int FIRST_LONG_VALUE = 1000;
constexpr int getopt_value(const OptionEntry& entry) {
    return entry.short_name ? entry.short_name : FIRST_LONG_VALUE + static_cast<int>(entry.option);
}

constexpr std::array<option, OPTION_COUNT + 1> long_options() {
    std::array<option, OPTION_COUNT + 1> options{};
    for (std::size_t i = 0; i < OPTION_COUNT; ++i)
        options[i] = {OPTIONS[i].name(), OPTIONS[i].argument, nullptr, getopt_value(OPTIONS[i])};
    options[OPTION_COUNT] = {nullptr, 0, nullptr, 0};
    return options;
}
constexpr std::array<option, OPTION_COUNT + 1> LONG_OPTIONS = long_options();

// getopt's short options: ':' first, so that a missing value is told apart
// from an unknown option; each letter, with ':' when it takes a value.
constexpr std::array<char, 1 + 2 * OPTION_COUNT + 1> short_options() {
    std::array<char, 1 + 2 * OPTION_COUNT + 1> letters{};
    std::size_t at = 0;
    letters[at++] = ':';
    for (const OptionEntry& entry : OPTIONS) {
        if (!entry.short_name) continue;
        letters[at++] = entry.short_name;
        if (entry.argument == required_argument) letters[at++] = ':';
    }
    return letters;
}
constexpr std::array<char, 1 + 2 * OPTION_COUNT + 1> SHORT_OPTIONS = short_options();

// The option getopt returned value for; Option::count for none of them.
Option option_of(int value) {
    for (const OptionEntry& entry : OPTIONS)
        if (getopt_value(entry) == value) return entry.option;
    return Option::count;
}

// Options that exclude each other whatever the mode, found once the whole
// line is read: the pool gives each connection its node, so that a fixed
// one would be shared.
struct Exclusion {
    Option one, other;
    const char* words;
};
constexpr Exclusion EXCLUSIONS[] = {
    {Option::node, Option::nodes, "--node and --nodes exclude each other"},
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

const char* option_name(Option option) { return OPTIONS[static_cast<std::size_t>(option)].spelled; }

CommandLine parse_command_line(int argc, char** argv, const DoorBuild& build) {
    CommandLine line;
    opterr = 0;  // our own one-line messages
    for (;;) {
        int index = -1;
        const int value = getopt_long(argc, argv, SHORT_OPTIONS.data(), LONG_OPTIONS.data(), &index);
        if (value == -1) break;
        const Option option = option_of(value);
        if (option != Option::count) line.given.add(option);
        switch (option) {
            case Option::dropfile:
                if (!*optarg) usage_error("--dropfile: the path is empty");
                line.dropfile = optarg;
                break;
            case Option::board_type:
                line.board_type = board_from_option_name(optarg);
                if (!line.board_type)
                    usage_error(std::string("--board-type: '") + optarg + "' is none of " + board_option_names());
                break;
            case Option::check:
                line.check = true;
                break;
            case Option::bank_minutes:
                line.bank_minutes = parse_number("bank-minutes", optarg, 0, std::numeric_limits<std::int64_t>::max());
                break;
            case Option::rlogin:
                line.rlogin = true;
                break;
            case Option::allow:
                if (!*optarg) usage_error("--allow: the list is empty");
                line.allow = optarg;
                break;
            case Option::nodes:
                line.nodes = static_cast<int>(parse_number("nodes", optarg, 1, HIGHEST_NODE));
                break;
            case Option::no_write_back:
                line.no_write_back = true;
                break;
            case Option::login:
                line.login = true;
                break;
            case Option::daily_minutes:
                line.daily_minutes = static_cast<int>(parse_number("daily-minutes", optarg, 1, 32767));
                break;
            case Option::login_timeout:
                line.login_timeout = static_cast<int>(parse_number("login-timeout", optarg, 1, 86400));
                break;
            case Option::no_sign_up:
                line.no_sign_up = true;
                break;
            case Option::list_accounts:
                set_account_command(line, AccountCommand::Kind::list, "list-accounts", nullptr);
                break;
            case Option::lock_account:
                set_account_command(line, AccountCommand::Kind::lock, "lock-account", optarg);
                break;
            case Option::unlock_account:
                set_account_command(line, AccountCommand::Kind::unlock, "unlock-account", optarg);
                break;
            case Option::reset_password:
                set_account_command(line, AccountCommand::Kind::reset_password, "reset-password", optarg);
                break;
            case Option::remove_account:
                set_account_command(line, AccountCommand::Kind::remove, "remove-account", optarg);
                break;
            case Option::socket:
                line.socket_fd =
                    static_cast<int>(parse_number("socket", optarg, -1, std::numeric_limits<int>::max()));
                break;
            case Option::system_dir:
                if (!*optarg) usage_error("--system-dir: the directory is empty");
                line.system_dir = optarg;
                break;
            case Option::screens:
                if (!*optarg) usage_error("--screens: the directory is empty");
                line.screens_dir = optarg;
                break;
            case Option::user:
                if (!*optarg) usage_error("--user: the name is empty");
                line.user = optarg;
                break;
            case Option::minutes:
                line.minutes = static_cast<std::int32_t>(parse_number("minutes", optarg, 0, 32767));
                break;
            case Option::node:
                line.node = static_cast<int>(parse_number("node", optarg, 1, HIGHEST_NODE));
                break;
            case Option::baud:
                line.baud = static_cast<std::int32_t>(
                    parse_number("baud", optarg, 0, std::numeric_limits<std::int32_t>::max()));
                break;
            case Option::board:
                line.board = optarg;
                break;
            case Option::charset:
                if (std::strcmp(optarg, "utf8") == 0) line.charset = Charset::Utf8;
                else if (std::strcmp(optarg, "cp437") == 0) line.charset = Charset::Cp437;
                else usage_error(std::string("--charset: '") + optarg + "' is neither utf8 nor cp437");
                break;
            case Option::ascii:
                line.ascii = true;
                break;
            case Option::no_clear:
                line.no_clear = true;
                break;
            case Option::idle_timeout:
                line.idle_timeout = static_cast<int>(parse_number("idle-timeout", optarg, 0, 86400));
                break;
            case Option::reel_clock:
                if (std::strcmp(optarg, "keyed") == 0) line.reel_clock = ReelClockKind::Keyed;
                else if (std::strcmp(optarg, "wall") == 0) line.reel_clock = ReelClockKind::Wall;
                else usage_error(std::string("--reel-clock: '") + optarg + "' is neither keyed nor wall");
                break;
            case Option::help:
                std::fputs(USAGE, stdout);
                std::exit(0);
            case Option::version:
                std::printf("%s %s\n", PROGRAM_NAME, build.version);
                std::exit(0);
            case Option::count:
                if (value == ':') usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
                // A short option may stand inside a group ("-xy"), where
                // argv[optind - 1] is not the word that holds it.
                if (optopt > 0 && optopt < 0x80)
                    usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
                usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    for (const Exclusion& exclusion : EXCLUSIONS)
        if (line.given.has(exclusion.one) && line.given.has(exclusion.other)) usage_error(exclusion.words);
    // The rules of each mode an option asks for that the line alone breaks.
    for (const ModeChoice& choice : mode_choices()) {
        if (!line.given.meets(choice.asked_by)) continue;
        if (const std::string broken = broken_rule(choice, line.given, Step::command_line); !broken.empty())
            usage_error(broken);
    }
    line.words.emplace_back(PROGRAM_NAME);
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    return line;
}

}  // namespace zm
