// Where the caller is when the drop file names a socket, through the real
// executable: on the terminal the board made for the door (a pseudo-terminal
// in the door's own session), the socket only watched for his hang-up; on
// the socket when standard input is a terminal of another session (the
// console of whoever started the board); and on a board's relayed socket in
// plain bytes. --check says the same as the start does.
#include <gtest/gtest.h>

// First: the terminal headers below define ECHO, which the telnet peer
// names as telnet's option.
#include "telnet_peer.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_run.h"
#include "support/door_process.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

// WWIV's DOOR32.SYS, the same in both of its exec modes: comm type 0 and
// its socket, the time in seconds.
const std::string WWIV_DOOR32 = "0\r\n3\r\n38400\r\nWWIV 5.9\r\n1\r\nAnn Smith\r\nAnn\r\n10\r\n1800\r\n1\r\n2\r\n";

std::vector<std::string> with_check(std::vector<std::string> args) {
    args.insert(args.begin(), "--check");
    return args;
}

// The door as a board's daemon started from a sysop's shell runs it: its
// standard input, output and error the shell's terminal, the controlling
// terminal of the shell's session, which neither the door nor its parent
// (the board) leads. What the door writes there is read from the master.
class ConsoleDoor : public DoorOutput {
public:
    ConsoleDoor(const std::vector<std::string>& args, int socket) {
        int console = -1;
        if (openpty(&output_fd_, &console, nullptr, nullptr, nullptr) != 0) return;
        std::vector<std::string> env = door_environment({}, std::nullopt);
        pid_ = fork();
        if (pid_ == 0) {
            // The shell: its own session, the terminal its console.
            setsid();
            ioctl(console, TIOCSCTTY, 0);
            const pid_t board = fork();
            if (board == 0) {
                // The board's daemon: a plain fork for the door.
                const pid_t door = fork();
                if (door == 0) {
                    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(console, fd);
                    dup2(fcntl(socket, F_DUPFD, 10), DOOR_SOCKET_FD);
                    close_range(DOOR_SOCKET_FD + 1, ~0u, 0);
                    exec_door(args, env, false);
                }
                _exit(wait_for(door));
            }
            _exit(wait_for(board));
        }
        close(console);
    }
    ~ConsoleDoor() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }
    ConsoleDoor(const ConsoleDoor&) = delete;
    ConsoleDoor& operator=(const ConsoleDoor&) = delete;

    bool started() const { return pid_ > 0; }
    std::optional<int> wait_exit(int timeout_ms = WAIT_GUARD_MS) {
        if (!reap(pid_, status_, timeout_ms, 20)) return std::nullopt;
        return exit_status(*status_);
    }

private:
    static int wait_for(pid_t child) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return 127;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
};

// WWIV's STDIO mode, Magicka's Stdio = true: the board runs the door on a
// pseudo-terminal it made (the door leads its session) and still names the
// caller's socket. The caller is on the terminal; the socket is neither
// written nor read, and its hang-up ends the game.
TEST(DoorConnection, OnTheTerminalTheBoardMadeTheNamedSocketIsOnlyWatched) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", WWIV_DOOR32);
    const std::vector<std::string> args = {"--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path()};
    SocketPair pair;
    ASSERT_GE(pair.fds[0], 0);

    PtyDoor check(with_check(args), {.socket = pair.fds[1]});
    ASSERT_TRUE(check.started());
    EXPECT_EQ(check.wait_exit(), 0) << check.output();
    EXPECT_NE(unwrapped(check.output())
                  .find("\nConnection: standard input and output (line 2 names handle 3, but standard input is the "
                        "controlling terminal of the door's own session, made for it by the board: the caller is "
                        "there, and the socket is only watched for his hang-up)\n"),
              std::string::npos)
        << check.output();

    PtyDoor door(args, {.socket = pair.fds[1]});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    // A pull typed on the socket, then the caller hangs up there.
    ASSERT_EQ(send(pair.fds[0], "p", 1, MSG_NOSIGNAL), 1);
    shutdown(pair.fds[0], SHUT_WR);
    EXPECT_EQ(door.wait_exit(), 0) << "the socket's hang-up ended the game";

    char byte = 0;
    EXPECT_EQ(recv(pair.fds[1], &byte, 1, MSG_PEEK | MSG_DONTWAIT), 1) << "the door never read the socket";
    EXPECT_EQ(recv(pair.fds[0], &byte, 1, MSG_DONTWAIT), -1) << "nor wrote to it";
    const std::string log = dir.read("SYSTEM.LOG");
    EXPECT_NE(log.find("Door : caller gone: end of input\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Minutes Won"), std::string::npos) << "no pull was played: " << log;
}

// WWIV's socket mode, Magicka's Stdio = false, the board started from a
// shell: standard input is the shell's terminal, not the caller's. The game
// is played on the socket, nothing of it on the console, and the system log
// says why as --check does.
TEST(DoorConnection, ATerminalOfAnotherSessionIsPassedOverForTheNamedSocket) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", WWIV_DOOR32);
    const std::vector<std::string> args = {"--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path()};
    const std::string note =
        "standard input is a terminal not made for the door, not the caller's: the caller is on the socket 3 that line "
        "2 names";
    SocketPair pair;
    ASSERT_GE(pair.fds[0], 0);

    ConsoleDoor check(with_check(args), pair.fds[1]);
    ASSERT_TRUE(check.started());
    EXPECT_EQ(check.wait_exit(), 0) << check.output();
    const std::string report = unwrapped(check.output());
    EXPECT_NE(report.find("\nConnection: the socket 3 (line 2 names handle 3, an open socket, and standard input is "
                          "a terminal the board did not make for the door (its session is led by neither the door "
                          "nor its parent: the console of whoever started the board), not the caller's)\n"),
              std::string::npos)
        << check.output();
    EXPECT_NE(report.find("\nProtocol: telnet"), std::string::npos) << check.output();
    EXPECT_NE(report.find("Noted in SYSTEM.LOG at the start: " + note + "\n"), std::string::npos) << check.output();

    ConsoleDoor door(args, pair.fds[1]);
    ASSERT_TRUE(door.started());
    TelnetPeer caller(pair.fds[0]);
    caller.use_terminal(80, 25, Charset::Cp437);
    ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
    shutdown(pair.fds[0], SHUT_WR);  // the caller hangs up
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.output(), "") << "nothing on the console";
    const std::string log = dir.read("SYSTEM.LOG");
    EXPECT_NE(log.find("Door : " + note + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Door : caller gone: end of input\n"), std::string::npos) << log;
}

// The caller's side of a board's relay: plain bytes, which must never hold
// a telnet command.
class RelayPeer : public ScreenReader {
public:
    explicit RelayPeer(int fd) : fd_(fd) {}
    const std::string& raw() const { return raw_; }
    void send(std::string_view bytes) const {
        [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    bool read_some(int timeout_ms) override {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0) return timeout_ms > 0;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        raw_.append(buffer, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // An IAC is a fault here: the board would pass it on as a character.
        return raw_.find('\xFF') == std::string::npos;
    }

private:
    int fd_;
    std::string raw_;
};

// Synchronet's socket I/O: standard input is /dev/null, the socket a relay
// of the board's, which speaks telnet to the caller itself. The door sends
// no telnet and takes 0xFF from the caller as a byte like others, however
// it knows the board.
TEST(DoorConnection, ABoardsRelayedSocketCarriesPlainBytesBothWays) {
    const std::string synchronet_door32 =
        "2\r\n3\r\n38400\r\nSynchronet 3.20\r\n1\r\nAnn Smith\r\nAnn\r\n10\r\n30\r\n1\r\n2\r\n";
    struct Case {
        const char* what;
        bool door32;                       // the drop file names the board and the socket
        std::vector<std::string> options;  // besides the system directory
        std::vector<std::string> environment;
    } cases[] = {
        {"DOOR32.SYS line 4", true, {}, {}},
        {"--socket and --board-type", false, {"--socket", "3", "--board-type", "synchronet", "--user", "Ann"}, {}},
        {"--socket and $SBBSNODE", false, {"--socket", "3", "--user", "Ann"}, {"SBBSNODE=/sbbs/node1/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        std::vector<std::string> args = c.options;
        if (c.door32) {
            dir.write("DOOR32.SYS", synchronet_door32);
            args.insert(args.end(), {"--dropfile", dir.path() + "DOOR32.SYS"});
        }
        args.insert(args.end(), {"--system-dir", dir.path(), "--idle-timeout", "30"});
        SocketPair pair;
        ASSERT_GE(pair.fds[0], 0);
        const DoorSetup check_setup{.socket = pair.fds[1], .environment = c.environment, .stdin_path = "/dev/null"};
        DoorProcess check(with_check(args), check_setup);
        ASSERT_TRUE(check.started());
        EXPECT_EQ(check.wait_exit(), 0) << check.output();
        const std::string report = unwrapped(check.output());
        EXPECT_NE(report.find("; Synchronet relays it and speaks telnet to the caller itself: plain bytes, no "
                              "telnet)\nProtocol: plain bytes both ways, no telnet: the board relays the socket\n"),
                  std::string::npos)
            << check.output();

        const WinningSecond win = winning_second(std::time(nullptr));
        DoorSetup setup = check_setup;
        setup.frozen_second = win.second;
        DoorProcess door(args, setup);
        ASSERT_TRUE(door.started());
        close(pair.fds[1]);
        pair.fds[1] = -1;
        RelayPeer caller(pair.fds[0]);
        caller.use_terminal(80, 25, Charset::Cp437);
        const std::optional<std::size_t> drawn = caller.wait_until(game_screen_drawn);
        ASSERT_TRUE(drawn) << caller.picture();
        // Read as telnet, IAC WILL would take the P for its option.
        caller.send("\xFF\xFBp");
        ASSERT_TRUE(wait_for_winning_turn(caller, *drawn)) << caller.picture();
        caller.send("q");
        ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
        caller.send("\r");
        EXPECT_EQ(door.wait_exit(), 0);
        while (caller.read_some(0)) {
        }
        EXPECT_EQ(caller.raw().find('\xFF'), std::string::npos) << "no telnet command reached the relay";
        EXPECT_EQ(door.output(), "");
    }
}

}  // namespace
}  // namespace zm::test
