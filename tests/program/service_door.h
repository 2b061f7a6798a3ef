// The executable as a service starts it: a loopback TCP connection on its
// standard input and output, no board, for the tests that play over it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace zm::test {

// A TCP connection over loopback: the caller's end and the door's.
struct Loopback {
    Loopback() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~Loopback() {
        for (int fd : {caller, door})
            if (fd >= 0) close(fd);
    }
    void close_door_end() {
        close(door);
        door = -1;
    }
    int caller = -1;
    int door = -1;
};

// The door with the socket as its standard input and output, as an inetd
// or a socket unit starts it; for --check its output on a pipe instead.
class ServiceDoor : public DoorOutput {
public:
    ServiceDoor(const std::vector<std::string>& args, int socket, bool output_on_pipe = false,
                std::optional<std::time_t> frozen_second = std::nullopt,
                const std::vector<std::string>& environment = {}, bool steady_clock_stopped = false) {
        use_terminal(80, 25, charset_in(args));
        int out[2] = {-1, -1}, err[2];
        if (pipe2(err, O_CLOEXEC) != 0 || (output_on_pipe && pipe2(out, O_CLOEXEC) != 0)) return;
        std::vector<std::string> env = door_environment(environment, frozen_second, steady_clock_stopped);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(socket, STDIN_FILENO);
            dup2(output_on_pipe ? out[1] : socket, STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            close_range(STDERR_FILENO + 1, ~0u, 0);
            exec_door(args, env, frozen_second.has_value());
        }
        close(err[1]);
        error_fd_ = err[0];
        if (output_on_pipe) {
            close(out[1]);
            output_fd_ = out[0];
        }
    }
    ~ServiceDoor() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {output_fd_, error_fd_})
            if (fd >= 0) close(fd);
    }
    ServiceDoor(const ServiceDoor&) = delete;
    ServiceDoor& operator=(const ServiceDoor&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& errors() const { return errors_; }
    std::optional<int> wait_exit(int timeout_ms = WAIT_GUARD_MS) {
        if (!reap(pid_, status_, timeout_ms, 5)) return std::nullopt;
        char buffer[4096];
        for (ssize_t n; (n = read(error_fd_, buffer, sizeof buffer)) > 0;)
            errors_.append(buffer, static_cast<std::size_t>(n));
        return exit_status(*status_);
    }

private:
    pid_t pid_ = -1;
    int error_fd_ = -1;
    std::optional<int> status_;
    std::string errors_;
};

// Whether a door holds the node or login slot lock at path, as the kernel's
// locks show it (the holder's read mark on the first byte).
inline bool lock_held(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    holder.l_len = 1;
    const bool held = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Everything the peer receives until the door closes its end (or timeout_ms).
inline std::string receive_to_end(int fd, int timeout_ms = WAIT_GUARD_MS) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return bytes;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace zm::test
