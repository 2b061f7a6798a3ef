// The stdio connection: raw mode on a terminal, put back on every way out;
// plain reads and writes on a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
#include <string>

#include "support/wait_guard.h"
#include "terminal/signals.h"
#include "terminal/stdio_connection.h"

namespace zm {
namespace {

enum class WayOut { Destructor, Exit, Abort, Segfault };

// Runs a child that puts the terminal in raw mode and leaves by way; returns
// whether the child saw raw mode, and the terminal's modes afterwards.
struct Outcome {
    bool was_raw = false;
    termios before{};
    termios after{};
};

Outcome leave_terminal(WayOut way) {
    Outcome outcome;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return outcome;
    tcgetattr(slave, &outcome.before);
    int report[2];
    if (pipe(report) != 0) return outcome;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // Not on the heap, so a way out that skips the destructor leaks nothing.
        alignas(StdioConnection) static unsigned char storage[sizeof(StdioConnection)];
        auto* connection = new (storage) StdioConnection(slave, slave);
        termios now{};
        tcgetattr(slave, &now);
        char raw = (connection->raw_terminal() && (now.c_lflag & ICANON) == 0) ? 'R' : 'C';
        [[maybe_unused]] ssize_t n = write(report[1], &raw, 1);
        switch (way) {
            case WayOut::Destructor:
                connection->~StdioConnection();
                _exit(0);
            case WayOut::Exit:
                std::exit(0);  // the connection is never destroyed
            case WayOut::Abort:
                std::abort();
            case WayOut::Segfault:
                std::raise(SIGSEGV);
                _exit(3);
        }
    }
    close(report[1]);
    char raw = 0;
    outcome.was_raw = read(report[0], &raw, 1) == 1 && raw == 'R';
    close(report[0]);
    waitpid(pid, nullptr, 0);
    tcgetattr(slave, &outcome.after);
    close(master);
    close(slave);
    return outcome;
}

TEST(StdioConnection, PutsTheTerminalBackOnEveryWayOut) {
    const struct {
        const char* what;
        WayOut way;
    } cases[] = {
        {"destructor", WayOut::Destructor},
        {"exit without the destructor", WayOut::Exit},
        {"abort", WayOut::Abort},
        {"segmentation fault", WayOut::Segfault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome outcome = leave_terminal(c.way);
        EXPECT_TRUE(outcome.was_raw);
        EXPECT_EQ(outcome.after.c_lflag, outcome.before.c_lflag);
        EXPECT_EQ(outcome.after.c_iflag, outcome.before.c_iflag);
        EXPECT_EQ(outcome.after.c_oflag, outcome.before.c_oflag);
    }
}

TEST(StdioConnection, PipeReadsWritesAndEnds) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    {
        StdioConnection connection(in[0], out[1]);
        EXPECT_FALSE(connection.raw_terminal());
        EXPECT_EQ(connection.input_fd(), in[0]);
        char buffer[16];
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 10), 0) << "nothing yet";
        ASSERT_EQ(write(in[1], "pq", 2), 2);
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 10), 2);
        EXPECT_EQ(std::string(buffer, 2), "pq");
        close(in[1]);
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 10), -1) << "end of input";
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 10), -1);

        EXPECT_TRUE(connection.write("screen"));
        char got[8] = {};
        EXPECT_EQ(read(out[0], got, sizeof got), 6);
        close(out[0]);
        EXPECT_FALSE(connection.write("nobody reads")) << "a closed reader fails the write";
    }
    close(in[0]);
    close(out[1]);
}

// The caller's socket a board names while it runs the door on its own
// terminal: what comes on it is the board's to read, and only its hang-up
// ends the input, also a wait for ever.
TEST(StdioConnection, AWatchedSocketIsNeverReadAndItsHangUpEndsTheInput) {
    int in[2];
    int pair[2];  // the caller's end, the door's
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    {
        StdioConnection connection(in[0], STDOUT_FILENO);
        connection.watch_for_hang_up(pair[1]);
        EXPECT_EQ(connection.hang_up_fd(), pair[1]);
        ASSERT_EQ(send(pair[0], "p", 1, 0), 1);
        char buffer[16];
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 10), 0) << "the socket's byte is no input";
        ASSERT_EQ(write(in[1], "q", 1), 1);
        pollfd ready{in[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, test::WAIT_GUARD_MS), 1);
        EXPECT_EQ(connection.read_ready(buffer, sizeof buffer), 1);
        EXPECT_EQ(buffer[0], 'q') << "the terminal's byte is";

        close(pair[0]);
        EXPECT_EQ(connection.read(buffer, sizeof buffer, -1), -1) << "the hang-up ends a wait for ever";
        EXPECT_TRUE(connection.input_ready());
        EXPECT_EQ(connection.read_ready(buffer, sizeof buffer), -1);
        EXPECT_EQ(recv(pair[1], buffer, sizeof buffer, MSG_DONTWAIT), 1) << "the byte was left on the socket";
    }
    close(in[0]);
    close(in[1]);
    close(pair[1]);
}

// A window change signal is counted as a size the terminal told, and turns
// the window descriptor readable until drained; it leaves the caller there.
TEST(StdioConnection, AWindowChangeSignalIsASizeReport) {
    door_signals::install();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StdioConnection pipe_ends(fds[0], fds[1]);
    const unsigned before = pipe_ends.size_reports();
    std::raise(SIGWINCH);
    EXPECT_EQ(pipe_ends.size_reports(), before + 1);
    pollfd window{door_signals::window_fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&window, 1, 0), 1);
    door_signals::drain_window_fd();
    EXPECT_EQ(::poll(&window, 1, 0), 0);
    EXPECT_EQ(door_signals::caught(), 0) << "no leave signal";
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace zm
