#include "terminal/telnet_connection.h"

// libtelnet.h uses size_t without including its header.
#include <cstddef>
#include <libtelnet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace zm {
namespace {

// Options the door agrees to when the terminal asks: the door echoes and
// suppresses go-ahead; both sides may send 8-bit bytes; the terminal may
// tell its window size. Everything else is refused by the telnet layer.
constexpr telnet_telopt_t TELNET_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};
// On a service without a board: the same, and the terminal may tell its type.
constexpr telnet_telopt_t SERVICE_TELNET_OPTIONS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr std::size_t RECEIVE_CHUNK = 4096;
// Terminals send their size (and type) at once when asked; one that
// refuses or stays silent costs the start no more than this.
constexpr int NAWS_WAIT_MS = 300;
// Keys that come during that wait are kept for the game, but a peer that
// floods the socket ends the wait rather than the door's memory.
constexpr std::size_t NAWS_WAIT_INPUT_LIMIT = 4 * RECEIVE_CHUNK;

using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll; -1 (for ever) stays -1.
int remaining_ms(int timeout_ms, Clock::time_point deadline) {
    if (timeout_ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool is_socket(int fd) {
    if (fd < 0) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool is_tcp_socket(int fd) {
    if (!is_socket(fd)) return false;
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) return false;
    if (domain != AF_INET && domain != AF_INET6) return false;
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0;
}

TelnetConnection::TelnetConnection(int fd) : TelnetConnection(fd, Options{}) {}

TelnetConnection::TelnetConnection(int fd, Options options) : fd_(fd), options_(options) {
    telnet_ = telnet_init(options_.ask_terminal_type ? SERVICE_TELNET_OPTIONS : TELNET_OPTIONS,
                          &TelnetConnection::on_event, 0, this);
    if (!telnet_) {
        failed_ = true;
        return;
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    if (options_.ask_terminal_type) telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    else ttype_answered_ = true;
    flush_output();
}

TelnetConnection::~TelnetConnection() {
    if (telnet_) telnet_free(telnet_);
}

void TelnetConnection::on_event(telnet_t*, telnet_event_t* event, void* self) {
    auto* connection = static_cast<TelnetConnection*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            connection->take_data(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            connection->output_.append(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_ERROR:
            connection->failed_ = true;
            break;
        case TELNET_EV_SUBNEGOTIATION:
            // Width and height, 16 bits each, high byte first.
            if (event->sub.telopt == TELNET_TELOPT_NAWS && event->sub.size >= 4) {
                auto byte = [event](std::size_t i) {
                    return static_cast<unsigned char>(event->sub.buffer[i]);
                };
                connection->size_ = {byte(0) << 8 | byte(1), byte(2) << 8 | byte(3)};
                connection->naws_answered_ = true;
                ++connection->naws_reports_;
            }
            break;
        case TELNET_EV_WONT:
            // The telnet layer tells of a WONT only after a WILL: a terminal
            // that refuses at once is waited for like a silent one.
            if (event->neg.telopt == TELNET_TELOPT_NAWS) connection->naws_answered_ = true;
            if (event->neg.telopt == TELNET_TELOPT_TTYPE) connection->ttype_answered_ = true;
            break;
        case TELNET_EV_WILL:
            if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(connection->telnet_);
            break;
        case TELNET_EV_TTYPE:
            if (event->ttype.cmd == TELNET_TTYPE_IS && !connection->ttype_answered_) {
                connection->terminal_ = event->ttype.name ? event->ttype.name : "";
                connection->ttype_answered_ = true;
            }
            break;
        default:
            // Negotiation is answered by the telnet layer itself; other
            // commands (AYT, BREAK, GA, ...) mean nothing to the door.
            break;
    }
}

void TelnetConnection::take_data(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        char c = bytes[i];
        bool pairs_with_cr = after_cr_ && (c == '\0' || c == '\n');
        after_cr_ = c == '\r';
        if (!pairs_with_cr) input_.push_back(c);
    }
}

bool TelnetConnection::flush_output() {
    std::size_t sent = 0;
    auto stall_deadline = Clock::now() + std::chrono::milliseconds(options_.write_stall_ms);
    while (sent < output_.size() && !failed_) {
        if (stopped()) {
            failed_ = true;
            break;
        }
        ssize_t n = send(fd_, output_.data() + sent, output_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            stall_deadline = Clock::now() + std::chrono::milliseconds(options_.write_stall_ms);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd_, POLLOUT, 0};
            int ready = poll(&wait, 1, remaining_ms(options_.write_stall_ms, stall_deadline));
            if (ready < 0 && errno != EINTR) failed_ = true;
            if (ready == 0) failed_ = true;  // the peer takes nothing any more
            if (ready > 0 && (wait.revents & POLLNVAL)) failed_ = true;
            continue;
        }
        failed_ = true;  // EPIPE, ECONNRESET, ...
    }
    output_.clear();
    return !failed_;
}

bool TelnetConnection::write(std::string_view bytes) {
    if (failed_ || stopped()) return false;
    if (bytes.empty()) return true;
    telnet_send(telnet_, bytes.data(), bytes.size());
    return flush_output();
}

void TelnetConnection::receive() {
    char chunk[RECEIVE_CHUNK];
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
        telnet_recv(telnet_, chunk, static_cast<std::size_t>(n));
        flush_output();  // negotiation answers
    } else if (n == 0) {
        peer_closed_ = true;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        failed_ = true;
    }
}

void TelnetConnection::wait_for_answer(const bool* answered) {
    // One wait for both answers: a terminal silent on one is silent on both.
    if (!answer_deadline_) answer_deadline_ = Clock::now() + std::chrono::milliseconds(NAWS_WAIT_MS);
    const auto deadline = *answer_deadline_;
    while (!*answered && !failed_ && !peer_closed_ && !stopped() &&
           input_.size() - input_pos_ < NAWS_WAIT_INPUT_LIMIT) {
        pollfd wait{fd_, POLLIN, 0};
        int ready = poll(&wait, 1, remaining_ms(NAWS_WAIT_MS, deadline));
        if (ready < 0 && errno != EINTR) failed_ = true;
        if (ready == 0 || (ready > 0 && (wait.revents & POLLNVAL))) break;
        if (ready > 0) receive();
    }
}

ScreenSize TelnetConnection::screen_size() {
    if (!naws_waited_) wait_for_answer(&naws_answered_);
    naws_waited_ = true;
    return size_;
}

std::string TelnetConnection::terminal_type() {
    if (!ttype_waited_) wait_for_answer(&ttype_answered_);
    ttype_waited_ = true;
    return terminal_;
}

int TelnetConnection::read(char* buffer, std::size_t size, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        // What arrived before an end is delivered first.
        if (input_pos_ < input_.size()) return deliver(buffer, size);
        if (failed_ || peer_closed_ || stopped()) return -1;
        if (size == 0) return 0;

        pollfd wait{fd_, POLLIN, 0};
        int ready = poll(&wait, 1, remaining_ms(timeout_ms, deadline));
        if (ready < 0) {
            if (errno != EINTR) failed_ = true;
            continue;
        }
        if (ready == 0) return 0;
        if (wait.revents & POLLNVAL) {
            failed_ = true;
            continue;
        }

        receive();
        // Commands alone leave nothing to deliver: wait on until the time is up.
        if (input_pos_ == input_.size() && !failed_ && !peer_closed_ && timeout_ms >= 0 &&
            remaining_ms(timeout_ms, deadline) == 0)
            return 0;
    }
}

int TelnetConnection::deliver(char* buffer, std::size_t size) {
    std::size_t n = std::min(size, input_.size() - input_pos_);
    input_.copy(buffer, n, input_pos_);
    input_pos_ += n;
    if (input_pos_ == input_.size()) {
        input_.clear();
        input_pos_ = 0;
    }
    return static_cast<int>(n);
}

int TelnetConnection::read_ready(char* buffer, std::size_t size) {
    if (input_pos_ == input_.size() && !failed_ && !peer_closed_ && !stopped() && size > 0) receive();
    if (input_pos_ < input_.size()) return deliver(buffer, size);
    if (failed_ || peer_closed_ || stopped()) return -1;
    return 0;  // commands alone, or nothing after all
}

bool TelnetConnection::hang_up() { return ::shutdown(fd_, SHUT_RDWR) == 0; }

}  // namespace zm
