// The door's start-up: the plan (door/start/start_plan.h) acted on: a system
// directory the game can keep its records in, the caller's connection, and
// the game run on the door host.
//
// Local play needs no set-up: the system directory and its starter settings
// file are made on the first run. Under a board the drop file says who the
// caller is; options on the command line override what it says. As a
// service on a TCP socket without a board, --user (or the account's login)
// names a telnet caller, and the handshake an rlogin caller from a peer in
// --allow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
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
#include "start_plan.h"

#include "board/boards.h"
#include "board/dropfile.h"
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

// The game draws a screen of this size; on a smaller one it wraps or scrolls.
constexpr ScreenSize GAME_SCREEN{80, 25};
// Long enough to read the one line before the game screen covers it.
constexpr int SMALL_SCREEN_PAUSE_SECONDS = 2;
// The same for the line that no game follows, before the board's screens.
constexpr int ALREADY_PLAYING_PAUSE_SECONDS = 2;

// One line for a caller whose screen is known to be too small, or empty.
std::string small_screen_line(ScreenSize size) {
    if (size.columns == 0 || size.rows == 0) return {};
    if (size.columns >= GAME_SCREEN.columns && size.rows >= GAME_SCREEN.rows) return {};
    return format_text("This game needs a screen of %dx%d; yours is %dx%d.\n", GAME_SCREEN.columns,
                       GAME_SCREEN.rows, size.columns, size.rows);
}

// ---- A start that stops before the game -------------------------------------------

// Long enough to read the sentence before the board draws its screen again.
constexpr int STOP_SENTENCE_SECONDS = 2;
constexpr std::string_view STOP_TOLD = "Sorry, the game cannot start now. The sysop has been told.";
constexpr std::string_view STOP_UNTOLD = "Sorry, the game cannot start now. Please tell the sysop.";

// Where a caller would read the sentence: the socket the door took (or
// would have taken), else standard output when it is a terminal or a
// socket; -1 on a pipe or /dev/null, where nobody reads.
int caller_output(const StartPlan& plan) {
    if (plan.connection.socket_fd >= 0) return plan.connection.socket_fd;
    if (::isatty(STDOUT_FILENO) == 1 || is_socket(STDOUT_FILENO)) return STDOUT_FILENO;
    return -1;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits seconds, less once a hang-up signal comes or the caller's side of
// fd is gone.
void hold_for_reading(int fd, int seconds) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline_ms = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + seconds * 1000LL;
    for (;;) {
        if (door_signals::caught() != 0) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = deadline_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000);
        if (left <= 0) return;
        pollfd watch[] = {{door_signals::wake_fd(), POLLIN, 0}, {fd, POLLRDHUP, 0}};
        const int ready = ::poll(watch, 2, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && (watch[0].revents != 0 || (watch[1].revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0))
            return;
    }
}

// SYSTEM.LOG already has the reason (the door host wrote it), or not yet.
enum class Logged { not_yet, already };

// Every stop before the game ends here: the reason in one line on stderr,
// in SYSTEM.LOG where the system directory exists and takes the line (the
// host's log once there is a host), and for a caller on the line one
// sentence, left standing long enough to read. Returns the exit status.
int stop_before_game(const StartPlan& plan, const std::string& reason, DoorHost* host = nullptr,
                     Logged logged = Logged::not_yet) {
    // A caller gone from his socket, or a log past the size limit, is a
    // failed write here, not the end of the process: the stop keeps its
    // status. A hang-up now cuts the sentence's wait short.
    door_signals::install();
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, reason.c_str());
    const std::string line = "Door : " + reason + ": the door stops";
    bool told = false;
    if (host) {
        if (logged == Logged::not_yet) host->write_system_log_text(0, line);
        told = host->exit_status() != EXIT_RECORD_LOST;
        host->write_held_errors();
    } else {
        // Never made for the line: a system directory that is not there is
        // not the one the sysop reads.
        const std::string& dir = plan.config.system_dir;
        struct stat st {};
        told = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               append_system_log(dir + SYSTEM_LOG_NAME, std::time(nullptr), plan.config.node, line);
    }
    if (const int fd = caller_output(plan); fd >= 0) {
        // A terminal (in its own modes again) turns LF into CR LF itself.
        const std::string_view end = ::isatty(fd) == 1 ? "\n" : "\r\n";
        write_all(fd, std::string(end) + std::string(told ? STOP_TOLD : STOP_UNTOLD) + std::string(end));
        hold_for_reading(fd, STOP_SENTENCE_SECONDS);
    }
    return 2;
}

// Every node of the pool is busy: the caller reads one line and is let go,
// with status 0, as nothing is wrong with the door. The line goes to the
// caller's output whatever it is: a service has no board to draw over it.
int turn_away_all_busy(const StartPlan& plan, int nodes) {
    door_signals::install();
    const std::string path = plan.config.system_dir + SYSTEM_LOG_NAME;
    std::string why;
    // Node 0: the caller has none of the pool.
    const bool logged =
        append_system_log(path, std::time(nullptr), 0, "Door : " + all_nodes_busy(nodes) + ": a caller is let go",
                          APPEND_WAIT_MS, &why);
    const int fd = plan.connection.socket_fd >= 0 ? plan.connection.socket_fd : STDOUT_FILENO;
    // A terminal turns LF into CR LF itself; rlogin tells of an error with
    // a byte 1 first.
    write_all(fd, (plan.connection.rlogin ? "\x01" : "") + all_nodes_busy_line(nodes) +
                      (::isatty(fd) == 1 ? "\n" : "\r\n"));
    hold_for_reading(fd, ALREADY_PLAYING_PAUSE_SECONDS);
    if (logged) return 0;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path.c_str(), why.c_str());
    return EXIT_RECORD_LOST;
}

// ---- A caller of the service over rlogin ----------------------------------------

// A peer sends its handshake at once; one that does not is no rlogin client.
constexpr int RLOGIN_HANDSHAKE_MS = 10000;
// How long a refused peer's line is left to arrive before the socket closes.
constexpr int REFUSAL_LINGER_SECONDS = 2;
constexpr std::string_view RLOGIN_REFUSED = "Sorry, this door serves only the boards its sysop lets in.";
constexpr std::string_view RLOGIN_NO_NAME = "Sorry, your board did not send your name; the door needs it.";

// The peer's address as the log names it.
std::string peer_address(int fd, sockaddr_storage& peer) {
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "an unknown address";
    return peer_text(peer);
}

// The caller is not served: the reason in SYSTEM.LOG and on stderr, for
// the caller line (when given) as rlogin reports an error (a byte 1 first),
// then the socket closed after what the peer still sends, so that the line
// is not lost to a reset. 0, or EXIT_RECORD_LOST when the log took nothing.
int turn_away(const DoorConfig& config, int fd, const std::string& reason, std::string_view line) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, reason.c_str());
    const bool logged =
        append_system_log(config.system_dir + SYSTEM_LOG_NAME, std::time(nullptr), config.node, "Door : " + reason);
    if (!line.empty()) write_all(fd, "\x01" + std::string(line) + "\r\n");
    ::shutdown(fd, SHUT_WR);
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = REFUSAL_LINGER_SECONDS * 1000LL - ((now.tv_sec - start.tv_sec) * 1000LL +
                                                                  (now.tv_nsec - start.tv_nsec) / 1'000'000);
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || door_signals::caught() != 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        char discard[512];
        if (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) break;
    }
    return logged ? 0 : EXIT_RECORD_LOST;
}

// Lets in an rlogin caller whose peer is in the allow list and whose
// handshake names him: his name (and the board's, from the entry) into
// config. Otherwise the exit status of turning him away.
// The allow entry of the rlogin peer on fd, and its address for the log.
const AllowEntry* rlogin_peer(const StartPlan& plan, std::string& address) {
    sockaddr_storage peer{};
    address = peer_address(plan.connection.socket_fd, peer);
    return plan.allow ? allowed_peer(*plan.allow, peer) : nullptr;
}

std::optional<int> admit_rlogin_caller(const StartPlan& plan, const CommandLine& line, RloginConnection& rlogin,
                                       DoorConfig& config) {
    const int fd = plan.connection.socket_fd;
    std::string address;
    const AllowEntry* entry = rlogin_peer(plan, address);
    if (!entry) return turn_away(config, fd, "rlogin from " + address + " refused: not in --allow", RLOGIN_REFUSED);
    std::string why;
    if (!rlogin.read_handshake(RLOGIN_HANDSHAKE_MS, &why))
        return turn_away(config, fd, "rlogin from " + address + ": " + why + ": no game", {});
    const RloginHandshake& handshake = rlogin.handshake();
    if (!line.user) {
        // Blanks around it trimmed, as a drop file's name is.
        const std::string_view user = trim_blanks(handshake.client_user);
        if (user.empty())
            return turn_away(config, fd, "rlogin from " + address + " names no client user: no game", RLOGIN_NO_NAME);
        // '@' is where the door marks a caller's board: a peer must not
        // name another board's caller.
        if (user.find('@') != std::string_view::npos)
            return turn_away(config, fd, "rlogin from " + address + " names a client user with '@': no game",
                             RLOGIN_NO_NAME);
        config.user_name = rlogin_caller_name(user, entry->board);
    }
    if (!line.board && !entry->board.empty()) config.board_name = entry->board;
    return std::nullopt;
}

// The caller's connection as the plan chose it; for rlogin only once the
// peer is let in (else the status of turning it away). A service's
// character set then follows the terminal type.
std::unique_ptr<Connection> open_connection(const StartPlan& plan, const CommandLine& line, DoorConfig& config,
                                            std::optional<int>& turned_away) {
    const int socket_fd = plan.connection.socket_fd;
    if (socket_fd < 0) return std::make_unique<StdioConnection>();
    std::string terminal;
    std::unique_ptr<Connection> connection;
    if (plan.connection.rlogin) {
        auto rlogin = std::make_unique<RloginConnection>(
            socket_fd, RloginConnection::Options{.stop = door_signals::caught_flag()});
        if ((turned_away = admit_rlogin_caller(plan, line, *rlogin, config))) return nullptr;
        terminal = rlogin_terminal_type(rlogin->handshake());
        connection = std::move(rlogin);
    } else {
        TelnetConnection::Options options;
        options.stop = door_signals::caught_flag();
        options.ask_terminal_type = plan.connection.service;
        auto telnet = std::make_unique<TelnetConnection>(socket_fd, options);
        if (plan.charset_from_terminal) terminal = telnet->terminal_type();
        connection = std::move(telnet);
    }
    if (plan.charset_from_terminal) config.charset = charset_for_terminal(terminal);
    return connection;
}

// ---- A player without a board: the login ----------------------------------------

// The login's side of the door host.
class HostLoginTerminal : public LoginTerminal {
public:
    HostLoginTerminal(DoorHost& host, bool utf8) : host_(host), utf8_(utf8) { host_.hold_typed_keys(LOGIN_KEY_QUEUE_SIZE); }
    ~HostLoginTerminal() override { host_.hold_typed_keys(0); }
    void write_text(std::string_view text) override { host_.write_text(text); }
    char next_key() override { return host_.next_typed_key(); }
    void pause_seconds(int seconds) override { host_.pause_seconds(seconds); }
    bool caller_gone() override { return host_.caller_gone(); }
    std::time_t now() override { return std::time(nullptr); }
    void log(std::string_view line) override { host_.write_system_log_text(0, line); }
    bool utf8_keys() const override { return utf8_; }

private:
    DoorHost& host_;
    bool utf8_;
};

// An address as failed logins count it: one IPv6 subscriber has a whole
// /64 to call from, so such an address counts by its /64.
std::string counted_address(sockaddr_storage peer) {
    if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &peer, sizeof in6);
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memset(in6.sin6_addr.s6_addr + 8, 0, 8);
            std::memcpy(&peer, &in6, sizeof in6);
            return peer_text(peer) + "/64";
        }
    }
    return peer_text(peer);
}

// The address failed logins are counted by: the telnet caller's peer, the
// ssh client sshd names in $SSH_CONNECTION, else "local".
std::string login_address(const StartPlan& plan) {
    sockaddr_storage peer{};
    if (plan.connection.socket_fd >= 0) {
        socklen_t length = sizeof peer;
        if (::getpeername(plan.connection.socket_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
            return "local";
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
    return "local";
}

// Long enough to type a name and a password, short enough that callers
// who never do cannot hold the pool's nodes for long.
constexpr int LOGIN_IDLE_SECONDS = 60;

// Today as the accounts count days: the local date.
std::string local_day(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    return format_text("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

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

int run_door(const CommandLine& line, const DoorBuild& build) {
    const StartProbe probe = probe_this_process();
    StartPlan plan = plan_start(line, build, probe);
    if (line.check) return print_check(plan, line, probe, stdout);
    if (plan.connection.service) keep_stderr_off_the_caller(plan.connection.socket_fd);
    if (const std::optional<PlanStop> stop = plan.stop(); stop && stop->step == Step::allow) {
        // Every rlogin peer is refused, and the log says who called.
        sockaddr_storage peer{};
        return stop_before_game(plan, "rlogin from " + peer_address(plan.connection.socket_fd, peer) +
                                          " refused: " + stop->reason);
    } else if (stop) {
        return stop_before_game(plan, stop->reason);
    }

    DoorConfig config = plan.config;
    std::error_code error;
    std::filesystem::create_directories(config.system_dir, error);
    if (error)
        return stop_before_game(plan, "cannot create the system directory " + config.system_dir + ": " +
                                          error.message());
    // A peer rlogin does not serve is refused before it can hold a node
    // that a board's caller is waiting for.
    if (plan.connection.rlogin) {
        std::string address;
        if (!rlogin_peer(plan, address))
            return turn_away(config, plan.connection.socket_fd, "rlogin from " + address + " refused: not in --allow",
                             RLOGIN_REFUSED);
    }
    // A service's connection plays on the lowest free node of its pool:
    // its activity file, its caller lock and its lines in SYSTEM.LOG.
    if (line.nodes) {
        const NodeLease lease = take_free_node(config.system_dir, *line.nodes);
        if (lease.outcome == NodeLease::Outcome::failed) return stop_before_game(plan, lease.error);
        if (lease.outcome == NodeLease::Outcome::all_busy) return turn_away_all_busy(plan, *line.nodes);
        config.node = plan.config.node = lease.node;
    }
    std::string why = unusable_records(config.system_dir, config.node, RecordsProbe::write);
    if (why.empty()) why = write_starter_settings(config.system_dir, build.starter_settings);
    if (why.empty()) why = create_play_log(config.system_dir);
    if (!why.empty()) return stop_before_game(plan, why);

    door_signals::install();
    const std::optional<DropInfo>& drop = plan.drop;
    std::optional<int> turned_away;
    std::unique_ptr<Connection> connection = open_connection(plan, line, config, turned_away);
    if (!connection) return *turned_away;

    DoorHost host(*connection, config, real_clock(), plan.reel_key);
    // A user store that cannot be used stops the door before it shows
    // anything: no deposit could be kept, and the sysop's file stays as it is.
    if (!host.unusable_store().empty()) {
        connection.reset();  // the terminal as it was, for the line on it
        return stop_before_game(plan, host.unusable_store(), &host, Logged::already);
    }
    if (drop)
        for (const std::string& note : drop->notes) host.write_system_log_text(0, "Door : " + note);
    if (!plan.connection.note.empty()) host.write_system_log_text(0, plan.connection.note);
    // One game per caller at a time, or the daily limits would not hold
    // across nodes.
    const auto end_without_game = [&host, &connection] {
        host.finish();
        connection.reset();
        host.write_held_errors();
        return host.exit_status();
    };
    std::optional<CallerLock> lock;
    if (plan.login) {
        // A player without a board: his account names him and gives his time.
        forbid_core_dumps();
        HostLoginTerminal terminal(host, config.charset == Charset::Utf8);
        const AccountStore accounts(config.system_dir + USER_STORE_NAME);
        // A connection that only waits at the login holds a node of the pool.
        const int game_idle_timeout = host.idle_timeout();
        if (game_idle_timeout == 0 || game_idle_timeout > LOGIN_IDLE_SECONDS) host.set_idle_timeout(LOGIN_IDLE_SECONDS);
        const LoginOutcome login = run_login(terminal, accounts,
                                             {.address = login_address(plan),
                                              .board_name = config.board_name,
                                              .play_log_path = config.system_dir + PLAY_LOG_NAME});
        host.set_idle_timeout(game_idle_timeout);
        if (!login.store_problem.empty()) {
            connection.reset();
            return stop_before_game(plan, login.store_problem, &host);
        }
        if (login.name.empty()) return end_without_game();
        // The lock first, so that his day's minutes are read by the one
        // connection that plays.
        lock = lock_caller(config.system_dir, login.name, host.node_number);
        if (lock->outcome == CallerLock::Outcome::taken) {
            const std::time_t now = std::time(nullptr);
            const std::optional<std::int64_t> minutes =
                accounts.start_day(login.name, local_day(now), plan.daily_minutes, now);
            if (!minutes) {
                connection.reset();
                return stop_before_game(plan, "the user store " + accounts.path() + " cannot be used (" +
                                                  accounts.last_error() + ")", &host);
            }
            host.admit_caller(login.name, static_cast<std::int32_t>(std::clamp<std::int64_t>(*minutes, 0, 32767)));
            if (*minutes <= 0) {
                host.write_system_log_text(0, "Door : " + host.current_user.name +
                                                  " has no minutes left today: no game");
                host.write_text("\x01Your minutes for today are used up: come back tomorrow.\x07\n");
                host.pause_seconds(ALREADY_PLAYING_PAUSE_SECONDS);
                return end_without_game();
            }
        } else {
            // Named for the line that tells he plays elsewhere.
            host.current_user.name = shown_name(login.name);
        }
    }
    if (!lock) lock = lock_caller(config.system_dir, host.current_user.name, host.node_number);
    if (lock->outcome == CallerLock::Outcome::failed) {
        connection.reset();
        return stop_before_game(plan, lock->error, &host);
    }
    if (lock->outcome == CallerLock::Outcome::held_elsewhere) {
        const std::string node =
            lock->holder_node >= 0 ? "on node " + std::to_string(lock->holder_node) : "on another node";
        host.write_system_log_text(0, "Door : " + host.current_user.name + " is already playing " + node +
                                          ": no second game");
        host.write_text("You are already playing " + node + ": one game at a time.\n");
        host.pause_seconds(ALREADY_PLAYING_PAUSE_SECONDS);
        return end_without_game();
    }
    host.set_end_call_action([&connection, &host] {
        connection.reset();  // the terminal as it was
        host.write_held_errors();
        std::exit(host.exit_status());
    });
    if (std::string small = small_screen_line(host.caller_screen()); !small.empty()) {
        host.write_text(small);
        host.pause_seconds(SMALL_SCREEN_PAUSE_SECONDS);
        // Keys pressed while the line stood are no commands for the game.
        while (host.take_waiting_key() != 0) {
        }
    }
    run_game(host, line.words);
    host.finish();
    connection.reset();
    host.write_held_errors();
    return host.exit_status();
}

int run_account_command(const CommandLine& line, const DoorBuild& build) {
    const StartProbe probe = probe_this_process();
    const StartPlan plan = plan_start(line, build, probe);
    return do_account_command(*line.account_command, plan.config.system_dir, probe.utf8_locale);
}

}  // namespace zm
