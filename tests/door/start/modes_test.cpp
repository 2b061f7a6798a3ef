// The table of modes: which mode a command line starts and where its
// caller is, the rules each mode keeps, and the manual's MODES section
// that describes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "door/modes.h"

namespace zm {
namespace {

// Checks the table that turns a set of options and the kind of standard input into a mode, and the
// code that works from the chosen row. Cases are plain data: choose_mode returns a row, which then
// goes to find_connection, asking_option or broken_rule, and no real socket or command line is
// involved. The later tests walk modes() and mode_choices() and hold the two against each other.
// The last one reads the manual page through manual_modes and plain_roff and looks up the options
// by their spelling. No test leaves state for another, so their order is free.
TEST(ConnectionChoice, ATcpSocketOnStdinWithoutABoardIsAServiceCaller) {
    DropInfo named_5;
    named_5.socket_handle = 5;
    struct Case {
        const char* label;
        // The value given with --socket, if there is one. The loop adds Option::socket to the set
        // whenever this holds a value, so a case can't give one without the other.
        std::optional<int> option;
        const DropInfo* drop;
        OptionSet given;  // besides --socket
        bool stdin_tcp;
        // The descriptor the caller should be found on: 0 is standard input, -1 means that no
        // socket was found.
        int fd;
        bool service, rlogin, problem;
    } cases[] = {
        {"telnet on stdin", std::nullopt, nullptr, {}, true, 0, true, false, false},
        {"rlogin on stdin", std::nullopt, nullptr, {Option::rlogin}, true, 0, true, true, false},
        {"stdin no TCP socket: local play", std::nullopt, nullptr, {}, false, -1, false, false, false},
        {"rlogin without a socket", std::nullopt, nullptr, {Option::rlogin}, false, -1, false, false, true},
        {"rlogin on --socket", 7, nullptr, {Option::rlogin}, false, 7, true, true, false},
        {"--socket stays a board's", 7, nullptr, {}, true, 7, false, false, false},
        {"a drop file: the board's rule", std::nullopt, &named_5, {Option::dropfile}, true, 5, false, false, false},
        {"a drop file that could not be read", std::nullopt, nullptr, {Option::dropfile}, true, -1, false, false,
         false},
        {"rlogin under a board", std::nullopt, &named_5, {Option::dropfile, Option::rlogin}, true, 5, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConnectionProbe probe;
        // The unary plus turns the lambda into a plain function pointer. Only 0, 5 and 7 pass for
        // sockets here, so the result doesn't depend on what the test process has open.
        probe.is_socket = +[](int fd) { return fd == 0 || fd == 5 || fd == 7; };
        OptionSet given = c.given;
        if (c.option) given.add(Option::socket);
        const ModeChoice& choice = choose_mode(given, c.stdin_tcp, Rows::starts);
        // With --socket 7 alone the row is a board's, so descriptor 7 comes back with service
        // false; --rlogin beside it picks another row, and the same descriptor comes back as a
        // service caller.
        const CallerConnection found = find_connection(choice, given, c.option, c.drop, Board::unknown, probe, c.stdin_tcp);
        EXPECT_EQ(found.socket_fd, c.fd) << found.reason;
        EXPECT_EQ(found.service, c.service);
        EXPECT_EQ(found.rlogin, c.rlogin);
        EXPECT_EQ(!found.problem.empty(), c.problem) << found.problem;
    }
}

// The first row that fits decides: a drop file over everything a start
// asks, --rlogin over a board's --socket, the account commands and --check
// over any start.
TEST(ModeChoice, TheFirstRowThatFitsChoosesTheModeAndItsWay) {
    using enum Option;
    struct Case {
        const char* label;
        OptionSet given;
        bool stdin_tcp;
        ModeKind mode;
        Way way;
        // Tells apart cases that end in the same mode and way: {login} on a TCP socket expects
        // login, {minutes} there expects count.
        Option asking;  // Option::count: chosen by standard input alone
    } cases[] = {
        {"nothing given", {}, false, ModeKind::local_game, Way::stdio, Option::count},
        {"a named local caller", {user}, false, ModeKind::local_game, Way::stdio, Option::count},
        {"a drop file", {dropfile, user}, true, ModeKind::board_door, Way::board, dropfile},
        {"a drop file over rlogin and the login", {dropfile, rlogin, login, socket}, true, ModeKind::board_door,
         Way::board, dropfile},
        {"rlogin over the board's socket", {rlogin, socket, login}, false, ModeKind::rlogin_service, Way::rlogin,
         rlogin},
        {"the board's socket", {socket, login}, true, ModeKind::board_door, Way::board, socket},
        {"a login on a TCP socket", {login}, true, ModeKind::login_service, Way::telnet, login},
        {"a login on a terminal", {login}, false, ModeKind::login_service, Way::stdio, login},
        {"a TCP socket without --user logs in", {minutes}, true, ModeKind::login_service, Way::telnet, Option::count},
        {"a TCP socket with --user", {user}, true, ModeKind::telnet_service, Way::telnet, Option::count},
        {"--check", {check, dropfile}, false, ModeKind::check, Way::none, check},
        {"an account command over --check and a start", {check, dropfile, remove_account}, false,
         ModeKind::account_commands, Way::none, remove_account},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ModeChoice& choice = choose_mode(c.given, c.stdin_tcp);
        EXPECT_EQ(choice.mode, c.mode) << mode_of(choice.mode).name;
        EXPECT_EQ(choice.way, c.way);
        EXPECT_EQ(asking_option(choice, c.given), c.asking);
        // --check and the account commands describe or skip the start the
        // rest of the line chooses.
        const ModeChoice& start = choose_mode(c.given, c.stdin_tcp, Rows::starts);
        EXPECT_NE(start.mode, ModeKind::check);
        EXPECT_NE(start.mode, ModeKind::account_commands);
        if (c.mode != ModeKind::check && c.mode != ModeKind::account_commands) {
            // Compares addresses, not contents: both calls must return a reference to the very
            // same row, as two rows could share a mode and a way. This holds only while
            // choose_mode refers into one lasting table.
            EXPECT_EQ(&start, &choice);
        }
    }
}

// What a reader of the table takes for granted: a mode never both acts on
// an option and refuses it, never requires one it does not act on, is
// chosen by options it acts on, and can be chosen at all.
TEST(ModeTable, EachModesRulesAgreeWithTheOptionsItActsOnAndIsChosenBy) {
    for (const Mode& mode : modes()) {
        SCOPED_TRACE(mode.name);
        for (const Rule& rule : mode.rules) {
            SCOPED_TRACE(rule.words);
            EXPECT_NE(rule.step, Step::count);
            // One comparison covers both directions: a required option must be in acts_on, and an
            // option under another kind of rule must be absent from it.
            EXPECT_EQ(mode.acts_on.has(rule.option), rule.kind == Rule::Kind::required) << option_name(rule.option);
            EXPECT_FALSE(std::string(rule.words).empty());
        }
        bool chosen = false;
        for (const ModeChoice& choice : mode_choices()) {
            if (choice.mode != mode.kind) continue;
            chosen = true;
            // Takes the acted-on options away from those that ask for the row; a bit left over is
            // an option that picks the mode and is then ignored by it. A row asked for by no
            // option passes.
            EXPECT_EQ(choice.asked_by.without(mode.acts_on).bits, 0u) << choice.reason;
        }
        EXPECT_TRUE(chosen) << "no row of the choice has it";
    }
}

TEST(ModeTable, ARuleIsBrokenByTheOptionItRefusesOrTheOneItLacks) {
    using enum Option;
    struct Case {
        const char* label;
        OptionSet given;
        Step step;
        const char* broken;  // "": none
    } cases[] = {
        {"rlogin under a board", {dropfile, rlogin}, Step::connection,
         "--rlogin is for a service without a board, not with --dropfile"},
        {"the login under a board, by its socket", {socket, login}, Step::login,
         "--login serves players without a board: not with --socket"},
        {"the login is no rlogin", {rlogin, allow, login}, Step::login,
         "--login serves players without a board: not with --rlogin"},
        {"rlogin without --allow", {rlogin}, Step::allow,
         "--rlogin serves only the peers in --allow, and none is given"},
        {"rlogin with --allow", {rlogin, allow}, Step::allow, ""},
        {"a rule breaks only at its own step", {rlogin}, Step::login, ""},
        {"a login that names its caller", {login, user}, Step::command_line, "--login and --user exclude each other"},
        {"a board's caller named", {dropfile, user}, Step::command_line, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Standard input is no TCP socket in these cases, so the options pick the row. The text
        // expected names the option that did: {socket, login} ends in "not with --socket",
        // {rlogin, allow, login} in "not with --rlogin".
        EXPECT_EQ(broken_rule(choose_mode(c.given, false), c.given, c.step), c.broken);
    }
}

TEST(ModeTable, TheWordsAreFilledInWhereTheyAskForAValue) {
    EXPECT_EQ(filled_in("not with {0}", {"--socket"}), "not with --socket");
    EXPECT_EQ(filled_in("{1} after {0}", {"a", "b"}), "b after a");
    EXPECT_EQ(filled_in("{0} and {0}", {"x"}), "x and x");
    // A number without a value is replaced by nothing, and the blanks on both sides of it stay,
    // hence two in a row.
    EXPECT_EQ(filled_in("no value {1} given", {"x"}), "no value  given");
    // Braces that don't enclose a number are ordinary text and come through unchanged.
    EXPECT_EQ(filled_in("braces {a} {} {", {"x"}), "braces {a} {} {");
}

// ---- The manual ----------------------------------------------------------------------

// The text of a roff line as it reads: no font changes, \- as -.
std::string plain_roff(std::string line) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash that ends the line has no partner and is kept as it is.
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (next == 'f') {
                // The loop's own ++i takes the last character of the escape. For \fB, i moves from
                // the backslash to the B; for the two-letter form \f(CW it moves by 4, to the W.
                i += (i + 2 < line.size() && line[i + 2] == '(') ? 4 : 2;
                continue;
            }
            // Without this, \-\-socket in the page would never match the --socket that the options
            // are looked up by.
            if (next == '-') {
                text += '-';
                ++i;
                continue;
            }
            if (next == '&') {
                ++i;
                continue;
            }
        }
        text += line[i];
    }
    // A macro's name goes, its words stay.
    if (text.starts_with(".B ") || text.starts_with(".I ") || text.starts_with(".BR ") || text.starts_with(".IR ") ||
        text.starts_with(".RB ") || text.starts_with(".BI "))
        text = text.substr(text.find(' ') + 1);
    return text;
}

// The MODES section's entries: each tag and its text, as they read.
std::vector<std::pair<std::string, std::string>> manual_modes() {
    // A page that can't be opened gives no lines and so an empty list, which the caller's first
    // assertion reports.
    std::ifstream page(ZM_MAN_PAGE);
    std::vector<std::pair<std::string, std::string>> entries;
    bool in_modes = false, tag_next = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH ")) {
            // Each section heading sets the flag anew, so the next .SH after MODES ends the
            // collecting.
            in_modes = line == ".SH MODES";
            continue;
        }
        if (!in_modes) continue;
        // The .TP line itself is dropped; the line after it is the tag, and what follows is text
        // up to the next .TP.
        if (line.starts_with(".TP")) {
            tag_next = true;
        } else if (tag_next) {
            // The tag loses its macro and font changes here, because it is compared with mode.name
            // for equality.
            entries.emplace_back(plain_roff(line), "");
            tag_next = false;
        } else if (!entries.empty()) {
            // The blank keeps the last word of a line apart from the first of the next. Joined
            // directly, an option at a line's end would look like the start of a longer one. Lines
            // before the first tag belong to no entry and are skipped.
            entries.back().second += plain_roff(line) + " ";
        }
    }
    return entries;
}

// The manual's MODES section has an entry for each mode of the table, which
// names the options that choose it and those its rules require or refuse.
TEST(ModeTable, TheManualDescribesEachModeWithTheOptionsItsRulesName) {
    const std::vector<std::pair<std::string, std::string>> entries = manual_modes();
    ASSERT_FALSE(entries.empty()) << "no MODES section in " << ZM_MAN_PAGE;
    for (const Mode& mode : modes()) {
        SCOPED_TRACE(mode.name);
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == mode.name; });
        // Has to be an ASSERT: the entry is dereferenced right after, and end() must not be.
        ASSERT_NE(entry, entries.end()) << "no entry tagged " << mode.name;
        // The tag is searched too, so an option named only there counts as described.
        const std::string text = entry->first + " " + entry->second;
        OptionSet named;
        for (const Rule& rule : mode.rules) named.add(rule.option);
        // A mode can have several rows, so the options that ask for it are gathered from all of
        // them.
        for (const ModeChoice& choice : mode_choices())
            if (choice.mode == mode.kind) named = named | choice.asked_by;
        for (std::size_t i = 0; i < OPTION_COUNT; ++i) {
            const Option option = static_cast<Option>(i);
            if (!named.has(option)) continue;
            // A whole option: not the start of a longer one.
            const std::string spelled = option_name(option);
            bool found = false;
            // Goes on past longer options until a whole one turns up: in "--sockets or --socket 7"
            // the first hit is followed by an s and rejected, the second by a blank and accepted.
            for (std::size_t at = text.find(spelled); at != std::string::npos && !found;
                 at = text.find(spelled, at + 1)) {
                const std::size_t end = at + spelled.size();
                // The cast is needed because isalnum is undefined for a negative char, which a
                // byte above 127 can be. An option at the very end of the text counts as whole.
                const bool longer =
                    end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
                found = !longer;
            }
            EXPECT_TRUE(found) << spelled << " in\n" << text;
        }
    }
}

}  // namespace
}  // namespace zm
