// The telnet transport against a raw client on the other end of a socket
// pair: option offers, negotiation answers, IAC escaping, Enter pairs, and
// a caller who goes away.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/telnet_connection.h"

#include "support/door_test_support.h"
#include "support/wait_guard.h"

namespace zm {
namespace {

using test::SocketPairTest;

constexpr char IAC = '\xff';
constexpr char DONT = '\xfe';
constexpr char DO = '\xfd';
constexpr char WONT = '\xfc';
constexpr char WILL = '\xfb';
constexpr char SB = '\xfa';
constexpr char SE = '\xf0';
constexpr char NOP = '\xf1';
constexpr char AYT = '\xf6';
constexpr char BINARY = '\x00';
constexpr char ECHO_OPT = '\x01';
constexpr char SGA = '\x03';
constexpr char TTYPE = '\x18';
constexpr char NAWS = '\x1f';
constexpr char LINEMODE = '\x22';

// The door's option offers at the start, and their length.
const std::string OFFERS = std::string({IAC, WILL, ECHO_OPT, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY,
                                        IAC, DO, NAWS});

std::string bytes(std::initializer_list<char> list) { return std::string(list); }

// Everything the peer has sent within wait_ms of quiet.
std::string drain(int fd, int wait_ms = 50) {
    std::string out;
    char chunk[4096];
    pollfd wait{fd, POLLIN, 0};
    while (poll(&wait, 1, wait_ms) > 0) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

void send_all(int fd, std::string_view data) {
    ASSERT_EQ(send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

// What the connection delivers within a short while.
std::string read_some(Connection& connection, int wait_ms = 50) {
    std::string out;
    char buffer[256];
    int n;
    while ((n = connection.read(buffer, sizeof buffer, wait_ms)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// A connected pair: the door's end and the caller's raw end.
using TelnetPair = SocketPairTest;

TEST_F(TelnetPair, OffersEchoSuppressGoAheadAndBinaryAndAsksTheWindowSizeAtStart) {
    TelnetConnection connection(door_fd_);
    EXPECT_EQ(drain(client_fd_), OFFERS);
    EXPECT_EQ(connection.input_fd(), door_fd_);
}

TEST(TelnetConnection, InputIsStrippedAndNegotiationAnswered) {
    struct Case {
        const char* label;
        std::vector<std::string> chunks;  // sent one by one, read in between
        std::string data;                 // what the reader gets
        std::string replies;              // what the client gets back
    } cases[] = {
        {"client agrees to the offers",
         {bytes({IAC, DO, ECHO_OPT, IAC, DO, SGA, IAC, DO, BINARY, IAC, WILL, BINARY}) + "hi"},
         "hi", ""},
        {"unknown options refused",
         {bytes({IAC, WILL, LINEMODE}) + "x" + bytes({IAC, DO, TTYPE})},
         "x", bytes({IAC, DONT, LINEMODE, IAC, WONT, TTYPE})},
        {"the window size agreed", {bytes({IAC, WILL, NAWS})}, "", ""},
        {"echo refused, then asked for again",
         {bytes({IAC, DONT, ECHO_OPT}), bytes({IAC, DO, ECHO_OPT})},
         "", bytes({IAC, WILL, ECHO_OPT})},
        {"client offers to suppress go-ahead", {bytes({IAC, WILL, SGA})}, "", bytes({IAC, DO, SGA})},
        {"subnegotiation and commands stripped",
         {"a" + bytes({IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}) + "b" + bytes({IAC, AYT}) + "c" +
          bytes({IAC, NOP})},
         "abc", ""},
        {"IAC IAC is one 0xFF", {bytes({'\xb0', IAC, IAC, '\xdb'})}, "\xb0\xff\xdb", ""},
        {"command split over two sends", {bytes({'k', IAC}), bytes({DO, TTYPE, 'm'})}, "km",
         bytes({IAC, WONT, TTYPE})},
        {"CR NUL is one CR", {bytes({'1', '\r', '\0', '2'})}, "1\r2", ""},
        {"CR LF is one CR", {"3\r\n4"}, "3\r4", ""},
        {"pair split over two sends", {"5\r", bytes({'\0', '6'}), "\r", "\n"}, "5\r6\r", ""},
        {"LF alone passes", {"\n7\n"}, "\n7\n", ""},
        {"NUL not after CR passes", {bytes({'8', '\0', '9'})}, bytes({'8', '\0', '9'}), ""},
        {"CR CR LF is two CRs", {"\r\r\n"}, "\r\r", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        {
            TelnetConnection connection(fds[0]);
            drain(fds[1]);  // the offers
            std::string data;
            for (const std::string& chunk : c.chunks) {
                send_all(fds[1], chunk);
                data += read_some(connection);
            }
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(drain(fds[1]), c.replies);
        }
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(TelnetConnection, WindowSizeFromNawsKeepsTheKeysAroundIt) {
    struct Case {
        const char* label;
        std::string sent;     // before the door asks for the size
        ScreenSize size;
        std::string data;     // what the reader gets afterwards
    } cases[] = {
        {"the size, between keys",
         "a" + bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}) + "b", {80, 24}, "ab"},
        {"a wide one, with 0xFF doubled", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 50, IAC, SE}), {255, 50}, ""},
        {"refused", bytes({IAC, WONT, NAWS}) + "q", {0, 0}, "q"},
        {"agreed, then withdrawn", bytes({IAC, WILL, NAWS, IAC, WONT, NAWS}), {0, 0}, ""},
        {"no answer", "z", {0, 0}, "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        {
            TelnetConnection connection(fds[0]);
            drain(fds[1], 0);
            send_all(fds[1], c.sent);
            ScreenSize size = connection.screen_size();
            EXPECT_EQ(size.columns, c.size.columns);
            EXPECT_EQ(size.rows, c.size.rows);
            // Only the first call looks at the line: a size sent later
            // changes what it told no more.
            send_all(fds[1], bytes({IAC, SB, NAWS, 0, 40, 0, 12, IAC, SE}));
            size = connection.screen_size();
            EXPECT_EQ(size.columns, c.size.columns);
            EXPECT_EQ(size.rows, c.size.rows);
            EXPECT_EQ(read_some(connection), c.data);
            // Once the door has read past it, the later size is the one
            // told (the door host gives it to its wire encoder), without
            // another wait.
            size = connection.screen_size();
            EXPECT_EQ(size.columns, 40);
            EXPECT_EQ(size.rows, 12);
            // Each NAWS counts, the same size told again too: a window
            // changed and back is still one the terminal redrew.
            const unsigned told = connection.size_reports();
            EXPECT_EQ(told, c.size.columns > 0 ? 2u : 1u);
            send_all(fds[1], bytes({IAC, SB, NAWS, 0, 40, 0, 12, IAC, SE}) + "k");
            EXPECT_EQ(read_some(connection), "k");
            EXPECT_EQ(connection.size_reports(), told + 1);
        }
        close(fds[0]);
        close(fds[1]);
    }
}

// A peer that floods the socket while the door waits for its size ends the
// wait: the size behind the flood is not looked for, the keys are all kept.
TEST(TelnetConnection, AFloodEndsTheWaitForTheWindowSize) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        TelnetConnection connection(fds[0]);
        drain(fds[1], 0);
        const std::string flood(32 * 1024, 'k');
        send_all(fds[1], flood + bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}));
        ScreenSize size = connection.screen_size();
        EXPECT_EQ(size.columns, 0);
        EXPECT_EQ(size.rows, 0);
        std::string data;
        for (int i = 0; i < 100 && data.size() < flood.size(); ++i) data += read_some(connection);
        EXPECT_EQ(data, flood);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(TelnetConnection, OnAServiceTheTerminalTypeIsAskedAndKept) {
    struct Case {
        const char* label;
        std::string answer;      // the terminal's reply to DO TTYPE; "k" alone is silence
        std::string name_reply;  // its reply to SB TTYPE SEND; "" when the door sends none
        std::string type;        // what terminal_type gives
    } cases[] = {
        {"the terminal tells its type", bytes({IAC, WILL, TTYPE}),
         bytes({IAC, SB, TTYPE, 0}) + "XTERM-UTF-8" + bytes({IAC, SE}) + "k", "XTERM-UTF-8"},
        {"the terminal refuses", bytes({IAC, WONT, TTYPE}) + "k", "", ""},
        {"the terminal stays silent", "k", "", ""},
    };
    const std::string send_request = bytes({IAC, SB, TTYPE, 1, IAC, SE});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        {
            TelnetConnection::Options options;
            options.ask_terminal_type = true;
            TelnetConnection connection(fds[0], options);
            EXPECT_EQ(drain(fds[1]), OFFERS + bytes({IAC, DO, TTYPE}));
            send_all(fds[1], c.answer);
            std::string type;
            std::thread door([&connection, &type] { type = connection.terminal_type(); });
            if (!c.name_reply.empty()) {
                // The door asks for the name as soon as it reads the WILL.
                std::string request;
                char byte;
                pollfd wait{fds[1], POLLIN, 0};
                while (request.size() < send_request.size() && poll(&wait, 1, test::WAIT_GUARD_MS) == 1 &&
                       recv(fds[1], &byte, 1, 0) == 1)
                    request += byte;
                EXPECT_EQ(request, send_request);
                send_all(fds[1], c.name_reply);
            }
            door.join();
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(read_some(connection), "k") << "keys around the answer are kept";
            EXPECT_EQ(drain(fds[1]), "") << "asked once";
        }
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(TelnetPair, OutputDoublesIacAndLeavesLineEndsAlone) {
    TelnetConnection connection(door_fd_);
    drain(client_fd_);
    EXPECT_TRUE(connection.write("A\xff" "B\r\n\xcd\xba\r"));
    EXPECT_EQ(drain(client_fd_), "A\xff\xff" "B\r\n\xcd\xba\r");
    EXPECT_TRUE(connection.write(""));
}

TEST_F(TelnetPair, LargeWriteArrivesWholeThroughShortSends) {
    // Far more than the socket buffer holds: the door waits for room.
    std::string screen;
    for (int i = 0; i < 400000; ++i) screen.push_back(static_cast<char>(i % 256));
    std::string received;
    TelnetConnection connection(door_fd_);
    std::thread reader([&] {
        std::string all;
        char chunk[8192];
        pollfd wait{client_fd_, POLLIN, 0};
        std::size_t expected = OFFERS.size() + screen.size() + screen.size() / 256;  // + doubled 0xFF
        while (all.size() < expected && poll(&wait, 1, test::WAIT_GUARD_MS) > 0) {
            ssize_t n = recv(client_fd_, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            all.append(chunk, static_cast<std::size_t>(n));
        }
        received = all;
    });
    EXPECT_TRUE(connection.write(screen));
    reader.join();
    ASSERT_GE(received.size(), OFFERS.size());
    std::string expected;
    for (char c : screen) {
        expected.push_back(c);
        if (c == IAC) expected.push_back(IAC);
    }
    EXPECT_TRUE(received.substr(OFFERS.size()) == expected)
        << "received " << received.size() - OFFERS.size() << " of " << expected.size() << " bytes";
}

TEST_F(TelnetPair, ReadTimesOutWithZero) {
    TelnetConnection connection(door_fd_);
    char buffer[8];
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 20), 0);
    // Commands alone are no input either.
    send_all(client_fd_, bytes({IAC, NOP, IAC, DO, SGA}));
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 20), 0);
}

TEST_F(TelnetPair, SmallReadsTakeBufferedInputInOrder) {
    TelnetConnection connection(door_fd_);
    send_all(client_fd_, "abcdef");
    char buffer[4];
    ASSERT_EQ(connection.read(buffer, 4, 100), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    ASSERT_EQ(connection.read(buffer, 4, 0), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
}

TEST_F(TelnetPair, PeerClosingEndsReadsAfterWhatItSent) {
    TelnetConnection connection(door_fd_);
    send_all(client_fd_, "q\r");
    close_client();
    char buffer[8];
    ASSERT_EQ(connection.read(buffer, sizeof buffer, 1000), 2);
    EXPECT_EQ(std::string(buffer, 2), "q\r");
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 1000), -1);
    EXPECT_EQ(connection.read(buffer, sizeof buffer, -1), -1);
}

TEST_F(TelnetPair, WriteToAGonePeerFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end the test process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    {
        TelnetConnection connection(door_fd_);
        close_client();
        EXPECT_FALSE(connection.write("hello"));
        EXPECT_FALSE(connection.write("again"));
        char buffer[8];
        EXPECT_EQ(connection.read(buffer, sizeof buffer, 100), -1);
    }
    // Gone before the offers could be sent.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    {
        TelnetConnection connection(fds[0]);
        EXPECT_FALSE(connection.write("x"));
    }
    close(fds[0]);
    std::signal(SIGPIPE, previous);
}

TEST_F(TelnetPair, StalledPeerCountsAsGone) {
    TelnetConnection::Options options;
    options.write_stall_ms = 100;
    TelnetConnection connection(door_fd_, options);
    // The client never reads.
    EXPECT_FALSE(connection.write(std::string(4 << 20, 'x')));
    EXPECT_FALSE(connection.write("more"));
}

volatile std::sig_atomic_t hang_up = 0;
extern "C" void on_hang_up(int) { hang_up = 1; }

// True while the thread tid of this process waits in poll (the number of
// the system call it sits in, as the kernel shows it).
bool waits_in_poll(pid_t tid) {
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(call >> number)) return false;  // "running"
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// Sends SIGUSR1 to the calling thread once it waits in poll, with a handler
// that sets hang_up and does not restart system calls: the signal comes in
// the wait, not before it.
class HangUpSoon {
public:
    HangUpSoon() {
        struct sigaction action {};
        action.sa_handler = on_hang_up;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
        const pthread_t target = pthread_self();
        const pid_t tid = gettid();
        thread_ = std::thread([this, target, tid] {
            const bool waits = test::eventually([&] { return done_ || waits_in_poll(tid); });
            if (done_) return;
            // At the guard the signal comes all the same, so that the test ends.
            if (!waits) ADD_FAILURE() << "the thread never waited in poll";
            pthread_kill(target, SIGUSR1);
        });
    }
    ~HangUpSoon() {
        done_ = true;
        thread_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(TelnetPair, HangUpFlagEndsAWaitingRead) {
    hang_up = 0;
    TelnetConnection::Options options;
    options.stop = &hang_up;
    TelnetConnection connection(door_fd_, options);
    HangUpSoon signal;
    char buffer[8];
    EXPECT_EQ(connection.read(buffer, sizeof buffer, -1), -1);
    EXPECT_EQ(hang_up, 1);
}

TEST_F(TelnetPair, HangUpFlagEndsABlockedWrite) {
    hang_up = 0;
    TelnetConnection::Options options;
    options.stop = &hang_up;
    TelnetConnection connection(door_fd_, options);
    HangUpSoon signal;
    EXPECT_FALSE(connection.write(std::string(4 << 20, 'x')));
    EXPECT_FALSE(connection.write("x"));
}

TEST(IsSocket, OnlyOpenStreamSockets) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int datagram = socket(AF_INET, SOCK_DGRAM, 0);
    int file = open("/dev/null", O_RDONLY);

    EXPECT_TRUE(is_socket(pair[0]));
    EXPECT_FALSE(is_socket(pipe_fds[0]));
    EXPECT_FALSE(is_socket(datagram));
    EXPECT_FALSE(is_socket(file));
    EXPECT_FALSE(is_socket(-1));
    int stale = pair[1];
    close(pair[1]);
    EXPECT_FALSE(is_socket(stale));

    close(pair[0]);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (datagram >= 0) close(datagram);
    close(file);
}

}  // namespace
}  // namespace zm
