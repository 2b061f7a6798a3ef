/*
 * Reads and writes a socket with time limits: recv and send never block, and all waiting is done
 * in poll. Received bytes gather in input_, which is emptied before a read reports an end. Once
 * failed_ is set, writes fail, and so do reads when input_ is empty.
 */
#include "terminal/plain_socket_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zm {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t RECEIVE_CHUNK = 4096;

// Milliseconds left until deadline for poll; -1 (for ever) stays -1.
int remaining_ms(int timeout_ms, Clock::time_point deadline) {
    if (timeout_ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already past gives 0, since poll would take a negative time as for ever.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// One recv at most; where nothing is there yet or a signal came, no state changes and the caller
// decides whether to try again.
void PlainSocketConnection::receive() {
    char chunk[RECEIVE_CHUNK];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) input_.append(chunk, static_cast<std::size_t>(n));
    else if (n == 0) peer_closed_ = true;
    else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) failed_ = true;
}

// Gives the count delivered, 0 when the time is up, or -1 at an end. The deadline is set once, so
// wake-ups without data do not lengthen the wait.
int PlainSocketConnection::read(char* buffer, std::size_t size, int timeout_ms) {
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
        // A hang-up or socket error goes to receive as well, where recv tells which it is.
        if (wait.revents & POLLNVAL) failed_ = true;
        else receive();
    }
}

int PlainSocketConnection::read_ready(char* buffer, std::size_t size) {
    if (input_.empty() && !failed_ && !peer_closed_ && !stopped() && size > 0) receive();
    if (!input_.empty() && size > 0) return deliver(buffer, size);
    if (failed_ || peer_closed_ || stopped()) return -1;
    return 0;
}

// Takes from the front and keeps the rest: with 25 bytes held and a size of 10, 15 stay for the
// next read.
int PlainSocketConnection::deliver(char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, input_.size());
    input_.copy(buffer, n);
    input_.erase(0, n);
    return static_cast<int>(n);
}

bool PlainSocketConnection::write(std::string_view bytes) {
    auto stall_deadline = Clock::now() + std::chrono::milliseconds(options_.write_stall_ms);
    while (!bytes.empty()) {
        if (failed_ || stopped()) return false;
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            // Any progress renews the time, so the limit is on one stall, not on the whole write.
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
    // A stop seen here gives false even when every byte was sent.
    return !failed_ && !stopped();
}

// Ends both directions but leaves fd_ open; a read waiting in poll wakes and finds the end.
bool PlainSocketConnection::hang_up() { return ::shutdown(fd_, SHUT_RDWR) == 0; }

}  // namespace zm
