/*
 * Takes the opening handshake of an rlogin connection: a NUL, then three strings each ended by a
 * NUL, answered with a single NUL. read_handshake waits on the socket and parses input_ from its
 * start on each round, until the parser finds the handshake done or bad, the connection ends or
 * the time runs out. Two helpers derive the terminal type and the caller's shown name from the
 * handshake's fields.
 */
#include "terminal/rlogin_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "host/host_services.h"
#include "terminal/cp437.h"

namespace zm {
namespace {

using Clock = std::chrono::steady_clock;

// A board's short name keeps at most this many of a shown name's
// characters, so that the caller's own name stays the longer part.
constexpr std::size_t LONGEST_BOARD = 16;

struct HandshakeField {
    std::string RloginHandshake::*field;
    const char* name;
};
// In the order the fields arrive: the parser fills them by walking this table.
constexpr HandshakeField HANDSHAKE_FIELDS[] = {
    {&RloginHandshake::client_user, "client user"},
    {&RloginHandshake::server_user, "server user"},
    {&RloginHandshake::terminal, "terminal type"},
};

// Milliseconds left until deadline for poll; -1 (for ever) stays -1.
int remaining_ms(int timeout_ms, Clock::time_point deadline) {
    if (timeout_ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RloginParse parse_rlogin_handshake(std::string_view bytes) {
    RloginParse parse;
    if (bytes.empty()) return parse;
    if (bytes[0] != '\0') {
        parse.state = RloginParse::State::bad;
        parse.error = "the handshake does not begin with a NUL";
        return parse;
    }
    std::size_t at = 1;
    for (const HandshakeField& field : HANDSHAKE_FIELDS) {
        const std::string_view rest = bytes.substr(at);
        // One byte past the limit is searched, so a field of exactly RLOGIN_FIELD_LIMIT bytes
        // still finds its NUL. Without one, a longer rest is bad; a shorter one only needs more
        // bytes.
        const std::size_t end = rest.substr(0, RLOGIN_FIELD_LIMIT + 1).find('\0');
        if (end == std::string_view::npos) {
            if (rest.size() > RLOGIN_FIELD_LIMIT) {
                parse.state = RloginParse::State::bad;
                parse.error = std::string("the handshake's ") + field.name + " is longer than " +
                              std::to_string(RLOGIN_FIELD_LIMIT) + " bytes";
            }
            return parse;
        }
        parse.handshake.*field.field = std::string(rest.substr(0, end));
        at += end + 1;
    }
    parse.state = RloginParse::State::done;
    parse.used = at;
    return parse;
}

// With no slash, find gives npos and the whole string is kept; "ansi/9600" gives "ansi".
std::string rlogin_terminal_type(const RloginHandshake& handshake) {
    return handshake.terminal.substr(0, handshake.terminal.find('/'));
}

std::string rlogin_caller_name(std::string_view client_user, std::string_view board) {
    if (board.empty()) return shown_name(std::string(client_user));
    // Appended, not "@" + ...: GCC 12's -Wrestrict misreads that at -O2.
    std::string suffix = "@";
    suffix += board.substr(0, LONGEST_BOARD);
    // The user's part is cut, not the suffix. The subtraction is unsigned: LONGEST_SHOWN_NAME must
    // be at least LONGEST_BOARD + 1.
    return shown_name(std::string(client_user.substr(0, LONGEST_SHOWN_NAME - suffix.size())) + suffix);
}

bool RloginConnection::read_handshake(int timeout_ms, std::string* error) {
    // Fixed once, so that neither a signal nor a peer sending byte by byte extends the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // Parsed before the checks for an ended connection, so a handshake that came whole just
        // before a hangup still counts.
        RloginParse parse = parse_rlogin_handshake(input_);
        if (parse.state == RloginParse::State::bad) {
            *error = parse.error;
            return false;
        }
        if (parse.state == RloginParse::State::done) {
            handshake_ = std::move(parse.handshake);
            // Bytes sent right behind the handshake stay as the session's first input.
            input_.erase(0, parse.used);
            // The length is given because a view made from the literal alone would be empty.
            if (!write(std::string_view("\0", 1))) {
                *error = "the peer took no answer to its handshake";
                return false;
            }
            return true;
        }
        if (failed_ || peer_closed_ || stopped()) {
            *error = input_.empty() ? "the peer hung up before its handshake" : "the peer hung up within its handshake";
            return false;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = poll(&wait, 1, remaining_ms(timeout_ms, deadline));
        if (ready < 0 && errno != EINTR) failed_ = true;
        if (ready == 0) {
            *error = "no handshake within " + (timeout_ms % 1000 == 0 ? std::to_string(timeout_ms / 1000) + " seconds"
                                                                       : std::to_string(timeout_ms) + " ms");
            return false;
        }
        if (ready > 0) {
            if (wait.revents & POLLNVAL) failed_ = true;
            else receive();
        }
    }
}

}  // namespace zm
