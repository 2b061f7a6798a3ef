// The door behind the machine's own socket engine, as the shipped systemd
// units run it: systemd-socket-activate accepts each connection on a
// loopback port and starts a door with it as standard input and output. A
// real telnet client under a pseudo-terminal plays, and a script speaks
// rlogin. Skipped where the engine or the client is not installed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/door_process.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

std::optional<std::string> program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(name);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return std::nullopt;
}

// A loopback port nobody listens on just now.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// systemd-socket-activate --inetd --accept on a free loopback port, a door
// per connection with door_args. The engine hands its doors only the
// variables it is told to (-E), so the frozen clock goes that way.
class SocketEngine {
public:
    SocketEngine(const std::string& engine, std::vector<std::string> door_args, std::time_t frozen_second) {
        door_args.insert(door_args.begin(), "--reel-clock=wall");
        std::vector<std::string> passed;
        for (const std::string& e : door_environment({}, frozen_second))
            for (std::string_view name : {"LD_PRELOAD=", "ZM_FROZEN_TIME=", "ASAN_OPTIONS=", "UBSAN_OPTIONS="})
                if (e.starts_with(name)) passed.push_back(e);
        // A port taken between the look and the engine's bind: another one.
        for (int tries = 0; tries < 5 && !listening_; ++tries) start(engine, door_args, passed);
    }
    ~SocketEngine() { stop(); }
    SocketEngine(const SocketEngine&) = delete;
    SocketEngine& operator=(const SocketEngine&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }
    const std::string& said() const { return said_; }

private:
    void start(const std::string& engine, const std::vector<std::string>& door_args,
               const std::vector<std::string>& passed) {
        stop();
        port_ = free_port();
        std::vector<std::string> args{engine, "--inetd", "--accept", "-l", "127.0.0.1:" + std::to_string(port_)};
        for (const std::string& e : passed) args.insert(args.end(), {"-E", e});
        args.push_back(ZM_DOOR_BINARY);
        args.insert(args.end(), door_args.begin(), door_args.end());
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(err[1], STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(engine.c_str(), argv.data());
            _exit(127);
        }
        close(err[1]);
        error_fd_ = err[0];
        // The engine says so on standard error once it listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
        while (said_.find("Listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{error_fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            char buffer[512];
            const ssize_t n = read(error_fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            said_.append(buffer, static_cast<std::size_t>(n));
        }
        listening_ = said_.find("Listening on") != std::string::npos;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (error_fd_ >= 0) close(error_fd_);
        pid_ = -1;
        error_fd_ = -1;
    }

    pid_t pid_ = -1;
    int error_fd_ = -1;
    int port_ = -1;
    bool listening_ = false;
    std::string said_;
};

// A program on a new 80x25 pseudo-terminal, as a caller's terminal runs his
// client: what it shows is read from the terminal's master side.
class PtyClient : public DoorOutput {
public:
    explicit PtyClient(std::vector<std::string> args, const std::vector<std::string>& environment) {
        winsize size{25, 80, 0, 0};
        std::vector<std::string> env = door_environment(environment, std::nullopt);
        pid_ = forkpty(&output_fd_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            std::vector<char*> envp;
            for (std::string& e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~PtyClient() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_fd_ >= 0) close(output_fd_);
    }
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool started() const { return pid_ > 0 && output_fd_ >= 0; }
    void send(std::string_view keys) const {
        [[maybe_unused]] ssize_t n = write(output_fd_, keys.data(), keys.size());
    }
    std::optional<int> wait_exit(int timeout_ms = WAIT_GUARD_MS) {
        if (!reap(pid_, status_, timeout_ms, 20)) return std::nullopt;
        return exit_status(*status_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A caller's end of a TCP connection to the engine's port, bytes as they come.
class TcpCaller : public DoorOutput {
public:
    explicit TcpCaller(int port) {
        output_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (output_fd_ >= 0 && connect(output_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(output_fd_);
            output_fd_ = -1;
        }
    }
    ~TcpCaller() {
        if (output_fd_ >= 0) close(output_fd_);
    }
    TcpCaller(const TcpCaller&) = delete;
    TcpCaller& operator=(const TcpCaller&) = delete;

    bool connected() const { return output_fd_ >= 0; }
    void send(std::string_view bytes) const {
        [[maybe_unused]] ssize_t n = ::send(output_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // True once the door has closed its end, reading what came before;
    // false at the guard.
    bool wait_closed() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
        while (std::chrono::steady_clock::now() < deadline)
            if (!read_some(50) && ended()) return true;
        return false;
    }

private:
    bool ended() const {
        char byte;
        return recv(output_fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
};

// A file the door writes when it ends, which may come after the caller's
// side has seen the connection close.
std::string read_when(const TempDir& dir, const std::string& name, std::string_view holding) {
    std::string text;
    eventually([&] { return (text = dir.read(name)).find(holding) != std::string::npos; });
    return text;
}

std::optional<std::string> engine_or_skip() {
    return program_on_path("systemd-socket-activate");
}

TEST(ServiceEngine, ATelnetClientPlaysOnePullWithOneKey) {
    const std::optional<std::string> engine = engine_or_skip();
    if (!engine) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    std::optional<std::string> telnet = program_on_path("telnet");
    if (!telnet) telnet = program_on_path("inetutils-telnet");
    if (!telnet) GTEST_SKIP() << "no telnet client is installed (Debian package inetutils-telnet)";

    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    SocketEngine service(*engine, {"--system-dir", dir.path(), "--user", "Ann", "--idle-timeout", "30"}, win.second);
    ASSERT_TRUE(service.listening()) << service.said();

    PtyClient caller({*telnet, "127.0.0.1", std::to_string(service.port())}, {"TERM=ansi"});
    ASSERT_TRUE(caller.started());
    // A DOS-font terminal: each byte a glyph of code page 437.
    caller.use_terminal(80, 25, Charset::Cp437);
    const std::optional<std::size_t> drawn = caller.wait_until(game_screen_drawn);
    ASSERT_TRUE(drawn) << caller.picture();
    EXPECT_TRUE(caller.screen().moment(*drawn).row(1).starts_with("╔══")) << "code page 437 bytes pass as they are";

    // One key and no Enter: a client left in line mode would hold it back.
    caller.send("p");
    const std::optional<std::size_t> paid =
        caller.wait_until([](const ScreenMoment& m) { return m.shows("Congratulations You Won"); }, *drawn);
    ASSERT_TRUE(paid) << caller.picture();
    ASSERT_TRUE(caller.wait_until(paid_turn_done, *paid)) << caller.picture();

    caller.send("q");
    ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
    caller.send("\r");
    // The game over, the door closes the connection and the client ends.
    EXPECT_TRUE(caller.wait_exit().has_value()) << caller.picture();
    EXPECT_TRUE(caller.screen().showed("Connection closed by foreign host.")) << caller.picture();

    const std::string line =
        format_text("%s 001 %03d Ann", play_log_date(win.second).c_str(), win.net_minutes);
    EXPECT_EQ(read_when(dir, "HZWSLOTS.LOG", line), line + "\r\n");
    const std::string won = format_text("node 1  HZW SLOT : %03d Minutes Won \n", win.net_minutes);
    EXPECT_NE(read_when(dir, "SYSTEM.LOG", won).find(won), std::string::npos) << dir.read("SYSTEM.LOG");
}

// The client's side of RFC 1282: client user, server user and terminal, each
// ended by a NUL, after a NUL.
std::string rlogin_handshake(std::string_view client_user, std::string_view server_user) {
    using namespace std::string_literals;
    return "\0"s + std::string(client_user) + "\0"s + std::string(server_user) + "\0"s + "ansi/38400" + "\0"s;
}

TEST(ServiceEngine, AnAllowedRloginPeerPlaysUnderItsBoardsName) {
    const std::optional<std::string> engine = engine_or_skip();
    if (!engine) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    SocketEngine service(*engine, {"--rlogin", "--allow", "127.0.0.1=HUB", "--system-dir", dir.path(),
                                   "--idle-timeout", "30"},
                         win.second);
    ASSERT_TRUE(service.listening()) << service.said();

    TcpCaller caller(service.port());
    ASSERT_TRUE(caller.connected());
    caller.send(rlogin_handshake("Ann", "guest"));
    ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
    EXPECT_EQ(caller.output().substr(0, 1), std::string(1, '\0')) << "the handshake is answered first";

    caller.send("p");
    ASSERT_TRUE(caller.wait_for("Congratulations You Won")) << caller.picture();
    caller.send("q");
    ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
    caller.send("\r");
    EXPECT_TRUE(caller.wait_closed());

    const std::string line =
        format_text("%s 001 %03d Ann@HUB", play_log_date(win.second).c_str(), win.net_minutes);
    EXPECT_EQ(read_when(dir, "HZWSLOTS.LOG", line), line + "\r\n");
}

TEST(ServiceEngine, ARloginPeerOutsideTheAllowListIsRefusedAndLogged) {
    const std::optional<std::string> engine = engine_or_skip();
    if (!engine) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian package systemd)";
    TempDir dir;
    prepare_system_dir(dir);
    SocketEngine service(*engine, {"--rlogin", "--allow", "192.0.2.0/24", "--system-dir", dir.path()},
                         std::time(nullptr));
    ASSERT_TRUE(service.listening()) << service.said();

    TcpCaller caller(service.port());
    ASSERT_TRUE(caller.connected());
    caller.send(rlogin_handshake("Ann", "guest"));
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_FALSE(caller.screen().find(game_screen_drawn)) << caller.picture();

    const std::string log = read_when(dir, "SYSTEM.LOG", "127.0.0.1");
    EXPECT_NE(log.find("127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "") << "no game";
}

}  // namespace
}  // namespace zm::test
