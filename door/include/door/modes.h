// The start's modes in one table: for each way the door is started (the
// account commands, --check, --bulletins, a board door, an rlogin, login or telnet
// service, a local game) which options choose it, which it acts on, which
// it requires or refuses and the words of each such stop, and how it finds
// the caller's connection. The option parser and the plan (so --check and a
// real start alike) read it; the manual's MODES section describes it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "board/boards.h"
#include "board/dropfile.h"

namespace zm {

// ---- The options ------------------------------------------------------------------

// Every option the command line takes, in the order --help lists them.
enum class Option : std::uint8_t {
    dropfile,
    board_type,
    bank_minutes,
    no_write_back,
    check,
    rlogin,
    allow,
    nodes,
    max_logins,
    login,
    daily_minutes,
    login_timeout,
    no_sign_up,
    list_accounts,
    create_account,
    lock_account,
    unlock_account,
    unlock_address,
    reset_password,
    remove_account,
    socket,
    config,
    system_dir,
    screens,
    user,
    minutes,
    node,
    baud,
    board,
    charset,
    ascii,
    no_clear,
    idle_timeout,
    reel_clock,
    bulletin_dir,
    bulletins,
    help,
    version,
    count,
};
inline constexpr std::size_t OPTION_COUNT = static_cast<std::size_t>(Option::count);

// A set of options: what a command line gave, what a mode takes.
struct OptionSet {
    std::uint64_t bits = 0;

    constexpr OptionSet() = default;
    constexpr OptionSet(std::initializer_list<Option> options) {
        for (Option option : options) add(option);
    }
    static constexpr std::uint64_t bit(Option option) { return std::uint64_t{1} << static_cast<unsigned>(option); }
    constexpr void add(Option option) { bits |= bit(option); }
    constexpr bool has(Option option) const { return (bits & bit(option)) != 0; }
    constexpr bool empty() const { return bits == 0; }
    constexpr bool meets(OptionSet other) const { return (bits & other.bits) != 0; }
    constexpr OptionSet operator|(OptionSet other) const { return from_bits(bits | other.bits); }
    constexpr OptionSet operator&(OptionSet other) const { return from_bits(bits & other.bits); }
    constexpr OptionSet without(OptionSet other) const { return from_bits(bits & ~other.bits); }
    static constexpr OptionSet from_bits(std::uint64_t bits) {
        OptionSet set;
        set.bits = bits;
        return set;
    }
};

// The option as the command line spells it: "--dropfile".
const char* option_name(Option option);

// words with each "{N}" replaced by values[N]: the table's words are
// written with the values they take at the start.
std::string filled_in(std::string_view words, std::initializer_list<std::string_view> values);

// ---- The modes --------------------------------------------------------------------

enum class ModeKind : std::uint8_t {
    account_commands,  // a sysop command on the accounts, no game
    check,             // prints what the start the other options choose would do
    bulletins,         // writes the score bulletins from the play log, no game
    board_door,        // under a board: a drop file, or the socket it hands over
    rlogin_service,    // rlogin callers from the peers --allow names, without a board
    login_service,     // a player without a board logs in to an account
    telnet_service,    // telnet callers without a board, all named by --user
    local_game,        // the game in the terminal it was started in
};

// Where a reason to stop is found, in the order a start looks; --check
// prints each in its own line.
enum class Step : std::uint8_t {
    command_line,  // by the option parser: a usage error
    drop_file,
    connection,
    allow,
    login,
    reel_clock,
    screens,
    system_dir,
    count,
};
inline constexpr std::size_t STEP_COUNT = static_cast<std::size_t>(Step::count);

// An option a mode requires or refuses, where that is found and the words
// of the stop; "{0}" in them is the option that chose the mode.
struct Rule {
    enum class Kind : std::uint8_t { required, refused };
    Kind kind;
    Option option;
    Step step;
    const char* words;
};

struct Mode {
    ModeKind kind;
    const char* name;  // as the manual's MODES names it
    // The options it acts on; any other is accepted and does nothing, unless
    // a rule refuses it.
    OptionSet acts_on;
    std::span<const Rule> rules;
};

std::span<const Mode> modes();
const Mode& mode_of(ModeKind kind);

// ---- Which mode, and where the caller is --------------------------------------------

// How a mode finds the caller's connection.
enum class Way : std::uint8_t {
    none,    // no caller: the sysop's own terminal
    stdio,   // standard input and output
    board,   // the board's rule (board/boards.h): --socket, else the drop
             // file's handle when it is an open socket and standard input
             // is no terminal, else standard input and output
    telnet,  // the TCP socket on standard input, speaking telnet
    rlogin,  // the TCP socket on standard input, or --socket: rlogin
};

enum class Input : std::uint8_t { any, tcp_socket, no_tcp_socket };

// One row of the choice: the first row a command line fits chooses the
// mode, and the way it finds the caller.
struct ModeChoice {
    ModeKind mode;
    OptionSet asked_by;  // one of these is given; empty: none needed
    Input input;         // what standard input must be
    OptionSet unless;    // none of these is given
    Way way;
    const char* reason;  // why this mode, in the words --check gives for a login
};

std::span<const ModeChoice> mode_choices();

// The first row that fits the options given and standard input. A start
// passes over the rows that start no game (the account commands, --check):
// --check describes the start the other options choose.
enum class Rows : std::uint8_t { all, starts };
const ModeChoice& choose_mode(OptionSet given, bool tcp_stdin, Rows rows = Rows::all);

// The option that chose the row: the first of its asked_by that is given;
// Option::count when none is needed.
Option asking_option(const ModeChoice& choice, OptionSet given);

// The words of the first rule of the row's mode broken at step, "{0}"
// filled in; empty when none is.
std::string broken_rule(const ModeChoice& choice, OptionSet given, Step step);

// The caller's connection as the chosen row finds it. problem is why the
// start cannot use it (the way finds none, or the mode refuses an option
// found at Step::connection); empty when it can.
struct CallerConnection : ConnectionChoice {
    // A service without a board: the door asks the terminal for its type
    // (telnet) or reads the rlogin handshake, and takes the character set
    // from the type.
    bool service = false;
    bool rlogin = false;  // the socket speaks rlogin, not telnet
    std::string problem;
};

// board: the board a board door runs under (board/boards.h's choose_connection).
CallerConnection find_connection(const ModeChoice& choice, OptionSet given, std::optional<int> socket_option,
                                 const DropInfo* drop, Board board, const ConnectionProbe& probe, bool tcp_stdin);

}  // namespace zm
