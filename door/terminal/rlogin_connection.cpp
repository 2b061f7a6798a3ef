#include "terminal/rlogin_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/host_services.h"
#include "terminal/cp437.h"

namespace zm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t RECEIVE_CHUNK = 4096;
// A board's short name keeps at most this many of a shown name's
// characters, so that the caller's own name stays the longer part.
constexpr std::size_t LONGEST_BOARD = 16;

struct HandshakeField {
    std::string RloginHandshake::*field;
    const char* name;
};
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

std::string rlogin_terminal_type(const RloginHandshake& handshake) {
    return handshake.terminal.substr(0, handshake.terminal.find('/'));
}

std::string rlogin_caller_name(std::string_view client_user, std::string_view board) {
    if (board.empty()) return shown_name(std::string(client_user));
    // Appended, not "@" + ...: GCC 12's -Wrestrict misreads that at -O2.
    std::string suffix = "@";
    suffix += board.substr(0, LONGEST_BOARD);
    return shown_name(std::string(client_user.substr(0, LONGEST_SHOWN_NAME - suffix.size())) + suffix);
}

bool RloginConnection::read_handshake(int timeout_ms, std::string* error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        RloginParse parse = parse_rlogin_handshake(input_);
        if (parse.state == RloginParse::State::bad) {
            *error = parse.error;
            return false;
        }
        if (parse.state == RloginParse::State::done) {
            handshake_ = std::move(parse.handshake);
            input_.erase(0, parse.used);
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

void RloginConnection::receive() {
    char chunk[RECEIVE_CHUNK];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) input_.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0) peer_closed_ = true;
    else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) failed_ = true;
}

int RloginConnection::read(char* buffer, std::size_t size, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // What arrived before an end is delivered first.
        if (!input_.empty() && size > 0) return deliver(buffer, size);
        if (failed_ || peer_closed_ || stopped()) return -1;
        if (size == 0) return 0;
        pollfd wait{fd_, POLLIN, 0};
        const int ready = poll(&wait, 1, remaining_ms(timeout_ms, deadline));
        if (ready < 0) {
            if (errno != EINTR) failed_ = true;
            continue;
        }
        if (ready == 0) return 0;
        if (wait.revents & POLLNVAL) failed_ = true;
        else receive();
    }
}

int RloginConnection::read_ready(char* buffer, std::size_t size) {
    if (input_.empty() && !failed_ && !peer_closed_ && !stopped() && size > 0) receive();
    if (!input_.empty() && size > 0) return deliver(buffer, size);
    if (failed_ || peer_closed_ || stopped()) return -1;
    return 0;
}

int RloginConnection::deliver(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, input_.size());
    input_.copy(buffer, n);
    input_.erase(0, n);
    return static_cast<int>(n);
}

bool RloginConnection::write(std::string_view bytes) {
    auto stall_deadline = Clock::now() + std::chrono::milliseconds(options_.write_stall_ms);
    while (!bytes.empty()) {
        if (failed_ || stopped()) return false;
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            stall_deadline = Clock::now() + std::chrono::milliseconds(options_.write_stall_ms);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd_, POLLOUT, 0};
            const int ready = poll(&wait, 1, remaining_ms(options_.write_stall_ms, stall_deadline));
            if ((ready < 0 && errno != EINTR) || ready == 0 || (ready > 0 && (wait.revents & POLLNVAL)))
                failed_ = true;  // the peer takes nothing any more
            continue;
        }
        failed_ = true;  // EPIPE, ECONNRESET, ...
    }
    return !failed_ && !stopped();
}

bool RloginConnection::hang_up() { return ::shutdown(fd_, SHUT_RDWR) == 0; }

}  // namespace zm
