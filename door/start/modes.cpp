// The table of modes (door/modes.h) and what reads it: which mode a command
// line starts, the rules it breaks, and where its caller is.
#include "door/modes.h"

#include <cstddef>
#include <iterator>

namespace zm {

namespace {

using enum Option;

constexpr OptionSet EVERY_OPTION = OptionSet::from_bits(OptionSet::bit(Option::count) - 1);
constexpr OptionSet ACCOUNT_COMMANDS = {list_accounts, create_account, lock_account, unlock_account, unlock_address,
                                        reset_password, remove_account};
// What every game acts on, whichever mode starts it.
constexpr OptionSet GAME_OPTIONS = {config, system_dir, screens, node, nodes, max_logins, baud, board,
                                    charset, ascii, no_clear, idle_timeout, reel_clock, bulletin_dir};
// Who the caller is and his time left: where he logs in, his account says.
constexpr OptionSet NAMED_CALLER = {user, minutes};

constexpr Rule BOARD_DOOR_RULES[] = {
    {Rule::Kind::refused, rlogin, Step::connection, "--rlogin is for a service without a board, not with {0}"},
    {Rule::Kind::refused, login, Step::login, "--login serves players without a board: not with {0}"},
};
// rlogin believes whoever connects: no list, no rlogin.
constexpr Rule RLOGIN_SERVICE_RULES[] = {
    {Rule::Kind::required, allow, Step::allow, "--rlogin serves only the peers in --allow, and none is given"},
    {Rule::Kind::refused, login, Step::login, "--login serves players without a board: not with {0}"},
};
// The account names the caller.
constexpr Rule LOGIN_SERVICE_RULES[] = {
    {Rule::Kind::refused, user, Step::command_line, "--login and --user exclude each other"},
};

// Where the files go is the one thing --bulletins needs told; --check
// writes nothing, and this mode nothing else.
constexpr Rule BULLETINS_RULES[] = {
    {Rule::Kind::required, bulletin_dir, Step::command_line, "--bulletins writes into --bulletin-dir, and none is given"},
    {Rule::Kind::refused, check, Step::command_line, "--check and --bulletins exclude each other"},
};

constexpr Mode MODES[] = {
    {ModeKind::account_commands, "account commands", ACCOUNT_COMMANDS | OptionSet{config, system_dir}, {}},
    // Whatever the start it describes acts on.
    {ModeKind::check, "--check", EVERY_OPTION.without(ACCOUNT_COMMANDS | OptionSet{help, version, bulletins}), {}},
    {ModeKind::bulletins, "--bulletins", {bulletins, bulletin_dir, config, system_dir}, BULLETINS_RULES},
    {ModeKind::board_door, "board door",
     GAME_OPTIONS | NAMED_CALLER | OptionSet{dropfile, board_type, bank_minutes, no_write_back, socket},
     BOARD_DOOR_RULES},
    {ModeKind::rlogin_service, "rlogin service", GAME_OPTIONS | NAMED_CALLER | OptionSet{rlogin, allow, socket},
     RLOGIN_SERVICE_RULES},
    {ModeKind::login_service, "login service", GAME_OPTIONS | OptionSet{login, daily_minutes, login_timeout, no_sign_up},
     LOGIN_SERVICE_RULES},
    {ModeKind::telnet_service, "telnet service", GAME_OPTIONS | NAMED_CALLER, {}},
    {ModeKind::local_game, "local game", GAME_OPTIONS | NAMED_CALLER | OptionSet{no_write_back}, {}},
};

// The first row that fits. A drop file makes a board door whatever else is
// asked; --rlogin takes the socket --socket names for its own.
constexpr ModeChoice MODE_CHOICES[] = {
    {ModeKind::account_commands, ACCOUNT_COMMANDS, Input::any, {}, Way::none, "an account command"},
    {ModeKind::bulletins, {bulletins}, Input::any, {}, Way::none, "--bulletins"},
    {ModeKind::check, {check}, Input::any, {}, Way::none, "--check"},
    {ModeKind::board_door, {dropfile}, Input::any, {}, Way::board, "--dropfile"},
    {ModeKind::rlogin_service, {rlogin}, Input::any, {}, Way::rlogin, "--rlogin"},
    {ModeKind::board_door, {socket}, Input::any, {}, Way::board, "--socket"},
    {ModeKind::login_service, {login}, Input::tcp_socket, {}, Way::telnet, "--login"},
    {ModeKind::login_service, {login}, Input::no_tcp_socket, {}, Way::stdio, "--login"},
    {ModeKind::login_service, {}, Input::tcp_socket, {user}, Way::telnet,
     "a telnet service without a board and without --user"},
    {ModeKind::telnet_service, {}, Input::tcp_socket, {}, Way::telnet, "a telnet service with --user"},
    {ModeKind::local_game, {}, Input::any, {}, Way::stdio, "no drop file, no --socket and no TCP socket"},
};

// How each way finds the caller, as --check gives the reason, and why it
// finds none.
struct WayWords {
    Way way;
    const char* found;    // the reason when it finds the caller; nullptr: the board's rule says
    const char* problem;  // when it finds none; nullptr: it always finds one
};
constexpr WayWords WAYS[] = {
    {Way::none, nullptr, nullptr},
    {Way::stdio, nullptr, nullptr},
    {Way::board, nullptr, nullptr},
    {Way::telnet, "standard input is a TCP socket and no drop file is given", nullptr},
    {Way::rlogin, "standard input is a TCP socket and no drop file is given, and --rlogin",
     "--rlogin needs the caller's TCP socket on standard input (or --socket)"},
};

// The table holds each mode once and in the order of ModeKind, and every
// row of the choice has its mode.
constexpr bool modes_in_order() {
    for (std::size_t i = 0; i < std::size(MODES); ++i)
        if (static_cast<std::size_t>(MODES[i].kind) != i) return false;
    return true;
}
static_assert(modes_in_order());
static_assert(static_cast<std::size_t>(ModeKind::local_game) + 1 == std::size(MODES));
constexpr bool ways_in_order() {
    for (std::size_t i = 0; i < std::size(WAYS); ++i)
        if (static_cast<std::size_t>(WAYS[i].way) != i) return false;
    return true;
}
static_assert(ways_in_order());
// The last row fits every command line: some mode always applies.
static_assert(std::end(MODE_CHOICES)[-1].asked_by.empty() && std::end(MODE_CHOICES)[-1].input == Input::any &&
              std::end(MODE_CHOICES)[-1].unless.empty());

constexpr bool input_fits(Input input, bool tcp_stdin) {
    switch (input) {
        case Input::any: return true;
        case Input::tcp_socket: return tcp_stdin;
        case Input::no_tcp_socket: return !tcp_stdin;
    }
    return false;
}

bool fits(const ModeChoice& choice, OptionSet given, bool tcp_stdin) {
    return (choice.asked_by.empty() || given.meets(choice.asked_by)) && input_fits(choice.input, tcp_stdin) &&
           !given.meets(choice.unless);
}

bool starts_a_game(ModeKind mode) {
    return mode != ModeKind::account_commands && mode != ModeKind::check && mode != ModeKind::bulletins;
}

}  // namespace

std::string filled_in(std::string_view words, std::initializer_list<std::string_view> values) {
    std::string text;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t open = words.find('{', at);
        const bool placeholder = open != std::string_view::npos && open + 2 < words.size() &&
                                 words[open + 1] >= '0' && words[open + 1] <= '9' && words[open + 2] == '}';
        if (!placeholder) {
            const std::size_t end = open == std::string_view::npos ? words.size() : open + 1;
            text.append(words.substr(at, end - at));
            at = end;
            continue;
        }
        text.append(words.substr(at, open - at));
        const std::size_t index = static_cast<std::size_t>(words[open + 1] - '0');
        if (index < values.size()) text.append(values.begin()[index]);
        at = open + 3;
    }
    return text;
}

std::span<const Mode> modes() { return MODES; }

const Mode& mode_of(ModeKind kind) { return MODES[static_cast<std::size_t>(kind)]; }

std::span<const ModeChoice> mode_choices() { return MODE_CHOICES; }

const ModeChoice& choose_mode(OptionSet given, bool tcp_stdin, Rows rows) {
    for (const ModeChoice& choice : MODE_CHOICES)
        if ((rows == Rows::all || starts_a_game(choice.mode)) && fits(choice, given, tcp_stdin)) return choice;
    return std::end(MODE_CHOICES)[-1];
}

Option asking_option(const ModeChoice& choice, OptionSet given) {
    for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
        const Option option = static_cast<Option>(i);
        if (choice.asked_by.has(option) && given.has(option)) return option;
    }
    return Option::count;
}

std::string broken_rule(const ModeChoice& choice, OptionSet given, Step step) {
    const Option asking = asking_option(choice, given);
    const std::string_view asked = asking == Option::count ? std::string_view() : option_name(asking);
    for (const Rule& rule : mode_of(choice.mode).rules) {
        if (rule.step != step) continue;
        const bool broken = rule.kind == Rule::Kind::required ? !given.has(rule.option) : given.has(rule.option);
        if (broken) return filled_in(rule.words, {asked});
    }
    return {};
}

CallerConnection find_connection(const ModeChoice& choice, OptionSet given, std::optional<int> socket_option,
                                 const DropInfo* drop, Board board, const ConnectionProbe& probe, bool tcp_stdin) {
    const WayWords& words = WAYS[static_cast<std::size_t>(choice.way)];
    CallerConnection found;
    switch (choice.way) {
        case Way::none:
        case Way::stdio:
            static_cast<ConnectionChoice&>(found) = choose_connection(std::nullopt, nullptr, Board::unknown, probe);
            break;
        case Way::board:
            static_cast<ConnectionChoice&>(found) = choose_connection(socket_option, drop, board, probe);
            break;
        case Way::telnet:
            found.socket_fd = 0;
            found.service = true;
            found.reason = words.found;
            break;
        case Way::rlogin:
            if (!socket_option && tcp_stdin) {
                found.socket_fd = 0;
                found.reason = words.found;
            } else {
                // Where the socket is no socket, the board's rule says where
                // the caller would be instead.
                static_cast<ConnectionChoice&>(found) =
                    choose_connection(socket_option, nullptr, Board::unknown, probe);
                if (found.socket_fd >= 0) found.reason += ", and --rlogin";
            }
            found.service = found.rlogin = found.socket_fd >= 0;
            if (found.socket_fd < 0) found.problem = words.problem;
            break;
    }
    if (std::string refused = broken_rule(choice, given, Step::connection); !refused.empty())
        found.problem = std::move(refused);
    return found;
}

}  // namespace zm
