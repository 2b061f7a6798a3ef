// The door's start-up: run_door does the mode the command line chooses
// (door/modes.h), and for a start takes the plan (start_plan.h) to the game
// in steps: the plan acted on, a node taken with the records it keeps (a
// login slot instead while the caller is known only once his login or his
// rlogin handshake is done), the caller admitted on his connection, his
// login, the node for him, his lock, his game. Each step hands the start on
// (start.h) or gives the stop that ends it, which one path prints, logs and
// turns into the exit status (stops.cpp).
//
// Local play needs no set-up: the system directory and its starter settings
// file are made on the first run. Under a board the drop file says who the
// caller is; options on the command line override what it says. As a
// service on a TCP socket without a board, --user (or the account's login)
// names a telnet caller, and the handshake an rlogin caller from a peer in
// --allow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "check.h"
#include "start.h"
#include "start_plan.h"

#include "board/boards.h"
#include "board/dropfile.h"
#include "bulletins/bulletins.h"
#include "board/dropfile_raw.h"
#include "door/door.h"
#include "game/game.h"
#include "play/door_host.h"
#include "play/screen_files.h"
#include "records/files.h"
#include "records/records.h"
#include "service/allow_list.h"
#include "service/login.h"
#include "service/node_pool.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/caller_lock.h"
#include "store/system_log.h"
#include "terminal/cp437.h"
#include "terminal/plain_socket_connection.h"
#include "terminal/rlogin_connection.h"
#include "terminal/signals.h"
#include "terminal/stdio_connection.h"
#include "terminal/telnet_connection.h"

namespace zm {

namespace {

// The login's fields with their Enters, typed ahead whole.
constexpr std::size_t LOGIN_KEY_QUEUE_SIZE = LONGEST_ACCOUNT_NAME + 1 + LONGEST_PASSWORD + 1;

// Writes the starter settings file into the system directory unless one
// exists there in any letter case. A directory that HZW names is the
// sysop's: the door only reads there. Why it could not, or empty.
std::string write_starter_settings(const std::string& dir, std::string_view starter_settings) {
    if (!find_file_any_case(dir, SETTINGS_FILE_NAME).empty()) return {};
    const std::string path = dir + SETTINGS_FILE_NAME;
    std::string why;
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_EXCL, &why);
    if (fd < 0) {
        // Another node made it first.
        if (path_exists(path) && irregular_file_kind(path).empty()) return {};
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

// Long enough to read the one line before the game screen covers it.
constexpr int SMALL_SCREEN_PAUSE_SECONDS = 2;

// ---- A caller of the service over rlogin ----------------------------------------

// A peer sends its handshake at once; one that does not is no rlogin client.
constexpr int RLOGIN_HANDSHAKE_MS = 10000;

// The peer's address as the log names it.
std::string peer_address(int fd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "an unknown address";
    return peer_text(peer);
}

// The allow entry of the rlogin peer, and its address for the log.
const AllowEntry* rlogin_peer(const StartPlan& plan, std::string& address) {
    sockaddr_storage peer{};
    address = peer_address(plan.connection.socket_fd, peer);
    return plan.allow ? allowed_peer(*plan.allow, peer) : nullptr;
}

// Lets in an rlogin caller whose peer is in the allow list and whose
// handshake names him: his name (and the board's, from the entry) into the
// start's configuration. Otherwise the stop that turns him away.
std::optional<Stop> admit_rlogin_caller(Start& start, RloginConnection& rlogin) {
    std::string address;
    const AllowEntry* entry = rlogin_peer(start.plan, address);
    if (!entry) return stop_for(StopKind::peer_not_allowed, {address});
    std::string why;
    if (!rlogin.read_handshake(RLOGIN_HANDSHAKE_MS, &why)) return stop_for(StopKind::no_handshake, {address, why});
    const RloginHandshake& handshake = rlogin.handshake();
    DoorConfig& config = start.config;
    if (!start.line.user) {
        // Blanks around it trimmed, as a drop file's name is.
        const std::string_view user = trim_blanks(handshake.client_user);
        if (user.empty()) return stop_for(StopKind::no_client_user, {address});
        // '@' is where the door marks a caller's board: a peer must not
        // name another board's caller.
        if (user.find('@') != std::string_view::npos) return stop_for(StopKind::client_user_with_at, {address});
        config.user_name = rlogin_caller_name(user, entry->board);
    }
    if (!start.line.board && !entry->board.empty()) config.board_name = entry->board;
    return std::nullopt;
}

// The caller's connection as the plan found it; for rlogin only once the
// peer is let in. A service's character set then follows the terminal type.
std::optional<Stop> open_connection(Start& start) {
    const CallerConnection& found = start.plan.connection;
    if (found.socket_fd < 0) {
        auto stdio = std::make_unique<StdioConnection>();
        stdio->watch_for_hang_up(found.watch_fd);
        start.connection = std::move(stdio);
        return std::nullopt;
    }
    if (found.relayed) {
        start.connection = std::make_unique<PlainSocketConnection>(
            found.socket_fd, PlainSocketConnection::Options{.stop = door_signals::caught_flag()});
        return std::nullopt;
    }
    std::string terminal;
    if (found.rlogin) {
        auto rlogin = std::make_unique<RloginConnection>(
            found.socket_fd, RloginConnection::Options{.stop = door_signals::caught_flag()});
        RloginConnection& connection = *rlogin;
        start.connection = std::move(rlogin);
        if (std::optional<Stop> stop = admit_rlogin_caller(start, connection)) return stop;
        terminal = rlogin_terminal_type(connection.handshake());
    } else {
        TelnetConnection::Options options;
        options.stop = door_signals::caught_flag();
        options.ask_terminal_type = found.service;
        auto telnet = std::make_unique<TelnetConnection>(found.socket_fd, options);
        if (start.plan.charset_from_terminal) terminal = telnet->terminal_type();
        start.connection = std::move(telnet);
    }
    if (start.plan.charset_from_terminal) {
        start.config.charset = charset_for_terminal(terminal);
        // A type that names no character set (xterm, ansi) leaves it to the terminal.
        start.config.ask_charset = start.config.charset != Charset::Utf8;
    }
    return std::nullopt;
}

// ---- A player without a board: the login ----------------------------------------

// The login's side of the door host.
class HostLoginTerminal : public LoginTerminal {
public:
    HostLoginTerminal(DoorHost& host, bool utf8) : host_(host), utf8_(utf8) { host_.hold_typed_keys(LOGIN_KEY_QUEUE_SIZE); }
    ~HostLoginTerminal() override { host_.hold_typed_keys(0); }
    void write_text(std::string_view text) override { host_.write_text(text); }
    char next_key(std::int64_t until_ms) override { return host_.next_typed_key(until_ms); }
    void pause_seconds(int seconds) override {
        host_.pause_seconds(seconds);
        host_.restart_idle_count();
    }
    std::int64_t steady_ms() override { return host_.steady_ms(); }
    bool caller_gone() override { return host_.caller_gone(); }
    std::time_t now() override { return std::time(nullptr); }
    void log(std::string_view line) override { host_.write_system_log_text(0, line); }
    bool utf8_keys() const override { return utf8_; }

private:
    DoorHost& host_;
    bool utf8_;
};

// The address failed logins are counted by: the telnet caller's peer, the
// ssh client sshd names in $SSH_CONNECTION, else "local".
std::string login_address(const StartPlan& plan) {
    sockaddr_storage peer{};
    if (plan.connection.socket_fd >= 0) {
        socklen_t length = sizeof peer;
        if (::getpeername(plan.connection.socket_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
            return std::string(LOCAL_ADDRESS);
        return counted_address(peer);
    }
    // "CLIENT_ADDRESS CLIENT_PORT SERVER_ADDRESS SERVER_PORT"; only a real
    // address is taken, so that the variable cannot put text into the log.
    if (const char* ssh = std::getenv("SSH_CONNECTION")) {
        const std::string_view text(ssh);
        const std::string address(text.substr(0, text.find(' ')));
        sockaddr_in in{};
        sockaddr_in6 in6{};
        if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
            in.sin_family = AF_INET;
            std::memcpy(&peer, &in, sizeof in);
            return counted_address(peer);
        }
        if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
            in6.sin6_family = AF_INET6;
            std::memcpy(&peer, &in6, sizeof in6);
            return counted_address(peer);
        }
    }
    return std::string(LOCAL_ADDRESS);
}

// Today as the accounts count days: the local date.
std::string local_day(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return format_text("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// xinetd hands the connection on as standard error too: the sysop's lines
// go to SYSTEM.LOG and the engine's log, never onto the caller's screen or
// into his protocol.
void keep_stderr_off_the_caller(int socket_fd) {
    struct stat error {}, caller {};
    if (::fstat(STDERR_FILENO, &error) != 0 || ::fstat(socket_fd, &caller) != 0) return;
    if (error.st_dev != caller.st_dev || error.st_ino != caller.st_ino) return;
    if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

// ---- The steps of a start -------------------------------------------------------
//
// Each takes the start on from where the one before left it, or gives the
// stop it ends with.

// The plan's own stop, and a system directory to keep the records in.
std::optional<Stop> act_on_plan(Start& start) {
    const StartPlan& plan = start.plan;
    if (plan.connection.service) keep_stderr_off_the_caller(plan.connection.socket_fd);
    if (const std::optional<PlanStop> stop = plan.stop()) {
        if (stop->step != Step::allow) return stop_for(StopKind::cannot_start, {stop->reason});
        // Every rlogin peer is refused, and the log says who called.
        sockaddr_storage peer{};
        return stop_for(StopKind::no_peers_served, {peer_address(plan.connection.socket_fd, peer), stop->reason});
    }
    std::error_code error;
    std::filesystem::create_directories(start.config.system_dir, error);
    if (error) return stop_for(StopKind::cannot_create_system_dir, {start.config.system_dir, error.message()});
    // A peer rlogin does not serve is refused before it can hold a node
    // that a board's caller is waiting for.
    if (std::string address; plan.connection.rlogin && !rlogin_peer(plan, address))
        return stop_for(StopKind::peer_not_allowed, {address});
    return std::nullopt;
}

// A connection of a service's pool whose caller is known only once its
// rlogin handshake or its login is done: until then it holds a login slot,
// not a node, so that callers who never finish cannot keep the nodes from
// those who play.
bool caller_known_later(const Start& start) {
    return start.line.nodes && (start.plan.login || start.plan.connection.rlogin);
}

// The node's records, written where they are missing.
std::optional<Stop> prepare_records(Start& start) {
    const DoorConfig& config = start.config;
    // On a login slot the node is not known yet: its files are looked at
    // once it is.
    std::string why = unusable_records(config.system_dir, start.login_slot ? 0 : config.node, RecordsProbe::write);
    if (why.empty()) why = write_starter_settings(config.system_dir, start.build.starter_settings);
    if (why.empty()) why = create_play_log(config.system_dir);
    if (!why.empty()) return stop_for(StopKind::cannot_start, {why});
    return std::nullopt;
}

// The lowest free node of the pool for a caller who is known: its activity
// file, its caller lock and its lines in SYSTEM.LOG. The login slot goes
// back once he has it.
std::optional<Stop> take_pool_node(Start& start) {
    const std::optional<int> nodes = start.line.nodes;
    if (!nodes || start.on_pool_node) return std::nullopt;
    DoorConfig& config = start.config;
    const NodeLease lease = take_free_node(config.system_dir, *nodes);
    switch (lease.outcome) {
        case NodeLease::Outcome::failed: return stop_for(StopKind::cannot_start, {lease.error});
        case NodeLease::Outcome::all_busy:
            return stop_for(StopKind::all_nodes_busy, {all_nodes_busy(*nodes), all_nodes_busy_line(*nodes)});
        case NodeLease::Outcome::taken: break;
    }
    config.node = start.plan.config.node = lease.node;
    start.on_pool_node = true;
    if (start.host) start.host->move_to_node(lease.node);
    if (start.login_slot) {
        release(*start.login_slot);
        start.login_slot.reset();
        // The records were looked at before the node was known.
        if (std::string why = unusable_records(config.system_dir, config.node, RecordsProbe::write); !why.empty())
            return stop_for(StopKind::cannot_start, {why});
    }
    return std::nullopt;
}

// A service's connection plays on a node of its pool: taken now when the
// caller is known, else a login slot until he is. Then the records.
std::optional<Stop> take_node(Start& start) {
    if (caller_known_later(start)) {
        const int nodes = *start.line.nodes;
        const int slots = start.line.max_logins.value_or(2 * nodes);
        NodeLease slot = take_login_slot(start.config.system_dir, slots);
        switch (slot.outcome) {
            case NodeLease::Outcome::failed: return stop_for(StopKind::cannot_start, {slot.error});
            case NodeLease::Outcome::all_busy:
                return stop_for(StopKind::logins_full, {logins_full(slots), logins_full_line()});
            case NodeLease::Outcome::taken: start.login_slot = slot; break;
        }
    } else if (std::optional<Stop> stop = take_pool_node(start)) {
        return stop;
    }
    return prepare_records(start);
}

// The caller's connection, and the door host on it.
std::optional<Stop> admit_caller(Start& start) {
    door_signals::install();
    if (std::optional<Stop> stop = open_connection(start)) return stop;
    DoorHost& host = start.host.emplace(*start.connection, start.config, real_clock(), start.plan.reel_key);
    if (start.login_slot) host.stamp_lines_as(log_place(start));
    // A user store that cannot be used stops the door before it shows
    // anything: no deposit could be kept, and the sysop's file stays as it is.
    if (!host.unusable_store().empty()) return stop_for(StopKind::store_unusable, {host.unusable_store()});
    if (start.plan.drop)
        for (const std::string& note : start.plan.drop->notes) host.write_system_log_text(0, "Door : " + note);
    if (!start.plan.connection.note.empty()) host.write_system_log_text(0, start.plan.connection.note);
    // Before the first screen, the login's included.
    host.ask_charset();
    return std::nullopt;
}

// A player without a board: his account names him and gives his time. The
// lock first, so that his day's minutes are read by the one connection
// that plays.
std::optional<Stop> log_in(Start& start) {
    if (!start.plan.login) return std::nullopt;
    DoorHost& host = *start.host;
    const DoorConfig& config = start.config;
    forbid_core_dumps();
    HostLoginTerminal terminal(host, host.charset() == Charset::Utf8);
    const AccountStore accounts(config.system_dir + USER_STORE_NAME);
    // A connection that only waits at the login holds a login slot of the pool.
    const int game_idle_timeout = host.idle_timeout();
    host.set_idle_timeout(start.plan.login_idle_seconds);
    const LoginOutcome login = run_login(terminal, accounts,
                                         {.address = login_address(start.plan),
                                          .board_name = config.board_name,
                                          .play_log_path = config.system_dir + PLAY_LOG_NAME,
                                          .sign_up = start.plan.sign_up,
                                          .timeout_seconds = start.plan.login_timeout});
    host.set_idle_timeout(game_idle_timeout);
    if (!login.store_problem.empty()) return stop_for(StopKind::cannot_start, {login.store_problem});
    if (login.name.empty()) return stop_for(StopKind::left_the_login);
    if (std::optional<Stop> stop = take_pool_node(start)) return stop;
    start.lock = lock_caller(config.system_dir, login.name, host.node_number);
    if (start.lock->outcome != CallerLock::Outcome::taken) {
        // Named for the line that tells he plays elsewhere.
        host.current_user.name = shown_name(login.name);
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    const std::optional<std::int64_t> minutes =
        accounts.start_day(login.name, local_day(now), start.plan.daily_minutes, now);
    if (!minutes) return stop_for(StopKind::account_day_unreadable, {accounts.path(), accounts.last_error()});
    host.admit_caller(login.name, static_cast<std::int32_t>(std::clamp<std::int64_t>(*minutes, 0, 32767)));
    // The game's own time check would end his game before its first pull:
    // in words that fit a caller without a board.
    if (short_on_time(static_cast<std::int32_t>(std::clamp<std::int64_t>(*minutes, 0, 32767)), read_stake(host)))
        return stop_for(StopKind::no_minutes_today, {host.current_user.name});
    return std::nullopt;
}

// One game per caller at a time, or the daily limits would not hold
// across nodes.
std::optional<Stop> lock_the_caller(Start& start) {
    DoorHost& host = *start.host;
    if (!start.lock) start.lock = lock_caller(start.config.system_dir, host.current_user.name, host.node_number);
    const CallerLock& lock = *start.lock;
    switch (lock.outcome) {
        case CallerLock::Outcome::failed: return stop_for(StopKind::cannot_start, {lock.error});
        case CallerLock::Outcome::held_elsewhere: {
            const std::string node =
                lock.holder_node >= 0 ? "on node " + std::to_string(lock.holder_node) : "on another node";
            return stop_for(StopKind::playing_elsewhere, {host.current_user.name, node});
        }
        case CallerLock::Outcome::taken: break;
    }
    return std::nullopt;
}

std::optional<Stop> play(Start& start) {
    DoorHost& host = *start.host;
    host.set_end_call_action([&start] {
        start.connection.reset();  // the terminal as it was
        start.host->write_held_errors();
        std::exit(start.host->exit_status());
    });
    if (std::string small = small_screen_line(host.caller_screen()); !small.empty()) {
        host.write_text(small);
        host.pause_seconds(SMALL_SCREEN_PAUSE_SECONDS);
        // Keys pressed while the line stood are no commands for the game.
        while (host.take_waiting_key() != 0) {
        }
    }
    run_game(host, start.line.words);
    return std::nullopt;
}

// ---- The bulletins on demand ---------------------------------------------------

// The play log read once, and the bulletins written from it, as at a game
// end; today is the local date, as the door host's.
int write_bulletins_now(const DoorConfig& config) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const HostDate today{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
    const std::string log = config.system_dir + PLAY_LOG_NAME;
    std::string why;
    const std::optional<PlayLogScores> scores = read_play_log_scores(log, today, &why);
    if (!scores) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", PROGRAM_NAME, log.c_str(), why.c_str());
        return 2;
    }
    why = write_bulletins(config.bulletin_dir, *scores, config.node);
    if (!why.empty()) {
        std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, why.c_str());
        return 2;
    }
    return 0;
}

using StartStep = std::optional<Stop> (*)(Start&);
constexpr StartStep STEPS[] = {act_on_plan, take_node, admit_caller, log_in, take_pool_node, lock_the_caller, play};

}  // namespace

std::string log_place(const Start& start) {
    if (start.line.nodes && !start.on_pool_node) return pool_place(*start.line.nodes);
    return node_place(start.config.node);
}

int run_door(const CommandLine& line, const DoorBuild& build) {
    Start start{line, build, probe_this_process(), {}, {}, {}, {}, {}, {}, false};
    start.plan = plan_start(line, build, start.probe);
    switch (start.plan.asked->mode) {
        case ModeKind::account_commands:
            return do_account_command(*line.account_command, start.plan.config.system_dir, start.probe.utf8_locale);
        case ModeKind::check: return print_check(start.plan, line, start.probe, stdout);
        case ModeKind::bulletins: return write_bulletins_now(start.plan.config);
        case ModeKind::board_door:
        case ModeKind::rlogin_service:
        case ModeKind::login_service:
        case ModeKind::telnet_service:
        case ModeKind::local_game: break;
    }
    start.config = start.plan.config;
    for (const StartStep step : STEPS)
        if (const std::optional<Stop> stop = step(start)) return end_start(start, *stop);
    return end_game(start);
}

}  // namespace zm
