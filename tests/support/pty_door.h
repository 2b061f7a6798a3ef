// The real door executable under a pseudo-terminal, as a board or a
// sysop's terminal runs it; what it writes is read as the caller's terminal
// gets it (stderr included).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/door_process.h"

namespace zm::test {

struct PtyOptions {
    bool keep_terminal = false;
    std::optional<winsize> size = winsize{24, 80, 0, 0};  // nullopt: the terminal's own
    std::vector<std::string> environment{};                // NAME=value, over the test's own
    std::optional<std::time_t> frozen_second{};            // time() as the door sees it; the reels on it
    bool steady_clock_stopped = false;                     // as DoorSetup's
    // Typed on the terminal before the door starts, as a board's caller
    // types on after the menu: in the terminal's input before the exec.
    std::string typed_before_start{};
    // Handed over as DOOR_SOCKET_FD, as a board that names the caller's
    // socket while it runs the door on a terminal of its own.
    int socket = -1;
};

// A fresh pseudo-terminal's modes: cooked, as boards and terminals hand it over.
inline termios cooked_modes() {
    int master = -1;
    int slave = -1;
    termios modes{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &modes);
        close(master);
        close(slave);
    }
    return modes;
}

// The terminal's master side is output_fd_: the door's output is read from
// it, and the caller's keys are written to it.
class PtyDoor : public DoorOutput {
public:
    // Starts the door on a new pseudo-terminal. With keep_terminal the test
    // holds the terminal open too, to read its modes after the door is gone.
    PtyDoor(const std::vector<std::string>& args, const PtyOptions& options = {})
        : initial_(cooked_modes()) {
        if (options.size) use_terminal(options.size->ws_col, options.size->ws_row, charset_in(args));
        else use_terminal(80, 25, charset_in(args));
        std::vector<std::string> env =
            door_environment(options.environment, options.frozen_second, options.steady_clock_stopped);
        std::optional<winsize> size = options.size;
        int go[2] = {-1, -1};
        if (!options.typed_before_start.empty() && pipe2(go, O_CLOEXEC) != 0) return;
        pid_ = forkpty(&output_fd_, nullptr, &initial_, size ? &*size : nullptr);
        if (pid_ == 0) {
            if (options.socket >= 0) dup2(fcntl(options.socket, F_DUPFD_CLOEXEC, 10), DOOR_SOCKET_FD);
            if (go[0] >= 0) {
                char byte = 0;
                close(go[1]);
                [[maybe_unused]] ssize_t n = read(go[0], &byte, 1);
            }
            exec_door(args, env, options.frozen_second.has_value());
        }
        if (go[0] >= 0) {
            close(go[0]);
            if (pid_ > 0) type_before_start(options.typed_before_start);
            close(go[1]);  // the door may start
        }
        if (options.keep_terminal && pid_ > 0) slave_ = open(ptsname(output_fd_), O_RDWR | O_NOCTTY);
    }
    ~PtyDoor() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
        if (slave_ >= 0) close(slave_);
    }
    PtyDoor(const PtyDoor&) = delete;
    PtyDoor& operator=(const PtyDoor&) = delete;

    bool started() const { return pid_ > 0 && output_fd_ >= 0; }
    const termios& initial_modes() const { return initial_; }
    int terminal() const { return slave_; }
    pid_t pid() const { return pid_; }

    void send(std::string_view bytes) const {
        [[maybe_unused]] ssize_t n = write(output_fd_, bytes.data(), bytes.size());
    }
    // The terminal answers what the door asks of it (the cursor's place);
    // else it stays silent, as many BBS terminals do.
    bool answers = false;

    // The caller's window resized: the terminal's size set (the kernel
    // signals SIGWINCH to the door), and the caller's screen as the
    // terminal leaves it (ScreenReader::resize_screen).
    void resize_window(int columns, int rows) {
        const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
        ioctl(output_fd_, TIOCSWINSZ, &size);
        resize_screen(columns, rows);
    }
    // Closes the caller's side of the terminal, as a dropped line does.
    void hang_up() {
        close(output_fd_);
        output_fd_ = -1;
    }
    // The exit status once the door has ended, reading its output meanwhile;
    // nullopt if it still runs after timeout_ms.
    std::optional<int> wait_exit(int timeout_ms = WAIT_GUARD_MS) {
        if (!reap(pid_, status_, timeout_ms, 20)) return std::nullopt;
        return exit_status(*status_);
    }

protected:
    bool read_some(int timeout_ms) override {
        const bool more = DoorOutput::read_some(timeout_ms);
        if (const std::string replies = screen_.take_replies(); answers && !replies.empty()) send(replies);
        return more;
    }

private:
    // Writes bytes to the terminal and waits until they stand in its input
    // (a pty hands written bytes on to the line discipline later).
    void type_before_start(std::string_view bytes) {
        send(bytes);
        const int slave = open(ptsname(output_fd_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        pollfd ready{slave, POLLIN, 0};
        poll(&ready, 1, WAIT_GUARD_MS);
        close(slave);
    }

    termios initial_;
    pid_t pid_ = -1;
    int slave_ = -1;
    std::optional<int> status_;
};

}  // namespace zm::test
