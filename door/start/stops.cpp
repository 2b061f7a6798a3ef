// The stops of a start: their words, and the one path each takes to its
// end (start.h).
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "start.h"

#include "store/system_log.h"
#include "terminal/signals.h"
#include "terminal/telnet_connection.h"

namespace zm {

namespace {

// How a stop ends.
enum class StopEnd : std::uint8_t {
    // The door cannot start: status 2, the reason on stderr and in
    // SYSTEM.LOG, and for a caller on the line one sentence (an rlogin
    // peer not answered yet: its caller line, or the sentence, as an error).
    cannot_start,
    // ... with the reason in SYSTEM.LOG already, by the door host.
    cannot_start_logged,
    // An rlogin caller not served: the reason on stderr and in SYSTEM.LOG,
    // the caller's line as rlogin tells of an error; status 0, or
    // EXIT_RECORD_LOST when the log took nothing.
    turned_away,
    // The caller is let go, as nothing is wrong with the door: one line in
    // SYSTEM.LOG, the caller's line; status 0 (EXIT_RECORD_LOST as above).
    let_go,
    // The caller gets no game and is told why: a line in SYSTEM.LOG and his
    // line, read before he is back; the status of a game.
    no_game,
};

struct StopWords {
    StopKind kind;
    StopEnd end;
    const char* reason;       // "{N}": the stop's values
    const char* caller_line;
};

constexpr const char* RLOGIN_REFUSED = "Sorry, this door serves only the boards its sysop lets in.";
constexpr const char* RLOGIN_NO_NAME = "Sorry, your board did not send your name; the door needs it.";

constexpr StopWords STOPS[] = {
    {StopKind::cannot_start, StopEnd::cannot_start, "{0}", ""},
    {StopKind::store_unusable, StopEnd::cannot_start_logged, "{0}", ""},
    {StopKind::no_peers_served, StopEnd::cannot_start, "rlogin from {0} refused: {1}", RLOGIN_REFUSED},
    {StopKind::cannot_create_system_dir, StopEnd::cannot_start, "cannot create the system directory {0}: {1}", ""},
    {StopKind::account_day_unreadable, StopEnd::cannot_start, "the user store {0} cannot be used ({1})", ""},
    {StopKind::peer_not_allowed, StopEnd::turned_away, "rlogin from {0} refused: not in --allow", RLOGIN_REFUSED},
    {StopKind::no_handshake, StopEnd::turned_away, "rlogin from {0}: {1}: no game", ""},
    {StopKind::no_client_user, StopEnd::turned_away, "rlogin from {0} names no client user: no game",
     RLOGIN_NO_NAME},
    {StopKind::client_user_with_at, StopEnd::turned_away, "rlogin from {0} names a client user with '@': no game",
     RLOGIN_NO_NAME},
    {StopKind::all_nodes_busy, StopEnd::let_go, "{0}: a caller is let go", "{1}"},
    {StopKind::logins_full, StopEnd::let_go, "{0}: a caller is let go", "{1}"},
    {StopKind::left_the_login, StopEnd::no_game, "", ""},
    {StopKind::no_minutes_today, StopEnd::no_game, "{0} has too few minutes left today for a pull: no game",
     "\x01Your minutes for today are used up: come back tomorrow.\x07\n"},
    {StopKind::playing_elsewhere, StopEnd::no_game, "{0} is already playing {1}: no second game",
     "You are already playing {1}: one game at a time.\n"},
};

constexpr bool stops_in_order() {
    for (std::size_t i = 0; i < std::size(STOPS); ++i)
        if (static_cast<std::size_t>(STOPS[i].kind) != i) return false;
    return true;
}
static_assert(stops_in_order());
static_assert(static_cast<std::size_t>(StopKind::playing_elsewhere) + 1 == std::size(STOPS));

const StopWords& words_of(StopKind kind) { return STOPS[static_cast<std::size_t>(kind)]; }

// Long enough to read the sentence before the board draws its screen again.
constexpr int STOP_SENTENCE_SECONDS = 2;
constexpr std::string_view STOP_TOLD = "Sorry, the game cannot start now. The sysop has been told.";
constexpr std::string_view STOP_UNTOLD = "Sorry, the game cannot start now. Please tell the sysop.";
// The same for the line that no game follows, before the board's screens.
constexpr int NO_GAME_PAUSE_SECONDS = 2;
// How long a refused peer's line is left to arrive before the socket closes.
constexpr int REFUSAL_LINGER_SECONDS = 2;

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
// fd is gone, or of watched (the socket the board names beside the
// terminal it made; -1 for none).
void hold_for_reading(int fd, int watched, int seconds) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline_ms = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + seconds * 1000LL;
    for (;;) {
        if (door_signals::caught() != 0) return;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = deadline_ms - (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000);
        if (left <= 0) return;
        pollfd watch[] = {{door_signals::wake_fd(), POLLIN, 0}, {fd, POLLRDHUP, 0}, {watched, POLLRDHUP, 0}};
        const int ready = ::poll(watch, 3, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) return;
        constexpr short GONE = POLLHUP | POLLERR | POLLRDHUP;
        if (ready > 0 && (watch[0].revents != 0 || (watch[1].revents & GONE) != 0 || (watch[2].revents & GONE) != 0))
            return;
    }
}

// SYSTEM.LOG already has the reason (the door host wrote it), or not yet.
enum class Logged { not_yet, already };

// The reason in one line on stderr, in SYSTEM.LOG where the system
// directory exists and takes the line (the host's log once there is a
// host), and for a caller on the line one sentence, left standing long
// enough to read; status 2.
int cannot_start(Start& start, const std::string& reason, const std::string& caller_line, Logged logged) {
    const StartPlan& plan = start.plan;
    start.connection.reset();  // the terminal as it was, for the lines on it
    // A caller gone from his socket, or a log past the size limit, is a
    // failed write here, not the end of the process: the stop keeps its
    // status. A hang-up now cuts the sentence's wait short.
    door_signals::install();
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, reason.c_str());
    const std::string line = "Door : " + reason + ": the door stops";
    bool told = false;
    if (DoorHost* host = start.host ? &*start.host : nullptr) {
        if (logged == Logged::not_yet) host->write_system_log_text(0, line);
        told = host->exit_status() != EXIT_RECORD_LOST;
        host->write_held_errors();
    } else {
        // Never made for the line: a system directory that is not there is
        // not the one the sysop reads.
        const std::string& dir = plan.config.system_dir;
        struct stat st {};
        told = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               append_system_log_at(dir + SYSTEM_LOG_NAME, std::time(nullptr), log_place(start), line);
    }
    const int fd = caller_output(plan);
    if (fd >= 0 && plan.connection.rlogin && !start.host) {
        // An rlogin peer whose handshake is not answered reads an error as
        // rlogin tells one: a byte 1, then the line; a refused peer is told
        // it is not let in.
        write_all(fd, "\x01" + (caller_line.empty() ? std::string(told ? STOP_TOLD : STOP_UNTOLD) : caller_line) +
                          "\r\n");
        hold_for_reading(fd, -1, STOP_SENTENCE_SECONDS);
    } else if (fd >= 0) {
        // A terminal (in its own modes again) turns LF into CR LF itself.
        const std::string_view end = ::isatty(fd) == 1 ? "\n" : "\r\n";
        write_all(fd, std::string(end) + std::string(told ? STOP_TOLD : STOP_UNTOLD) + std::string(end));
        hold_for_reading(fd, plan.connection.watch_fd, STOP_SENTENCE_SECONDS);
    }
    return 2;
}

// The rlogin caller is not served: the reason in SYSTEM.LOG and on stderr,
// his line (when there is one) after a byte 1, then the socket closed after
// what the peer still sends, so that the line is not lost to a reset.
int turn_away(const Start& start, const Stop& stop) {
    const DoorConfig& config = start.config;
    const int fd = start.plan.connection.socket_fd;
    std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, stop.reason.c_str());
    const bool logged = append_system_log_at(config.system_dir + SYSTEM_LOG_NAME, std::time(nullptr),
                                             log_place(start), "Door : " + stop.reason);
    if (!stop.caller_line.empty()) write_all(fd, "\x01" + stop.caller_line + "\r\n");
    ::shutdown(fd, SHUT_WR);
    struct timespec began {};
    clock_gettime(CLOCK_MONOTONIC, &began);
    for (;;) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long left = REFUSAL_LINGER_SECONDS * 1000LL - ((now.tv_sec - began.tv_sec) * 1000LL +
                                                                  (now.tv_nsec - began.tv_nsec) / 1'000'000);
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || door_signals::caught() != 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
        char discard[512];
        if (::recv(fd, discard, sizeof discard, MSG_DONTWAIT) <= 0) break;
    }
    return logged ? 0 : EXIT_RECORD_LOST;
}

// Every node (or login slot) of the pool is busy: the caller reads one
// line and is let go. Before the door host the line goes to the caller's
// output whatever it is: a service has no board to draw over it; a caller
// known by his login or handshake reads it through the host.
int let_go(Start& start, const Stop& stop) {
    const StartPlan& plan = start.plan;
    door_signals::install();
    const std::string path = plan.config.system_dir + SYSTEM_LOG_NAME;
    std::string why;
    const bool logged =
        append_system_log_at(path, std::time(nullptr), log_place(start), "Door : " + stop.reason, APPEND_WAIT_MS, &why);
    int status = 0;
    if (DoorHost* host = start.host ? &*start.host : nullptr) {
        host->write_text(stop.caller_line + "\n");
        host->pause_seconds(NO_GAME_PAUSE_SECONDS);
        status = end_game(start);
    } else {
        const int fd = plan.connection.socket_fd >= 0 ? plan.connection.socket_fd : STDOUT_FILENO;
        // A terminal turns LF into CR LF itself; rlogin tells of an error
        // with a byte 1 first.
        write_all(fd, (plan.connection.rlogin ? "\x01" : "") + stop.caller_line + (::isatty(fd) == 1 ? "\n" : "\r\n"));
        hold_for_reading(fd, plan.connection.watch_fd, NO_GAME_PAUSE_SECONDS);
    }
    if (logged) return status;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", PROGRAM_NAME, path.c_str(), why.c_str());
    return EXIT_RECORD_LOST;
}

// The caller is told why he gets no game, where there is something to tell.
int no_game(Start& start, const Stop& stop) {
    DoorHost& host = *start.host;
    if (!stop.reason.empty()) {
        host.write_system_log_text(0, "Door : " + stop.reason);
        host.write_text(stop.caller_line);
        host.pause_seconds(NO_GAME_PAUSE_SECONDS);
    }
    return end_game(start);
}

}  // namespace

Stop stop_for(StopKind kind, std::initializer_list<std::string_view> values) {
    const StopWords& words = words_of(kind);
    return {kind, filled_in(words.reason, values), filled_in(words.caller_line, values)};
}

int end_game(Start& start) {
    DoorHost& host = *start.host;
    host.finish();
    start.connection.reset();  // the terminal as it was
    host.write_held_errors();
    return host.exit_status();
}

int end_start(Start& start, const Stop& stop) {
    switch (words_of(stop.kind).end) {
        case StopEnd::cannot_start: return cannot_start(start, stop.reason, stop.caller_line, Logged::not_yet);
        case StopEnd::cannot_start_logged: return cannot_start(start, stop.reason, stop.caller_line, Logged::already);
        case StopEnd::turned_away: return turn_away(start, stop);
        case StopEnd::let_go: return let_go(start, stop);
        case StopEnd::no_game: return no_game(start, stop);
    }
    return 2;
}

}  // namespace zm
