/*
 * Carries the caller's bytes over an input and an output descriptor, polling for the one and
 * writing to the other until everything is taken. Where the input is a terminal, the constructor
 * makes it raw and leaves its old modes in saved_terminal, from which the destructor, a normal
 * exit, a fatal signal or the watchdog's cleanup puts them back. When a read finds the input ended
 * or the watched socket hung up, it sets closed_, and reads return -1 while that holds. A failed
 * write reports false and leaves closed_ as it was.
 */
#include "terminal/stdio_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "terminal/signals.h"
#include "terminal/telnet_connection.h"

namespace zm {

namespace {

// The terminal to put back, kept where signal handlers can reach it. One
// terminal per process: the door has one caller.
struct SavedTerminal {
    int fd = -1;
    termios modes{};
    volatile std::sig_atomic_t active = 0;
};
SavedTerminal saved_terminal;

void restore_saved_terminal() {
    if (!saved_terminal.active) return;
    // Cleared before the call, so that whichever of the several ways out comes first restores the
    // modes and the later ones do nothing.
    saved_terminal.active = 0;
    ::tcsetattr(saved_terminal.fd, TCSANOW, &saved_terminal.modes);
}

// Fatal signals: the terminal comes back first, then the signal does what it
// would have done (a core dump, a sanitizer report).
constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previous_actions[std::size(FATAL_SIGNALS)];

void on_fatal_signal(int signal) {
    restore_saved_terminal();
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        if (FATAL_SIGNALS[i] == signal) ::sigaction(signal, &previous_actions[i], nullptr);
    ::raise(signal);
}

void install_fatal_handlers() {
    static bool installed = false;
    // A second round would store on_fatal_signal as its own previous action, and the raise would
    // then call it without end.
    if (installed) return;
    installed = true;
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        struct sigaction action {};
        action.sa_handler = on_fatal_signal;
        sigemptyset(&action.sa_mask);
        // Otherwise the signal stays blocked inside its own handler, and the raise there would
        // take effect only after the return.
        action.sa_flags = SA_NODEFER;
        ::sigaction(FATAL_SIGNALS[i], &action, &previous_actions[i]);
    }
    std::atexit(restore_saved_terminal);
    door_signals::set_emergency_cleanup(restore_saved_terminal);
}

termios raw_modes(termios modes) {
    // Input comes through unaltered: CR is not turned into LF, the eighth bit stays, and Ctrl-S
    // and Ctrl-Q are plain bytes.
    modes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // Keys arrive one by one without echo, and Ctrl-C is read as byte 3 instead of raising SIGINT.
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    modes.c_cflag |= CS8;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    return modes;
}

constexpr int WRITE_STALL_MS = 10'000;  // a caller who takes no output this long is gone

}  // namespace

StdioConnection::StdioConnection(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    termios modes{};
    if (::isatty(in_fd_) && ::tcgetattr(in_fd_, &modes) == 0) {
        install_fatal_handlers();
        // The fields are filled before active is set, and active before the terminal changes: a
        // signal at any point finds either nothing to restore or a complete copy.
        saved_terminal.fd = in_fd_;
        saved_terminal.modes = modes;
        saved_terminal.active = 1;
        termios raw = raw_modes(modes);
        if (::tcsetattr(in_fd_, TCSANOW, &raw) == 0) {
            raw_ = true;
        } else {
            saved_terminal.active = 0;
        }
    }
}

StdioConnection::~StdioConnection() { restore(); }

void StdioConnection::restore() {
    // A connection that did not make the terminal raw must not restore it, and a second call does
    // nothing.
    if (!raw_) return;
    raw_ = false;
    restore_saved_terminal();
}

bool StdioConnection::watched_socket_hung_up() {
    if (watched_fd_ < 0) return false;
    // The zero timeout makes this a look, not a wait. POLLRDHUP shows that the peer has closed its
    // end even while input is still unread.
    pollfd watch{watched_fd_, POLLRDHUP, 0};
    if (::poll(&watch, 1, 0) <= 0 || (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) return false;
    closed_ = true;
    return true;
}

int StdioConnection::read(char* buffer, std::size_t size, int timeout_ms) {
    if (closed_) return -1;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {watched_fd_, POLLRDHUP, 0}};
    int ready = ::poll(fds, watched_fd_ >= 0 ? 2 : 1, timeout_ms);
    if (ready == 0) return 0;
    // An interrupted wait counts as no input, 0 like a time-out, so the caller gets control back
    // after a signal.
    if (ready < 0) return errno == EINTR ? 0 : (closed_ = true, -1);
    return read_ready(buffer, size);
}

int StdioConnection::read_ready(char* buffer, std::size_t size) {
    // Checked first: a terminal with no input would block the read.
    if (closed_ || watched_socket_hung_up()) return -1;
    ssize_t n = ::read(in_fd_, buffer, size);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    closed_ = true;  // end of input, or the terminal hung up (EIO)
    return -1;
}

ScreenSize StdioConnection::screen_size() {
    // The output is asked first, as it is what shows the screen. A terminal that does not know its
    // size reports zeros, which are passed over.
    for (int fd : {out_fd_, in_fd_}) {
        winsize size{};
        if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0)
            return {size.ws_col, size.ws_row};
    }
    return {};
}

unsigned StdioConnection::size_reports() const { return door_signals::window_changes(); }

// On false, part of the bytes may already have gone out.
bool StdioConnection::write(std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    std::size_t done = 0;
    std::optional<Clock::time_point> stalled_since;  // since the last byte taken
    while (done < bytes.size()) {
        ssize_t n = ::write(out_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            // Progress of even one byte restarts the limit, so a slow caller is not taken for one
            // who is gone.
            stalled_since.reset();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (door_signals::caught()) return false;  // hung up while the caller took no output
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A non-blocking descriptor shared with the board: wait for room,
            // but not past a hang-up.
            const Clock::time_point now = Clock::now();
            if (!stalled_since) stalled_since = now;
            // After 4,000 ms without progress the poll below may wait 6,000 more.
            const auto left =
                WRITE_STALL_MS - std::chrono::duration_cast<std::chrono::milliseconds>(now - *stalled_since).count();
            if (door_signals::caught() || left <= 0) return false;
            // A leave signal landing between the check above and the poll still ends the wait,
            // because its byte stays in the pipe. The poll's result is not needed: the next write
            // or check tells what happened.
            pollfd fds[2] = {{out_fd_, POLLOUT, 0}, {door_signals::wake_fd(), POLLIN, 0}};
            ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(left));
            continue;
        }
        return false;
    }
    return true;
}

bool StdioConnection::hang_up() {
    if (!is_socket(in_fd_)) return false;
    // shutdown ends the connection itself, also for other processes that hold the socket, where a
    // close would give up just this descriptor.
    const bool done = ::shutdown(in_fd_, SHUT_RDWR) == 0;
    if (out_fd_ != in_fd_ && is_socket(out_fd_)) ::shutdown(out_fd_, SHUT_RDWR);
    return done;
}

}  // namespace zm
