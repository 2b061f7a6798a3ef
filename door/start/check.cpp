// --check: the plan of a start, and what a start finds in the files it
// opens, printed for the sysop in an 80-column terminal.
#include "check.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "board/boards.h"
#include "board/write_back.h"
#include "bulletins/bulletins.h"
#include "game/game.h"
#include "host/host_services.h"
#include "play/door_host.h"
#include "play/ini_file.h"
#include "play/screen_files.h"
#include "play/settings_notes.h"
#include "records/files.h"
#include "service/allow_list.h"
#include "service/login.h"
#include "service/node_pool.h"
#include "store/accounts.h"
#include "store/caller_lock.h"
#include "store/user_store.h"
#include "terminal/cp437.h"

namespace zm {

namespace {

constexpr std::size_t WIDTH = 79;  // the last column stays free: no terminal wraps early
// put_row starts a row with two blanks, so a value begins at column 15 (2 + 13) and its source at
// column 39 (2 + 13 + 24), which leaves 40 of the 79 columns for the source before it wraps.
constexpr std::size_t LABEL = 13;  // a caller field's name
constexpr std::size_t VALUE = 24;  // ... and its value, before where it came from

// The screen files the game asks for, and when.
struct ScreenUse {
    const char* name;
    const char* when;
};
// The report lists them in this order. A name is searched for exactly as spelled here; screens()
// raises it to upper case just for the printed line.
constexpr ScreenUse SCREENS[] = {
    {SCREEN_GAME, "the game screen"},
    {SCREEN_PRICES, "the prices, on L"},
    {SCREEN_HELP, "the help, on H"},
    {SCREEN_TOP_SCORE, "when the bank breaks"},
};

// Collects the whole report in memory; Check::run writes it out in one go at the end, after the
// last section has been added.
class Report {
public:
    // text from column indent, its further lines from column hang, cut at
    // blanks to fit WIDTH (a word longer than a line stands alone).
    void put(std::string_view text, std::size_t indent = 0, std::size_t hang = 2) {
        // Words are split at single blanks, so two blanks in a row yield an empty word that puts
        // its blank back. That keeps the padding of the table rows: "  node" gives "", "" and
        // "node" and comes out as "  node" again.
        std::string line(indent, ' ');
        bool empty = true;  // nothing but the indent yet
        while (!text.empty()) {
            const std::size_t end = text.find(' ');
            const std::string_view word = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            // The 1 is the blank before the word. A line of 70 characters takes a word of 8 (70 +
            // 1 + 8 = 79), while a word of 9 starts a new line.
            if (!empty && line.size() + 1 + word.size() > WIDTH) {
                out_ += line + "\n";
                line.assign(hang, ' ');
                // The new line holds just its hang, so the word that follows must get no blank in
                // front and must not be tested for length: a word too long for a line would
                // otherwise push out an extra line holding nothing but blanks.
                empty = true;
            }
            if (!empty) line += ' ';
            line += word;
            empty = false;
        }
        // Runs for empty text too, which therefore adds a line holding just the indent.
        out_ += line + "\n";
    }
    void blank() { out_ += "\n"; }
    // The last line as it is, never cut: the reason is read from it.
    void last(const std::string& text) { out_ += text + "\n"; }
    const std::string& text() const { return out_; }

private:
    std::string out_;
};

// Fills text up to width with blanks. Text that already fills the width is not cut: it gets one
// blank, so it stays apart from what follows, and the rest of the row moves right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.resize(width, ' ');
    else text += ' ';
    return text;
}

// A caller field: its value, where it came from and what was done to it.
struct FieldRow {
    const char* label;
    std::string value;    // "-" when there is none
    std::string from;     // "line 7", "--minutes", "the default"
    std::string correction;
    std::string override_note;
};

void put_row(Report& report, const FieldRow& row) {
    // The hang of 15 puts the further lines of a long row under the value. The two notes below
    // start at the same column, with their own further lines two columns deeper.
    report.put("  " + padded(row.label, LABEL) + padded(row.value, VALUE) + row.from, 0, 2 + LABEL);
    if (!row.correction.empty()) report.put(row.correction, 2 + LABEL, 2 + LABEL + 2);
    if (!row.override_note.empty()) report.put(row.override_note, 2 + LABEL, 2 + LABEL + 2);
}

// Builds the report section by section and keeps the two findings that decide its last line: stop_
// for a start that fails, held_by_ for one that works but finds the caller, the nodes or the login
// slots busy. It holds references to the plan, the command line and the probe, so these must
// outlive it.
class Check {
public:
    // stop_ begins with the plan's own reason, if it has one, and as stop() doesn't replace a
    // reason, what the sections find later cannot hide it.
    Check(const StartPlan& plan, const CommandLine& line, const StartProbe& probe)
        : plan_(plan), line_(line), probe_(probe), stop_(plan.stop() ? plan.stop()->reason : std::string()) {}

    // The sections run before the verdict because user_store(), caller_lock(), the node pool and
    // the login slots can still set stop_ or held_by_. Their order also decides which reason is
    // reported: the first one for stop_, the last one for held_by_.
    int run(std::FILE* out) {
        report_.put("What the door would do with these options (--check: nothing is written)");
        report_.blank();
        config_file();
        drop_file();
        caller();
        connection();
        system_dir();
        settings();
        screens();
        user_store();
        caller_lock();
        // The node pool is looked up inside the system directory, so it is skipped when that
        // directory has a problem. This comes after caller_lock() on purpose of precedence: a full
        // pool replaces the message about the caller's own game, and full login slots replace
        // both.
        if (line_.nodes && plan_.problem(Step::system_dir).empty()) {
            const NodePoolLook pool = look_at_node_pool(plan_.config.system_dir, *line_.nodes);
            report_.put(pool.text);
            if (pool.outcome == NodeLease::Outcome::failed) stop(pool.error);
            if (pool.outcome == NodeLease::Outcome::all_busy) held_by_ = all_nodes_busy(*line_.nodes);
            // Login slots matter just where the caller is still unknown when he connects, by login
            // or by rlogin.
            if (plan_.login || plan_.connection.rlogin) login_slots(*line_.nodes);
        }
        write_back();
        bulletins();
        // A stop outranks a busy door. held_by_ is a clause without a full stop, which is added
        // here, while a stop reason is printed exactly as it was given.
        if (!stop_.empty()) report_.last("The door would stop: " + stop_);
        else if (!held_by_.empty()) report_.last("The door would not play now: " + held_by_ + ".");
        else report_.last("The door would play.");
        std::fputs(report_.text().c_str(), out);
        std::fflush(out);
        // A busy door still returns 0: the options are good and a later start could play. Just a
        // reason to stop gives 2.
        return stop_.empty() ? 0 : 2;
    }

private:
    // A stop found only by opening a file, after the plan's own.
    void stop(const std::string& reason) {
        // The first reason stays. With a broken user store and a failed caller lock, the last line
        // names the store, as run() looks at it first; the lock's error still stands in its own
        // section.
        if (stop_.empty()) stop_ = reason;
    }

    // The game's code page 437 text for the sysop's terminal.
    std::string shown(const std::string& text) const {
        // Without a UTF-8 locale the code page 437 bytes go out unchanged.
        return probe_.utf8_locale ? cp437_to_utf8(text) : text;
    }

    // The config file read, each option it gave and whether the command
    // line's wins; and a command line cut short.
    void config_file() {
        // There are three cases: a file that could not be read, no file at all, and a file that
        // was read. A file that was read may still have a problem, which is printed after the
        // options taken from it.
        const ConfigFile& config = line_.config;
        if (!config.read && !config.problem.empty()) {
            report_.put("Config file: " + config.problem);
        } else if (!config.read) {
            report_.put(config.path.empty() ? std::string("Config file: none ($ZEPHYRMANDOLIN_CONFIG is empty)")
                                            : "Config file: none (" + config.path + " is not there)");
        } else {
            report_.put("Config file: " + config.path + (config.named ? " (--config)" : " (the default)"));
            for (const ConfigSetting& setting : config.settings) {
                const char* spelled = option_name(setting.option);
                // An option the command line also gives is still listed, with a note that the
                // command line wins, so a line in the file that has no effect can be seen. An
                // option without a value gets no blank after its name.
                report_.put("line " + std::to_string(setting.line) + ": " + spelled +
                                (setting.value.empty() ? "" : " " + setting.value) +
                                (config.overridden.has(setting.option)
                                     ? std::string(": the command line's ") + spelled + " wins"
                                     : std::string()),
                            2, 4);
            }
            if (!config.problem.empty()) report_.put(config.problem, 2, 4);
            else if (config.settings.empty()) report_.put("(no options in it)", 2, 4);
        }
        // The command line can carry the config file's problem as its own. The comparison keeps
        // the same words from being printed twice.
        if (!line_.problem.empty() && line_.problem != config.problem) report_.put("Command line: " + line_.problem);
    }

    // Tells apart three states that later sections test again: no drop file asked for, one asked
    // for but not usable (line_.dropfile set, plan_.drop empty), and one that was read. In the
    // second state the caller and the write-back are reported as not known.
    void drop_file() {
        if (!line_.dropfile) {
            report_.put("Drop file: none: local play, the caller from the command line and the defaults");
            return;
        }
        if (!plan_.drop) {
            report_.put("Drop file: " + plan_.problem(Step::drop_file));
            return;
        }
        report_.put("Drop file: " + plan_.dropfile_path + ", a " + drop_file_type_name(plan_.drop->type) + " file");
        if (!plan_.dropfile_how.empty()) report_.put(plan_.dropfile_how, 2, 4);
        // An unknown board that comes with a reason takes the second branch, so that its reason is
        // shown as well.
        const DropInfo& drop = *plan_.drop;
        if (drop.board == Board::unknown && drop.board_reason.empty())
            report_.put("Board: not known (nothing in the file or the environment names one); "
                        "the file is read as its type says");
        else
            report_.put(std::string("Board: ") + board_display_name(drop.board) + " (" + drop.board_reason + ")");
    }

    void caller() {
        const DoorConfig& config = plan_.config;
        const std::optional<DropInfo>& drop = plan_.drop;
        if (line_.dropfile && !drop) {
            report_.put("Caller: not known without the drop file");
            return;
        }
        report_.put(drop ? "Caller, as the drop file gives it:" : "Caller:");
        // This and correction() below read through drop, so they may be called just when there is
        // a drop file; the rows test drop before they use them. An empty result means that the
        // correction line explains the value instead.
        auto where = [&](DropField field) -> std::string {
            // A value the board writes without meaning it says so in its correction.
            const FieldOrigin& origin = drop->origin(field);
            return !origin.from.empty() ? origin.from : origin.correction.empty() ? "not in the file" : "";
        };
        auto correction = [&](DropField field) { return drop->origin(field).correction; };
        auto text_or_dash = [&](const std::string& text) { return text.empty() ? std::string("-") : shown(text); };
        // A value the command line sets: the row shows what the game gets.
        auto overridden = [&](FieldRow& row, bool given, const std::string& option, const std::string& value) {
            if (!given) return;
            if (drop) row.override_note = option + " overrides the file's " + row.value;
            row.value = value;
            row.from = option;
        };
        std::vector<FieldRow> rows;
        if (drop) {
            rows.push_back({"real name", text_or_dash(drop->real_name), where(DropField::real_name),
                            correction(DropField::real_name), {}});
            rows.push_back({"alias", text_or_dash(drop->alias), where(DropField::alias), correction(DropField::alias), {}});
        }
        // The "60 minutes" here, like the "1", "0" and "yes" of the rows below, is written out and
        // not read from plan_.config. If one of those defaults changes, its text has to change
        // here too.
        FieldRow time{"time left", drop ? std::to_string(drop->time_left_minutes) + " minutes" : "60 minutes",
                      drop ? where(DropField::time_left) : "the default", drop ? correction(DropField::time_left) : "",
                      {}};
        if (drop && !drop->time_unknown.empty())
            // No time of the file's to override: the default or --minutes.
            time = {"time left", std::to_string(config.minutes) + " minutes",
                    line_.minutes ? "--minutes" : "the default", correction(DropField::time_left), {}};
        else
            overridden(time, line_.minutes.has_value(), "--minutes", std::to_string(config.minutes) + " minutes");
        // This replaces whatever the steps above put into the row, so it has to come after them. A
        // --minutes that was given is mentioned in the correction line instead of being dropped
        // silently.
        if (plan_.login) {
            // The account's day gives the time, whatever --minutes says.
            time = {"time left", "the account's",
                    minutes_a_day() + (line_.daily_minutes ? " (--daily-minutes)" : " (the default)"),
                    line_.minutes ? "--minutes is not used: the account gives the time" : "", {}};
        }
        rows.push_back(time);
        FieldRow node{"node", drop ? std::to_string(drop->node) : "1", drop ? where(DropField::node) : "the default",
                      drop ? correction(DropField::node) : "", {}};
        overridden(node, line_.node.has_value(), "--node", std::to_string(config.node));
        rows.push_back(node);
        FieldRow speed{"speed", drop ? std::to_string(drop->baud) : "0", drop ? where(DropField::baud) : "the default",
                       drop ? correction(DropField::baud) : "", {}};
        overridden(speed, line_.baud.has_value(), "--baud", std::to_string(config.baud));
        rows.push_back(speed);
        FieldRow ansi{"ANSI", drop ? (drop->ansi ? "yes" : "no") : "yes", drop ? where(DropField::ansi) : "the default",
                      drop ? correction(DropField::ansi) : "", {}};
        // --ascii can just turn ANSI off, so the value is a fixed "no".
        overridden(ansi, line_.ascii, "--ascii", "no");
        rows.push_back(ansi);
        if (drop)
            rows.push_back({"screen rows", drop->screen_rows > 0 ? std::to_string(drop->screen_rows) : "-",
                            where(DropField::screen_rows), correction(DropField::screen_rows), {}});
        FieldRow board{"board name", drop ? text_or_dash(drop->board_name) : shown(config.board_name),
                       drop ? where(DropField::board_name) : "the default", drop ? correction(DropField::board_name) : "",
                       {}};
        overridden(board, line_.board.has_value(), "--board", shown(config.board_name));
        rows.push_back(board);
        // Without a drop file these two rows are left out; a socket given by option then shows up
        // in the Connection line.
        if (drop) {
            // Whether the file gave a handle is read from the field's origin and not from the
            // number, so a number the file did not supply is shown as "-".
            FieldRow socket{"socket", drop->origin(DropField::socket_handle).from.empty()
                                          ? "-"
                                          : std::to_string(drop->socket_handle),
                            where(DropField::socket_handle), correction(DropField::socket_handle), {}};
            // The value is worked out before overridden() looks at its given flag, so the option
            // must be tested here as well: reading an empty optional would be undefined behaviour.
            overridden(socket, line_.socket_fd.has_value(), "--socket",
                       line_.socket_fd ? std::to_string(*line_.socket_fd) : "");
            rows.push_back(socket);
            rows.push_back({"minute bank", drop->bank_minutes ? std::to_string(*drop->bank_minutes) + " minutes" : "-",
                            where(DropField::bank_minutes), correction(DropField::bank_minutes), {}});
        }
        for (const FieldRow& row : rows) put_row(report_, row);

        std::vector<std::string> notes;
        if (drop) notes = drop->notes;
        // "Door : " is seven characters long. The note has to start with it: substr would cut into
        // other text, and throws std::out_of_range for a note shorter than seven.
        if (!plan_.connection.note.empty() && !plan_.no_connection)
            notes.push_back(plan_.connection.note.substr(7));  // without "Door : "
        if (!notes.empty()) {
            report_.put("Noted in SYSTEM.LOG at the start:", 2, 4);
            for (const std::string& note : notes) report_.put(note, 4, 6);
        }
        // The name comes with the login or the handshake, so there is none to show yet. With
        // --user it is known now and is printed below.
        if ((plan_.connection.rlogin || plan_.login) && !line_.user) {
            report_.put("Name in the game: the caller's, from " + plan_.name_reason);
            return;
        }
        // The full name is compared with the result to learn whether it was cut, as shown_name
        // itself does not say so.
        const std::string name = shown_name(config.user_name);
        report_.put("Name in the game: " + shown(name) + " (" + plan_.name_reason +
                    (name != config.user_name ? ", cut to 35 characters" : "") + ")");
    }

    // A caller known only by his login or handshake: the slot he holds
    // until then, and how many there are.
    void login_slots(int nodes) {
        // With 4 nodes and no --max-logins there are 8 slots, numbered 1 to 8.
        const int slots = line_.max_logins.value_or(2 * nodes);
        report_.put("Login slots: " + plan_.config.system_dir + LOGIN_LOCK_DIR + ", 1 to " + std::to_string(slots) +
                    (line_.max_logins ? " (--max-logins)" : " (twice the nodes)") + ": the connection holds one " +
                    (plan_.login ? "during the login" : "during the rlogin handshake") +
                    " and takes its node once the caller is known; a caller beyond them is told the door is busy");
        // Taken before the node: a caller finds them full first.
        const NodePoolLook look = look_at_login_slots(plan_.config.system_dir, slots);
        report_.put(look.text);
        if (look.outcome == NodeLease::Outcome::failed) stop(look.error);
        // Replaces what the caller lock or the node pool put into held_by_, so the last line names
        // the obstacle a caller would meet first.
        if (look.outcome == NodeLease::Outcome::all_busy) held_by_ = logins_full(slots);
    }

    // A service without a board: the protocol its mode's way speaks, and for
    // rlogin the peers it serves and whether this one is among them.
    void protocol() {
        const CallerConnection& choice = plan_.connection;
        // problem(Step::connection) also holds the reason when the plan has no connection at all,
        // as connection() prints it. So its text counts as a failure here just when no_connection
        // is not set.
        const bool no_socket = !plan_.problem(Step::connection).empty() && !plan_.no_connection;
        if (no_socket) {
            report_.put("Protocol: " + plan_.problem(Step::connection));
            // The list is read all the same: its sysop learns what is wrong
            // with it before a peer calls.
            if (plan_.choice->way == Way::rlogin) peers_served(false);
            return;
        }
        // Leaving the switch by break means rlogin; the other ways return after their own line, or
        // without one when no socket protocol is spoken.
        switch (plan_.choice->way) {
            case Way::none:
            case Way::stdio: return;
            case Way::board:
                // A board's socket: the door's own telnet, or the board's relay.
                if (choice.socket_fd < 0) return;
                report_.put(choice.relayed ? "Protocol: plain bytes both ways, no telnet: the board relays the socket"
                                           : "Protocol: telnet: the door offers echo, no go-ahead and binary, and "
                                             "asks the window size");
                return;
            case Way::telnet:
                report_.put("Protocol: telnet (" + choice.reason +
                            "): the door offers echo, no go-ahead and binary, and asks the window size and the "
                            "terminal type");
                return;
            case Way::rlogin: break;
        }
        report_.put("Protocol: rlogin (--rlogin): the handshake names the caller; only the peers in --allow are "
                    "served, each refusal a line in SYSTEM.LOG");
        peers_served(true);
    }

    // The peers rlogin serves, or what is wrong with the list; with
    // this_peer, whether the caller's socket's peer is among them.
    void peers_served(bool this_peer) {
        // Called with this_peer false when there is no usable socket: the list is still printed,
        // but getpeername is not tried.
        const CallerConnection& choice = plan_.connection;
        if (!plan_.allow) {
            report_.put("Peers served: " + plan_.problem(Step::allow), 2, 4);
            return;
        }
        std::string peers;
        // Joins the entries with ", ", the separator going before each one but the first. An empty
        // list stays an empty string and is printed as "none".
        for (const AllowEntry& entry : plan_.allow->entries) peers += (peers.empty() ? "" : ", ") + entry.text;
        report_.put("Peers served: " + (peers.empty() ? std::string("none") : peers), 2, 4);
        if (!this_peer) return;
        // sockaddr_storage is large enough for an address of any family. length goes in as the
        // room there is and comes back as the size of the address. If the socket has no peer, the
        // list stands without a line about this one.
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(choice.socket_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return;
        // A null entry means that no line of the list covers the peer. An entry may also name a
        // board, which is then added to the answer.
        const AllowEntry* entry = allowed_peer(*plan_.allow, peer);
        report_.put("This peer, " + peer_text(peer) +
                        (!entry ? std::string(", would be refused")
                                : ", would be served" + (entry->board.empty() ? std::string()
                                                                              : " as board " + shown(entry->board))),
                    2, 4);
    }

    // Shared by the time row of caller() and by login(), so both give the account's time in the
    // same words: "1 minute a day", "60 minutes a day".
    std::string minutes_a_day() const {
        return std::to_string(plan_.daily_minutes) + (plan_.daily_minutes == 1 ? " minute" : " minutes") + " a day";
    }

    // A player without a board: where his account is, and his time.
    void login() {
        // A problem with the login is reported even if plan_.login is not set. Without a problem
        // and without a login the section prints nothing.
        if (!plan_.problem(Step::login).empty()) {
            report_.put("Login: " + plan_.problem(Step::login));
            return;
        }
        if (!plan_.login) return;
        report_.put("Login: the caller logs in to his account (" + plan_.login_reason + "), or makes one at his first "
                    "login: the accounts are in " + plan_.config.system_dir + USER_STORE_NAME +
                    ", their passwords only as Argon2id hashes; each account gets " + minutes_a_day() +
                    ", given at its first login of the day");
        // The limits come from the constants, so the text follows them when they change; just the
        // "1, 2, 4 ..." is written out. The divisions by 60 drop a remainder: 90 seconds would be
        // shown as 1 minute, so the periods should stay whole minutes.
        report_.put("Failed logins wait 1, 2, 4 ... seconds (at most " + std::to_string(MOST_LOGIN_DELAY) +
                        "), the connection ends after " + std::to_string(LOGIN_TRIES_PER_CONNECTION) + ", and " +
                        std::to_string(LOGIN_FAILURES_TO_LOCK) + " in " +
                        std::to_string(LOGIN_FAILURE_WINDOW_SECONDS / 60) +
                        " minutes for one name or from one address lock its logins for " +
                        std::to_string(LOGIN_LOCK_SECONDS / 60) + " minutes, each lock a line in SYSTEM.LOG",
                    2, 4);
        report_.put("Login timeout: " + std::to_string(plan_.login_timeout) + " seconds for the whole login" +
                        (line_.login_timeout ? " (--login-timeout)" : " (the default)") + ", and " +
                        std::to_string(plan_.login_idle_seconds) +
                        " seconds without a key end it; the door's own delays count toward neither",
                    2, 4);
        report_.put(plan_.sign_up ? "Sign-up: an unknown name may make an account, at most " +
                                        std::to_string(SIGN_UPS_PER_ADDRESS) + " from one address in " +
                                        std::to_string(SIGN_UP_WINDOW_SECONDS / 60) + " minutes"
                                  : std::string("Sign-up: off (--no-sign-up): an unknown name is a failed login"),
                    2, 4);
    }

    void connection() {
        // A socket given on the command line makes the connection known even when the drop file
        // could not be read, which is why the first test also looks at line_.socket_fd.
        const CallerConnection& choice = plan_.connection;
        if (line_.dropfile && !plan_.drop && !line_.socket_fd)
            report_.put("Connection: not known without the drop file");
        else if (plan_.no_connection)
            report_.put("Connection: none (" + plan_.problem(Step::connection) + ")");
        else
            report_.put((choice.socket_fd >= 0 ? "Connection: the socket " + std::to_string(choice.socket_fd)
                                           : std::string("Connection: standard input and output")) +
                    " (" + choice.reason + ")");
        protocol();
        login();
        // The order of the tests matters: if the terminal type or the terminal's answer decides,
        // the value in config.charset is not final and must not be shown as the choice.
        report_.put(std::string("Character set: ") +
                    (plan_.charset_from_terminal ? "by the terminal type"
                     : plan_.config.ask_charset  ? "by the terminal's answer"
                     : plan_.config.charset == Charset::Cp437 ? "cp437"
                                                              : "utf8") +
                    " (" + plan_.charset_reason + ")");
        // 0 stands for no timeout, not for an immediate one.
        report_.put("Idle timeout: " +
                    (plan_.config.idle_timeout_seconds == 0
                         ? std::string("none")
                         : std::to_string(plan_.config.idle_timeout_seconds) + " seconds without a key"));
        if (!plan_.problem(Step::reel_clock).empty())
            report_.put("Reel clock: " + plan_.problem(Step::reel_clock));
        else
            report_.put(plan_.config.reel_clock == ReelClockKind::Keyed
                            ? "Reel clock: keyed, with random bytes from the system"
                            : "Reel clock: the wall clock (--reel-clock wall)");
    }

    void system_dir() {
        // The same problem text is tested again by run(), user_store() and caller_lock(), which
        // then look at nothing inside the directory.
        const std::string& dir = plan_.config.system_dir;
        if (!plan_.problem(Step::system_dir).empty())
            report_.put("System directory: " + plan_.problem(Step::system_dir));
        else if (plan_.system_dir_exists)
            report_.put("System directory: " + dir + ", there and writable");
        else
            report_.put("System directory: " + dir + ", not there yet: a real start makes it");
    }

    void settings() {
        const std::string path = settings_file(plan_, probe_.getenv);
        const std::string starter = plan_.config.system_dir + SETTINGS_FILE_NAME;
        // rfind with position 0 tests just the start of path, so this asks whether path begins
        // with the system directory. A path that does not is taken to come from $HZW.
        const bool from_hzw = path.rfind(plan_.config.system_dir, 0) != 0;
        if (plan_.starter_settings_due && !from_hzw) {
            report_.put("Settings file: " + starter + ", not there yet: a real start writes the starter file");
            return;
        }
        std::string why;
        std::optional<std::vector<IniLine>> lines;
        struct stat st {};
        // Just ENOENT is called "no such file". After any other error the reader is tried and puts
        // its own reason into why. lstat does not follow links, so a link to a missing file counts
        // as present and goes to the reader too.
        if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) lines = read_ini_file_lines(path, &why);
        else why = "no such file";
        if (!lines) {
            // The words the door host puts into SYSTEM.LOG.
            report_.put("Settings file: cannot read the settings file " + shown_outside_text(path, false) + " (" + why +
                        "): MAXTURN is 0, nobody can play");
        } else {
            report_.put("Settings file: " + path);
            std::vector<std::string> notes = settings_notes(path, *lines);
            // If the path has no slash, rfind gives npos, and npos + 1 is 0, so the whole path is
            // the name.
            const std::string name = shown_outside_text(path.substr(path.rfind('/') + 1), false);
            for (const IniLine& ini : *lines) {
                report_.put("line " + std::to_string(ini.number) + ": " + shown_outside_text(ini.text, false), 2, 4);
                const std::string prefix = name + " line " + std::to_string(ini.number) + ": ";
                for (auto note = notes.begin(); note != notes.end();) {
                    if (note->starts_with(prefix)) {
                        report_.put(note->substr(prefix.size()), 4, 6);
                        // Notes printed under their line are removed, and what is left afterwards
                        // belongs to no single line and is printed at the end. erase returns the
                        // next note, so the iterator moves on just in the other branch.
                        note = notes.erase(note);
                    } else {
                        ++note;
                    }
                }
            }
            for (const std::string& note : notes) report_.put(note, 2, 4);
            if (notes.empty() && lines->empty()) report_.put("(no settings in it)", 2, 4);
        }
        if (from_hzw && plan_.starter_settings_due)
            report_.put("$HZW names the settings file; a real start still writes the starter file " + starter, 2, 4);
    }

    void screens() {
        report_.put("Screen files:");
        for (const ScreenUse& use : SCREENS) {
            // The file is really loaded, so its notes are those for the file as it is now. A
            // screen with notes gets no path in its row, as the notes below speak for it.
            const LoadedScreen screen = load_screen(plan_.config.screen_dirs, use.name);
            std::string where;
            if (!screen.found) where = "none found";
            else if (screen.notes.empty()) where = find_screen_file(plan_.config.screen_dirs, use.name);
            // Named as the files are: upper case.
            std::string name = use.name;
            // Changes a to z by hand, so the result does not depend on the locale.
            for (char& c : name)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // The last column starts at 34: two blanks, 10 for the name and 22 for the use.
            report_.put("  " + padded(name, 10) + padded(use.when, 22) + where, 0, 4);
            for (const std::string& note : screen.notes) report_.put(note, 4, 6);
        }
    }

    void user_store() {
        const std::string path = plan_.config.system_dir + USER_STORE_NAME;
        if (!plan_.problem(Step::system_dir).empty()) {
            report_.put("User store: not looked at, as the system directory cannot be used");
            return;
        }
        if (!plan_.system_dir_exists) {
            report_.put("User store: " + path + ", not there yet: the first game makes it");
            return;
        }
        const UserStore store(path);
        // last_error() is read after this call, as it tells why the check ended as it did. Of the
        // results, just broken stops the door; a locked or unchecked store leaves the verdict
        // alone.
        switch (store.check_without_writing()) {
            case UserStore::Look::missing:
                report_.put("User store: " + path + ", not there yet: the first game makes it");
                break;
            case UserStore::Look::whole:
                report_.put("User store: " + path + ", passes its check");
                break;
            case UserStore::Look::locked:
                report_.put("User store: " + path + ", not checked: " + store.last_error() +
                            "; a real start plays and tries each deposit when it is made");
                break;
            case UserStore::Look::not_checked:
                report_.put("User store: " + path + ", not checked without writing (" + store.last_error() +
                            "); a real start opens it for writing and checks it then");
                break;
            case UserStore::Look::broken: {
                // The door host's words.
                const std::string why = "the user store " + path + " cannot be used (" + store.last_error() +
                                        "): the door stops and leaves it as it is";
                report_.put("User store: " + why);
                // The same words go into the section and into the last line, so the two cannot
                // differ.
                stop(why);
                break;
            }
        }
    }

    void caller_lock() {
        if (!plan_.problem(Step::system_dir).empty()) {
            report_.put("Caller lock: not looked at, as the system directory cannot be used");
            return;
        }
        if (line_.dropfile && !plan_.drop) {
            report_.put("Caller lock: not looked at, as the caller is not known");
            return;
        }
        // With --user the name is known before the handshake, so the lock can be looked at below
        // as for any other caller.
        if (plan_.connection.rlogin && !line_.user) {
            report_.put("Caller lock: taken at the start for the caller the rlogin handshake names");
            return;
        }
        if (plan_.login) {
            report_.put("Caller lock: taken after the login for the account the caller logs in to");
            return;
        }
        // The lock is looked up by the name as the game shows it, cut if it is too long, and not
        // by the raw user_name.
        const std::string name = shown_name(plan_.config.user_name);
        const CallerLockLook look = look_at_caller_lock(plan_.config.system_dir, name);
        switch (look.outcome) {
            case CallerLockLook::Outcome::will_be_made:
                report_.put("Caller lock: " + look.path + ", made at the start");
                break;
            case CallerLockLook::Outcome::free:
                report_.put("Caller lock: " + look.path + ", free");
                break;
            case CallerLockLook::Outcome::held_elsewhere:
                // Set first because the line below quotes it. It has no full stop, as run() adds
                // one; the node pool and the login slots may still replace it.
                held_by_ = shown(name) + " is playing on node " + std::to_string(look.holder_node);
                report_.put("Caller lock: " + look.path + ", held: " + held_by_ +
                            " now, and a real start would say so and end");
                break;
            case CallerLockLook::Outcome::failed:
                report_.put("Caller lock: " + look.error);
                stop(look.error);
                break;
        }
    }

    // Where the score bulletins go. A directory the door cannot write in
    // stops nothing: a game would log it and play on.
    void bulletins() {
        const std::string& dir = plan_.config.bulletin_dir;
        if (dir.empty()) {
            report_.put("Bulletins: none (no --bulletin-dir)");
            return;
        }
        const std::string folder = with_slash(dir);
        report_.put(std::string("Bulletins: ") + BULLETIN_ANSI_NAME + ", " + BULLETIN_TEXT_NAME + " and " +
                        BULLETIN_PAGE_NAME + " in " + shown(folder) + ", at each game end",
                    0, 2);
        // With an error_code is_directory does not throw: a path that cannot be examined gives
        // false and is reported like a missing directory.
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) {
            // may_add_entries gives 0 when entries can be added and otherwise an errno value,
            // which strerror puts into words.
            report_.put("No such directory: a game would log that it cannot write them, and play on", 2, 4);
        } else if (const int why = may_add_entries(folder); why != 0) {
            report_.put(std::string("Cannot write there (") + std::strerror(why) +
                            "): a game would log it, and play on",
                        2, 4);
        }
    }

    void write_back() {
        const WriteBackPlan& plan = plan_.config.write_back;
        if (line_.dropfile && !plan_.drop) {
            report_.put("Write-back: not known without the drop file");
            return;
        }
        // Tested before the kind, as a plan that is switched off may still carry one.
        if (plan.disabled) {
            report_.put("Write-back: off (--no-write-back)");
        } else if (plan.kind == WriteBackKind::account_time) {
            // No board reads anything back: the door keeps the time itself,
            // in the user store looked at above.
            report_.put("Write-back: none for a board; " + plan.fields + " in " + plan.path);
            report_.put("Why: " + shown(plan.reason), 2, 4);
        } else if (plan.kind == WriteBackKind::none) {
            report_.put("Write-back: none");
            report_.put("Results stay in the door's own records on this board (play log, user store).", 2, 4);
            if (!plan.reason.empty()) report_.put("Why: " + shown(plan.reason), 2, 4);
        } else {
            const std::string dir = directory_of(plan.path);
            // Works for a path without a slash too: npos + 1 is 0, which keeps the whole path.
            const std::string name = plan.path.substr(plan.path.rfind('/') + 1);
            report_.put("Write-back: " + name + " in " + dir);
            report_.put("Written: " + plan.fields, 2, 4);
            report_.put("Why: " + shown(plan.reason), 2, 4);
            if (!plan.board_setting.empty())
                report_.put("In the board: " + plan.board_setting + ", or it reads none of it", 2, 4);
            if (plan.uses_bank())
                report_.put(plan.bank_minutes ? "Minute bank: " + std::to_string(*plan.bank_minutes) + " minutes (" +
                                                    plan.bank_from + ")"
                                              : std::string("Minute bank: unknown: counted as 0, so a loss beyond it "
                                                            "is kept as debt; give --bank-minutes"),
                            2, 4);
            writable(plan, name, dir);
        }
        // Runs for each kind of write-back, also when it is off, because ending the call does not
        // depend on a result being written.
        forfeit(plan);
    }

    // What would keep the file from being written, found now rather than
    // after a caller's game.
    void writable(const WriteBackPlan& plan, const std::string& name, const std::string& dir) {
        // Just the first problem found is reported, from the target itself to its directory to
        // reading it. The directory matters because the file is replaced, which needs a new entry
        // there. A moduser_dat file is not tested for reading. AT_EACCESS asks for the effective
        // user, under whose rights the file would be opened.
        std::string problem;
        if (const std::string kind = irregular_file_kind(plan.path); !kind.empty())
            problem = plan.path + " " + kind;
        else if (const int why = may_add_entries(dir); why != 0)
            problem = "this account cannot write in " + dir + " (" + std::strerror(why) + ")";
        else if (plan.kind != WriteBackKind::moduser_dat &&
                 ::faccessat(AT_FDCWD, plan.path.c_str(), R_OK, AT_EACCESS) != 0)
            // The board's file is read before it is replaced.
            problem = "this account cannot read " + plan.path + " (" + std::strerror(errno) + ")";
        // A warning and no stop: the game can be played without its result reaching the board, so
        // the verdict and the exit code stay as they are.
        if (!problem.empty())
            report_.put("Warning: " + problem + ", so " + name +
                            " would not be written and the result would not reach the board",
                        2, 4);
    }

    // A forfeit ends the call: the connection shut down where it is a
    // socket, and the board asked where it reads a hang-up file.
    void forfeit(const WriteBackPlan& plan) {
        // Collects the ways to end the call: a socket and a hang-up file can both apply and are
        // joined by "and". EXITINFO.BBS counts just if neither is there and write-back is on.
        std::string how;
        if (plan_.connection.socket_fd >= 0)
            how = "the socket " + std::to_string(plan_.connection.socket_fd) + " shut down";
        else if (probe_.is_socket && probe_.is_socket(0))
            how = "standard input, a socket, shut down";
        if (!plan.hangup_dir.empty())
            how += (how.empty() ? "" : " and ") + std::string(HANGUP_NAME) + " written in " + plan.hangup_dir +
                   " for the board (" + plan.hangup_reason + ")";
        if (how.empty() && plan.kind == WriteBackKind::exitinfo_time && !plan.disabled)
            how = "the board's EXITINFO.BBS written back with 0 minutes left";
        if (how.empty())
            report_.put("Forfeit: the board cannot be asked to drop the call (" + shown(plan.hangup_reason) +
                        "); the door ends");
        else
            report_.put("Forfeit: " + how);
        // Without a hang-up directory there is nothing more to check for write access.
        if (plan.hangup_dir.empty()) return;
        if (const int why = may_add_entries(plan.hangup_dir); why != 0)
            report_.put("Warning: this account cannot write in " + plan.hangup_dir + " (" + std::strerror(why) +
                            "), so the board would not be asked to drop the call",
                        2, 4);
    }

    const StartPlan& plan_;
    const CommandLine& line_;
    const StartProbe& probe_;
    // Empty as long as nothing would stop the door; run() takes both the last line and the exit
    // code from it.
    std::string stop_;
    std::string held_by_;  // the caller's game on another node, when the lock says so
    Report report_;
};

}  // namespace

// The Check lives just for this call, so its references to the arguments stay valid. The result is
// 0 when nothing would stop the door and 2 when something would.
int print_check(const StartPlan& plan, const CommandLine& line, const StartProbe& probe, std::FILE* out) {
    return Check(plan, line, probe).run(out);
}

}  // namespace zm
