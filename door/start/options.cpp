// The door's command line: GNU-style long options, each with one line in
// --help, and one line on stderr with status 2 for anything it cannot use.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/boards.h"
#include "door/door.h"
#include "door/modes.h"

namespace zm {

namespace {

// Turns argv and an optional config file into one CommandLine, or ends the process with a one-line
// message. A single table of options feeds getopt, the config file reader and the names used in
// messages, and compile-time checks hold it in step with the enum and the help text. Parsing first
// collects the options getopt finds, then reads the config file they select, then applies the
// collected ones on top so that they win. Both sources go through the same setter, which throws on
// a bad value and leaves the caller to say where it stood. Rules between options are checked last,
// on the union of both sources.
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
    "  --max-logins N        with --nodes: connections whose caller is still\n"
    "                        logging in, at once (default twice the nodes)\n"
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
    "  --list-accounts       list the accounts and the locks after failed logins,\n"
    "                        and exit\n"
    "  --create-account NAME\n"
    "                        make an account, its password read from the\n"
    "                        terminal (twice, not shown) or standard input\n"
    "  --lock-account NAME, --unlock-account NAME\n"
    "                        refuse an account's logins until unlocked; unlock\n"
    "                        also ends a lock of the name after failed logins\n"
    "  --unlock-address ADDR\n"
    "                        end a lock of an address after failed logins\n"
    "  --reset-password NAME\n"
    "                        give an account a new password, read from the\n"
    "                        terminal (twice, not shown) or standard input\n"
    "  --remove-account NAME\n"
    "                        remove an account and its deposits (its games in\n"
    "                        the play log stay)\n"
    "  --socket FD           the caller's telnet socket, an inherited descriptor\n"
    "                        (default: the drop file's handle when it is an open\n"
    "                        socket and standard input is no terminal)\n"
    "  --config FILE         options that do not change from call to call, one a\n"
    "                        line (default: /etc/zephyrmandolin.conf when it is\n"
    "                        there); the command line's win\n"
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
    "                        locale or terminal type names UTF-8, else as the\n"
    "                        terminal answers the door's question)\n"
    "  --ascii               the caller's ANSI setting starts off\n"
    "  --no-clear            the caller's screen-clear setting starts off\n"
    "  --idle-timeout S      seconds without a key before the caller counts as gone\n"
    "                        (default 300; 0 never)\n"
    "  --reel-clock keyed|wall\n"
    "                        what the reels are seeded from: keyed, a clock no\n"
    "                        caller can time (default); wall, the plain clock\n"
    "  --bulletin-dir DIR    write the score bulletins SCORES.ANS, SCORES.ASC and\n"
    "                        scores.html into DIR at each game end\n"
    "  --bulletins           write the score bulletins into --bulletin-dir from\n"
    "                        the play log now, and exit\n"
    "  -h, --help, --version\n";

// The range in the help text is typed by hand and cannot follow the constant, so a change of
// HIGHEST_NODE stops the build here until the text is changed with it.
static_assert(HIGHEST_NODE == 999, "--help names the highest node");

// Whether an option may come from the config file.
enum class InFile : std::uint8_t {
    // Has to stay first: the words below are indexed by this value, and their entry 0 is empty
    // because a permitted option has nothing to be told.
    yes,
    per_call,  // the board gives it anew for each call: the door entry's
    command,   // what this one start is to do, not a setting
    // What kind of start it is (a service's pool, its login): the file is
    // read by every start, a board's door too.
    start_kind,
};
// Indexed by InFile. apply_config_text puts the option's dashed spelling in place of {0} and the
// file name and line number in front, so each text has to read on from there.
constexpr const char* IN_FILE_WORDS[] = {
    "",
    "{0} changes with each call: give it on the command line",
    "{0} is no setting for the config file: give it on the command line",
    "{0} says what kind of start this is, and every start reads the config file: give it on the command line "
    "of the set-up it is for",
};
// Counts on start_kind being the last enumerator. A new kind put before it without words of its
// own fails here instead of reading past the end of the array.
static_assert(std::size(IN_FILE_WORDS) == static_cast<std::size_t>(InFile::start_kind) + 1);

// Each option's name, its value, its short form and whether the config
// file may give it, in the order of Option.
struct OptionEntry {
    Option option;
    // Has to begin with two dashes: name() skips exactly two characters to get the form getopt
    // wants, while messages and the search of the help text use the whole.
    const char* spelled;  // "--dropfile"
    int argument;         // getopt's no_argument or required_argument
    char short_name;      // 0: none
    InFile in_file;
    constexpr const char* name() const { return spelled + 2; }  // getopt's, without the dashes
};
// A row's position is its Option value, which option_name and long_options rely on when they index
// without a search. A new option needs its row here, a case in apply_option, a line in USAGE and a
// place in the option sets of the modes that act on it; the checks below cover only the row and
// the help line.
constexpr OptionEntry OPTIONS[] = {
    {Option::dropfile, "--dropfile", required_argument, 'd', InFile::per_call},
    {Option::board_type, "--board-type", required_argument, 0, InFile::yes},
    {Option::bank_minutes, "--bank-minutes", required_argument, 0, InFile::per_call},
    {Option::no_write_back, "--no-write-back", no_argument, 0, InFile::yes},
    {Option::check, "--check", no_argument, 0, InFile::command},
    {Option::rlogin, "--rlogin", no_argument, 0, InFile::start_kind},
    {Option::allow, "--allow", required_argument, 0, InFile::yes},
    {Option::nodes, "--nodes", required_argument, 0, InFile::start_kind},
    {Option::max_logins, "--max-logins", required_argument, 0, InFile::start_kind},
    {Option::login, "--login", no_argument, 0, InFile::start_kind},
    {Option::daily_minutes, "--daily-minutes", required_argument, 0, InFile::yes},
    {Option::login_timeout, "--login-timeout", required_argument, 0, InFile::yes},
    {Option::no_sign_up, "--no-sign-up", no_argument, 0, InFile::yes},
    {Option::list_accounts, "--list-accounts", no_argument, 0, InFile::command},
    {Option::create_account, "--create-account", required_argument, 0, InFile::command},
    {Option::lock_account, "--lock-account", required_argument, 0, InFile::command},
    {Option::unlock_account, "--unlock-account", required_argument, 0, InFile::command},
    {Option::unlock_address, "--unlock-address", required_argument, 0, InFile::command},
    {Option::reset_password, "--reset-password", required_argument, 0, InFile::command},
    {Option::remove_account, "--remove-account", required_argument, 0, InFile::command},
    {Option::socket, "--socket", required_argument, 0, InFile::per_call},
    {Option::config, "--config", required_argument, 0, InFile::command},
    {Option::system_dir, "--system-dir", required_argument, 0, InFile::yes},
    {Option::screens, "--screens", required_argument, 0, InFile::yes},
    {Option::user, "--user", required_argument, 0, InFile::per_call},
    {Option::minutes, "--minutes", required_argument, 0, InFile::per_call},
    {Option::node, "--node", required_argument, 0, InFile::per_call},
    {Option::baud, "--baud", required_argument, 0, InFile::per_call},
    {Option::board, "--board", required_argument, 0, InFile::yes},
    {Option::charset, "--charset", required_argument, 0, InFile::yes},
    {Option::ascii, "--ascii", no_argument, 0, InFile::yes},
    {Option::no_clear, "--no-clear", no_argument, 0, InFile::yes},
    {Option::idle_timeout, "--idle-timeout", required_argument, 0, InFile::yes},
    {Option::reel_clock, "--reel-clock", required_argument, 0, InFile::yes},
    {Option::bulletin_dir, "--bulletin-dir", required_argument, 0, InFile::yes},
    {Option::bulletins, "--bulletins", no_argument, 0, InFile::command},
    {Option::help, "--help", no_argument, 'h', InFile::command},
    {Option::version, "--version", no_argument, 0, InFile::command},
};
static_assert(std::size(OPTIONS) == OPTION_COUNT, "every option has its entry");

// Together with the size check above, this proves that OPTIONS[i] describes Option i. Swapping two
// rows would otherwise compile and give one option the other's name and argument rule.
constexpr bool options_in_order() {
    for (std::size_t i = 0; i < std::size(OPTIONS); ++i)
        if (static_cast<std::size_t>(OPTIONS[i].option) != i) return false;
    return true;
}
static_assert(options_in_order());

// --help has a line for every option.
constexpr bool usage_names_every_option() {
    // Looks for the spelling as a whole word, since some names begin others. For --board the first
    // hit lies inside "--board-type", where a '-' follows, so the search goes on to "--board
    // NAME", where a blank follows.
    const std::string_view usage = USAGE;
    for (const OptionEntry& entry : OPTIONS) {
        const std::string_view spelled = entry.spelled;
        bool found = false;
        for (std::size_t at = usage.find(spelled); at != std::string_view::npos && !found;
             at = usage.find(spelled, at + 1)) {
            const std::size_t end = at + spelled.size();
            // The comma is there for "--help," and the newline for names that end their line, such
            // as --version. The test against size() comes first so that a hit at the very end of
            // the text is not read past.
            found = end < usage.size() && (usage[end] == ' ' || usage[end] == ',' || usage[end] == '\n');
        }
        if (!found) return false;
    }
    return true;
}
static_assert(usage_names_every_option());

// getopt's values: a short option's letter, else past every letter.
constexpr int FIRST_LONG_VALUE = 1000;
// Keeps the two kinds of value apart: 'd' is 100 and 'h' is 104, while --check, the fifth option,
// gets 1004. getopt's own ':' and '?' match neither kind, so option_of answers Option::count for
// them.
constexpr int getopt_value(const OptionEntry& entry) {
    return entry.short_name ? entry.short_name : FIRST_LONG_VALUE + static_cast<int>(entry.option);
}

// Built from OPTIONS so that getopt's table cannot drift from it. The null third field makes
// getopt_long return the fourth one instead of storing it through a pointer.
constexpr std::array<option, OPTION_COUNT + 1> long_options() {
    std::array<option, OPTION_COUNT + 1> options{};
    for (std::size_t i = 0; i < OPTION_COUNT; ++i)
        options[i] = {OPTIONS[i].name(), OPTIONS[i].argument, nullptr, getopt_value(OPTIONS[i])};
    // getopt_long gets no length and stops at an entry of zeros, hence the one element more than
    // there are options.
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
    // A linear search is enough for the few words of a command line. Going by getopt_value, the
    // function that also filled getopt's table, means that short and long spellings of one option
    // come back as the same Option.
    for (const OptionEntry& entry : OPTIONS)
        if (getopt_value(entry) == value) return entry.option;
    return Option::count;
}

// Options that exclude each other whatever the mode, found once the whole
// line is read: the pool gives each connection its node, so that a fixed
// one would be shared.
struct Exclusion {
    // The pair is symmetric: it is broken when both are in the final set of given options,
    // whichever came first.
    Option one, other;
    const char* words;
};
constexpr Exclusion EXCLUSIONS[] = {
    {Option::node, Option::nodes, "--node and --nodes exclude each other"},
};

// Options that mean something only beside another, whatever the mode.
struct Requirement {
    // One-way, unlike an Exclusion: --nodes without --max-logins is fine, and only the reverse is
    // an error.
    Option option, needs;
    const char* words;
};
constexpr Requirement REQUIREMENTS[] = {
    {Option::max_logins, Option::nodes, "--max-logins caps the logins of a node pool: give --nodes too"},
};

// word is "--" and the start of more than one long option's name.
bool starts_option_names(std::string_view word) {
    // A bare "--" is getopt's end of options and not a name. A word with '=' already has its value
    // begun, so it was not cut inside the name.
    if (!word.starts_with("--") || word.size() == 2 || word.find('=') != std::string_view::npos) return false;
    const std::string_view start = word.substr(2);
    int names = 0;
    for (const OptionEntry& entry : OPTIONS) names += std::string_view(entry.name()).starts_with(start) ? 1 : 0;
    // A start that fits a single name never needs this, because getopt_long accepts a unique
    // abbreviation itself. "--b" fits --board-type, --baud and others and so counts as cut;
    // "--xyz" fits none and stays an unknown option.
    return names > 1;
}

// For starts where stderr is the place to complain. It does not return, so callers need no path
// after it. What is wrong on a board door's line may have to reach the caller instead, and
// parse_command_line puts the cut-off and config file cases into line.problem for that.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM_NAME, message.c_str());
    std::exit(2);
}

// What is wrong with an option or its value, wherever it was given: the
// command line makes it a usage error, the config file a problem of its own.
struct BadOption {
    // Carries no file name or line number, because the code that throws does not know the source;
    // whoever catches it adds them.
    std::string words;
};
[[noreturn]] void bad_option(std::string words) { throw BadOption{std::move(words)}; }

// A whole decimal number from low to high, or a bad option naming it.
long parse_number(const char* option_name, const char* text, long low, long high) {
    // strtol sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Each test catches something different: end == text an empty value or one without digits,
    // *end a tail as in "12x", the bounds a number such as 1000 for --nodes. The errno test
    // matters most where high is the largest long: an overflowing --bank-minutes is clamped to
    // that limit and would otherwise pass the range check.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        bad_option(std::string("--") + option_name + ": '" + text + "' is not a number from " + std::to_string(low) +
                   " to " + std::to_string(high));
    return value;
}

// One sysop command a command line.
void set_account_command(CommandLine& line, AccountCommand::Kind kind, const char* option_name, const char* name) {
    // Naming the same command twice is refused as well, not merged, so one start acts on one
    // account at most. The null name comes from --list-accounts, which takes none, and is kept as
    // an empty string.
    if (line.account_command) bad_option("give one account command at a time");
    if (name && !*name) bad_option(std::string("--") + option_name + ": the name is empty");
    line.account_command = AccountCommand{kind, name ? name : ""};
}

// Sets option from its value (nullptr for an option without one), or
// throws BadOption.
void apply_option(CommandLine& line, Option option, const char* value, const DoorBuild& build) {
    // This records the option itself, apart from its value: the choice of mode and the rules look
    // at given, not at the fields. A repeated option overwrites its earlier value, so the last one
    // wins, except for account commands, which refuse a second.
    line.given.add(option);
    switch (option) {
        // value can be read here without a null test: getopt reports a missing value before it
        // gets this far, and the config file reader refuses a line without one. An empty string
        // can still come from the command line, as in --dropfile=, and is refused here.
        case Option::dropfile:
            if (!*value) bad_option("--dropfile: the path is empty");
            line.dropfile = value;
            break;
        case Option::board_type:
            line.board_type = board_from_option_name(value);
            if (!line.board_type)
                bad_option(std::string("--board-type: '") + value + "' is none of " + board_option_names());
            break;
        case Option::check:
            line.check = true;
            break;
        case Option::bank_minutes:
            line.bank_minutes = parse_number("bank-minutes", value, 0, std::numeric_limits<std::int64_t>::max());
            break;
        case Option::rlogin:
            line.rlogin = true;
            break;
        case Option::allow:
            if (!*value) bad_option("--allow: the list is empty");
            line.allow = value;
            break;
        case Option::nodes:
            line.nodes = static_cast<int>(parse_number("nodes", value, 1, HIGHEST_NODE));
            break;
        case Option::max_logins:
            // The upper limit goes with the default of twice the nodes: with the largest pool of
            // 999 that makes 1998.
            line.max_logins = static_cast<int>(parse_number("max-logins", value, 1, 2 * HIGHEST_NODE));
            break;
        case Option::no_write_back:
            line.no_write_back = true;
            break;
        case Option::login:
            line.login = true;
            break;
        case Option::daily_minutes:
            line.daily_minutes = static_cast<int>(parse_number("daily-minutes", value, 1, 32767));
            break;
        case Option::login_timeout:
            line.login_timeout = static_cast<int>(parse_number("login-timeout", value, 1, 86400));
            break;
        case Option::no_sign_up:
            line.no_sign_up = true;
            break;
        case Option::list_accounts:
            set_account_command(line, AccountCommand::Kind::list, "list-accounts", nullptr);
            break;
        case Option::create_account:
            set_account_command(line, AccountCommand::Kind::create, "create-account", value);
            break;
        case Option::lock_account:
            set_account_command(line, AccountCommand::Kind::lock, "lock-account", value);
            break;
        case Option::unlock_account:
            set_account_command(line, AccountCommand::Kind::unlock, "unlock-account", value);
            break;
        case Option::unlock_address:
            set_account_command(line, AccountCommand::Kind::unlock_address, "unlock-address", value);
            break;
        case Option::reset_password:
            set_account_command(line, AccountCommand::Kind::reset_password, "reset-password", value);
            break;
        case Option::remove_account:
            set_account_command(line, AccountCommand::Kind::remove, "remove-account", value);
            break;
        case Option::socket:
            // -1 is accepted although no open descriptor has that number. The option still counts
            // as given, so --socket -1 asks for a board door just as a real descriptor does.
            line.socket_fd = static_cast<int>(parse_number("socket", value, -1, std::numeric_limits<int>::max()));
            break;
        case Option::config:
            // parse_command_line has by now taken the last --config and read that file; setting
            // the fields again ends at the same path. What this test adds is an empty --config
            // followed by a good one, which the earlier look at the final path lets through.
            if (!*value) bad_option("--config: the file is empty");
            line.config.path = value;
            line.config.named = true;
            break;
        case Option::system_dir:
            if (!*value) bad_option("--system-dir: the directory is empty");
            line.system_dir = value;
            break;
        case Option::screens:
            if (!*value) bad_option("--screens: the directory is empty");
            line.screens_dir = value;
            break;
        case Option::user:
            if (!*value) bad_option("--user: the name is empty");
            line.user = value;
            break;
        case Option::minutes:
            line.minutes = static_cast<std::int32_t>(parse_number("minutes", value, 0, 32767));
            break;
        case Option::node:
            line.node = static_cast<int>(parse_number("node", value, 1, HIGHEST_NODE));
            break;
        case Option::baud:
            line.baud =
                static_cast<std::int32_t>(parse_number("baud", value, 0, std::numeric_limits<std::int32_t>::max()));
            break;
        case Option::board:
            // No test for an empty name, unlike most text options here: the command line may set
            // one, while the config file cannot, since a line there without a value is refused
            // first.
            line.board = value;
            break;
        case Option::charset:
            if (std::strcmp(value, "utf8") == 0) line.charset = Charset::Utf8;
            else if (std::strcmp(value, "cp437") == 0) line.charset = Charset::Cp437;
            else bad_option(std::string("--charset: '") + value + "' is neither utf8 nor cp437");
            break;
        case Option::ascii:
            line.ascii = true;
            break;
        case Option::no_clear:
            line.no_clear = true;
            break;
        case Option::idle_timeout:
            line.idle_timeout = static_cast<int>(parse_number("idle-timeout", value, 0, 86400));
            break;
        case Option::reel_clock:
            if (std::strcmp(value, "keyed") == 0) line.reel_clock = ReelClockKind::Keyed;
            else if (std::strcmp(value, "wall") == 0) line.reel_clock = ReelClockKind::Wall;
            else bad_option(std::string("--reel-clock: '") + value + "' is neither keyed nor wall");
            break;
        case Option::bulletin_dir:
            if (!*value) bad_option("--bulletin-dir: the directory is empty");
            line.bulletin_dir = value;
            break;
        case Option::bulletins:
            // Nothing to store: the entry in given, made at the top, is what the choice of mode
            // goes by.
            break;
        case Option::help:
            // Ends the process from inside the setter. The config file cannot trigger it, since
            // --help and --version are commands of a single start and are refused there.
            std::fputs(USAGE, stdout);
            std::exit(0);
        case Option::version:
            std::printf("%s %s\n", PROGRAM_NAME, build.version);
            std::exit(0);
        case Option::count:
            break;
    }
}

// An option as the command line gave it.
struct GivenOption {
    Option option;
    // Points into argv, which lives as long as the process, so the options can be kept and applied
    // after the config file has been read.
    const char* value;  // nullptr: none
};

// A config file larger than this is no list of options.
constexpr std::size_t LONGEST_CONFIG_FILE = 64 * 1024;

// The file's text, or why it cannot be read (and its errno, where it has
// one). Opened without waiting and read only as a regular file: a FIFO in
// its place must not hold up the start.
std::optional<std::string> read_config_text(const std::string& path, std::string& why, int& error_number) {
    // O_CLOEXEC keeps the descriptor out of any program started while it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Set only when the open fails, so that ENOENT tells the caller the file is absent.
        // Failures further down give just the words and leave the number as it was.
        error_number = errno;
        why = std::strerror(error_number);
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file that is checked is the one that is
    // read even if the path is replaced in between.
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal may interrupt the read before any data arrives; that is no error and the
            // read is simply repeated. Otherwise 0 is the end of the file and a negative result
            // leaves its reason in why.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) why = std::strerror(errno);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
            // Tested after each block, so the text overshoots by less than one buffer before
            // reading stops. A file of exactly 65536 bytes still passes; one byte more is refused.
            if (text.size() > LONGEST_CONFIG_FILE) {
                why = "larger than " + std::to_string(LONGEST_CONFIG_FILE / 1024) + " KiB";
                break;
            }
        }
    }
    ::close(fd);
    // why decides, not the text: a file that failed halfway has text already, and a partial list
    // of options must not be applied. This needs why to be empty on entry.
    if (!why.empty()) return std::nullopt;
    return text;
}

// The carriage return counts as a blank so that a file with CRLF line ends does not get it stuck
// to the end of each value.
constexpr std::string_view BLANKS = " \t\r";

// The option a config file line names: its long name, with or without the
// leading dashes; nullptr for none.
const OptionEntry* option_named(std::string_view name) {
    // Full names only, unlike getopt_long, which takes unique abbreviations. An option that may
    // not stand in the file is still found here, so that the message can say why it is refused
    // instead of calling it unknown.
    if (name.starts_with("--")) name.remove_prefix(2);
    for (const OptionEntry& entry : OPTIONS)
        if (name == entry.name()) return &entry;
    return nullptr;
}

// Each line of the text into line.config.settings and applied, or the
// first mistake: "FILE line N: WHAT".
std::string apply_config_text(CommandLine& line, std::string_view text, const DoorBuild& build) {
    int number = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so that the number in a message is
        // the one an editor shows.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view words = text.substr(0, end);
        // Moves on before anything can skip the line, or a blank line would loop forever. A final
        // newline leaves nothing behind and so makes no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t first = words.find_first_not_of(BLANKS);
        // '#' opens a comment only as the first character that is not blank; further along it
        // belongs to the value.
        if (first == std::string_view::npos || words[first] == '#') continue;
        // Trims both ends. "  idle-timeout   600 \r" becomes "idle-timeout   600", which then
        // splits at the first blank into the name "idle-timeout" and the value "600".
        words = words.substr(first, words.find_last_not_of(BLANKS) - first + 1);
        const std::size_t blank = words.find_first_of(BLANKS);
        const std::string name(words.substr(0, blank));
        // The value is the whole rest of the line, so "board My Board" needs no quotes, and quotes
        // would become part of it. '=' does not separate: "idle-timeout=600" is looked up as one
        // name and is unknown. Since the line is trimmed, something other than a blank always
        // follows the first one.
        const std::string value(blank == std::string_view::npos
                                    ? std::string_view()
                                    : words.substr(words.find_first_not_of(BLANKS, blank)));
        const std::string where = line.config.path + " line " + std::to_string(number) + ": ";
        const OptionEntry* entry = option_named(name);
        if (!entry) return where + "unknown option '" + name + "'";
        if (entry->in_file != InFile::yes)
            return where + filled_in(IN_FILE_WORDS[static_cast<std::size_t>(entry->in_file)], {entry->spelled});
        const bool takes_value = entry->argument == required_argument;
        if (takes_value && value.empty()) return where + entry->spelled + " needs a value";
        if (!takes_value && !value.empty()) return where + entry->spelled + " takes no value";
        try {
            // Settings above a faulty line have been applied by the time it is found and stay so;
            // the returned text tells the caller that the file as a whole was not usable.
            apply_option(line, entry->option, takes_value ? value.c_str() : nullptr, build);
        } catch (const BadOption& bad) {
            return where + bad.words;
        }
        // Reached only once the setting was accepted. A name that stands twice in the file is
        // listed twice, and its later value is the one in force.
        line.config.settings.push_back({entry->option, value, number});
    }
    return {};
}

// The config file --config names, else the default when it is there
// ($ZEPHYRMANDOLIN_CONFIG names another default; set empty, none), read
// into line; why it cannot be used, or empty.
std::string read_config_file(CommandLine& line, const DoorBuild& build) {
    ConfigFile& config = line.config;
    if (!config.named) {
        // Looked at only without --config. A file named this way still counts as a default, since
        // named stays false, so its absence is passed over, while a missing file given with
        // --config is a problem.
        const char* other = std::getenv("ZEPHYRMANDOLIN_CONFIG");
        config.path = other ? other : DEFAULT_CONFIG_FILE;
        if (config.path.empty()) return {};
    }
    std::string why;
    int error_number = 0;
    const std::optional<std::string> text = read_config_text(config.path, why, error_number);
    if (!text) {
        // The default is read where it is there, and only then.
        if (!config.named && error_number == ENOENT) return {};
        // A default that exists but cannot be used also ends here, for instance one without read
        // permission: skipping it would start the door without the sysop's settings and say
        // nothing.
        return "cannot read the config file " + config.path + ": " + why;
    }
    // Set before the lines are applied, so a file with a mistake in it still counts as read, and
    // its problem is reported separately.
    config.read = true;
    return apply_config_text(line, *text, build);
}

// A board door's line: a problem found reading the options stops its start
// (the caller on the line is told); any other's is a usage error.
bool board_doors_line(const CommandLine& line) { return line.dropfile || line.socket_fd; }

}  // namespace

// The argument has to be a real option: Option::count would index one past the table. broken_rule
// tests for that before it calls this.
const char* option_name(Option option) { return OPTIONS[static_cast<std::size_t>(option)].spelled; }

// Returns only a line that can be acted on, or a board door's line whose problem says why the
// start has to stop; other mistakes end the process here. It uses getopt's global state and
// expects to run once, at the start.
CommandLine parse_command_line(int argc, char** argv, const DoorBuild& build) {
    CommandLine line;
    // The command line first, to find --config, then applied over the file.
    std::vector<GivenOption> on_line;
    std::string cut;       // the option the line ends in, without its value
    std::string cut_name;  // or the start of an option's name it ends in
    opterr = 0;       // our own one-line messages
    for (;;) {
        int index = -1;
        const int value = getopt_long(argc, argv, SHORT_OPTIONS.data(), LONG_OPTIONS.data(), &index);
        // getopt_long moves words that are no options behind the options as it goes, so once it is
        // done the words left over start at optind, wherever they stood.
        if (value == -1) break;
        if (const Option option = option_of(value); option != Option::count) {
            on_line.push_back({option, optarg});
            continue;
        }
        // A value is missing only after the last word: getopt takes any
        // word that follows as the value.
        if (value == ':') {
            // Not reported yet: whether this is a usage error or something to tell the caller
            // depends on whether the line is a board door's, which is known only after all options
            // have been applied.
            cut = argv[optind - 1];
            continue;
        }
        // The last word, the start of more than one option's name ("--b"):
        // the line was cut inside it.
        if (optind == argc && starts_option_names(argv[argc - 1])) {
            cut_name = argv[argc - 1];
            continue;
        }
        // A short option may stand inside a group ("-xy"), where
        // argv[optind - 1] is not the word that holds it.
        if (optopt > 0 && optopt < 0x80) usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        // Also reached for a value given to a long option that takes none. --check=1 leaves 1004
        // in optopt, which the bound above keeps from being printed as a letter, and the whole
        // word is named instead.
        usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
    }
    for (const GivenOption& given : on_line) {
        // Whatever the config file holds.
        if (given.option == Option::help || given.option == Option::version)
            apply_option(line, given.option, nullptr, build);
        // Later ones overwrite earlier ones, so the last --config decides which file is read, in
        // line with how other repeated options behave.
        if (given.option == Option::config) {
            line.config.path = given.value;
            line.config.named = true;
        }
    }
    if (line.config.named && line.config.path.empty()) usage_error("--config: the file is empty");
    // given is still empty here, so afterwards it holds just what the file set. A problem is kept
    // and not reported at once, because the command line still has to show whether this is a board
    // door.
    line.config.problem = read_config_file(line, build);
    const OptionSet from_file = line.given;
    // Emptied so that the second pass collects the command line's options alone; without it the
    // two sources could not be told apart for overridden below.
    line.given = {};
    for (const GivenOption& given : on_line) {
        try {
            // Overwrites what the file set. With "idle-timeout 600" in the file and --idle-timeout
            // 60 on the line, 60 stands, and the option appears in overridden.
            apply_option(line, given.option, given.value, build);
        } catch (const BadOption& bad) {
            usage_error(bad.words);
        }
    }
    line.config.overridden = from_file & line.given;
    // From here on the source no longer matters: the checks below see the union, so --bulletins on
    // the line is content with a bulletin-dir from the file.
    line.given = line.given | from_file;

    if (!cut.empty()) {
        // A board door's caller would see nothing of stderr's message, so there the text goes into
        // the returned line. A cut line comes before a config file problem: the missing rest may
        // have held the very --config that was meant.
        if (!board_doors_line(line)) usage_error("option '" + cut + "' needs a value");
        line.problem = "option '" + cut +
                       "' needs a value: the command line ends there, as a door entry cut to the length of the "
                       "board's field would (see --config)";
    } else if (!cut_name.empty()) {
        if (!board_doors_line(line)) usage_error("unknown option '" + cut_name + "'");
        line.problem = "option '" + cut_name +
                       "' is cut short: the command line ends there, as a door entry cut to the length of the "
                       "board's field would (see --config)";
    } else if (!line.config.problem.empty()) {
        if (!board_doors_line(line)) {
            std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, line.config.problem.c_str());
            std::exit(2);
        }
        line.problem = line.config.problem;
    }
    for (const Exclusion& exclusion : EXCLUSIONS)
        if (line.given.has(exclusion.one) && line.given.has(exclusion.other)) usage_error(exclusion.words);
    for (const Requirement& requirement : REQUIREMENTS)
        if (line.given.has(requirement.option) && !line.given.has(requirement.needs)) usage_error(requirement.words);
    // The rules of each mode an option asks for that the line alone breaks.
    for (const ModeChoice& choice : mode_choices()) {
        // Checks every row an option asks for, not just the one choose_mode would pick. --dropfile
        // with --login and --user starts as a board door, yet the row for --login still reports
        // that --login and --user exclude each other.
        if (!line.given.meets(choice.asked_by)) continue;
        if (const std::string broken = broken_rule(choice, line.given, Step::command_line); !broken.empty())
            usage_error(broken);
    }
    // The program's name goes first, as in argv, so the caller's words start at index 1: "Q
    // --ascii" gives the name and then "Q".
    line.words.emplace_back(PROGRAM_NAME);
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    return line;
}

}  // namespace zm
