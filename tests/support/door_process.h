// The real door executable as a board starts it: standard input and output
// on pipes, optionally a socket handed over as descriptor 3, and the wall
// clock frozen at a chosen second (tests/support/frozen_clock.cpp) with the
// reels on it (--reel-clock wall) so a pull shows what the test planned, or
// its monotonic clock stopped (tests/support/stopped_clock.cpp).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "support/caller_screen.h"
#include "support/door_test_support.h"
#include "support/game_moments.h"
#include "support/reel_script.h"

extern char** environ;

namespace zm::test {

// The descriptor number a handed-over socket has in the door.
inline constexpr int DOOR_SOCKET_FD = 3;

// A second whose first pull shows a pair that pays more than its stake of
// one minute and is no triple, and the minutes that pull wins (stake off).
struct WinningSecond {
    std::time_t second = 0;
    int net_minutes = 0;
};

inline WinningSecond winning_second(std::time_t from) {
    for (std::time_t t = from;; ++t) {
        const auto [a, b, c] = reels_at(static_cast<std::uint32_t>(t));
        if (a == b && a != SYMBOL_SKULLS && c != b && c != SYMBOL_BAR)
            return {t, pay_multiplier_of(a) / 5 - 1};
    }
}

// The first second at or after from whose first pull shows what shows()
// accepts (any of the 65536 reel seconds); nullopt when none does.
template <typename Shows>
std::optional<std::time_t> second_whose_pull(std::time_t from, Shows shows) {
    for (std::time_t t = from; t < from + 65536; ++t) {
        const auto [a, b, c] = reels_at(static_cast<std::uint32_t>(t));
        if (shows(a, b, c)) return t;
    }
    return std::nullopt;
}

// A first pull that shows a pair of symbol and no triple: with a stake s it
// wins s times a fifth of the symbol's pay, the stake off.
inline std::optional<std::time_t> pair_second(std::time_t from, ReelSymbol symbol) {
    return second_whose_pull(from, [symbol](ReelSymbol a, ReelSymbol b, ReelSymbol c) {
        return a == symbol && b == symbol && c != symbol && c != SYMBOL_BAR;
    });
}

// A first pull that pays nothing (no pair, no CHERRY first): the stake lost.
inline std::optional<std::time_t> losing_second(std::time_t from) {
    return second_whose_pull(from, [](ReelSymbol a, ReelSymbol b, ReelSymbol) { return a != b && a != SYMBOL_CHERRY; });
}

// A first pull that forfeits the call: SKULLS, SKULLS, and SKULLS or BAR.
inline std::optional<std::time_t> forfeit_second(std::time_t from) {
    return second_whose_pull(from, [](ReelSymbol a, ReelSymbol b, ReelSymbol c) {
        return a == SYMBOL_SKULLS && b == SYMBOL_SKULLS && (c == SYMBOL_SKULLS || c == SYMBOL_BAR);
    });
}

// An ordinary user the door runs as, as a board runs its doors.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};
// The status of a door that could not be made that user.
inline constexpr int EXIT_NOT_RUN_AS = 126;

struct DoorSetup {
    int socket = -1;                           // becomes DOOR_SOCKET_FD in the door
    std::optional<std::time_t> frozen_second{};  // time() as the door sees it
    bool reels_on_frozen_second = true;          // --reel-clock wall with frozen_second
    std::vector<std::string> environment{};      // NAME=value, over the test's own
    // The largest file the door may write (RLIMIT_FSIZE): a write past it
    // fails as on a full disk.
    rlim_t file_size_limit = RLIM_INFINITY;
    // Run the door as this user and group (the test must be root for it);
    // a door that cannot be made that user ends with EXIT_NOT_RUN_AS.
    std::optional<RunAs> run_as{};
    // The monotonic clock stands still (tests/support/stopped_clock.cpp): a
    // wait only its time would end never ends.
    bool steady_clock_stopped = false;
    // Standard input opened from this path (/dev/null, a regular file)
    // rather than the test's pipe; with stdin_closed, none at all.
    std::optional<std::string> stdin_path{};
    bool stdin_closed = false;
    bool stdin_at_end = false;  // the test's pipe, its writer closed before the start
};

// The door's environment: the test's own without a default config file,
// with settings (NAME=value) over it, the preloaded frozen clock at second
// when given, the stopped monotonic clock when asked for, and the jumping
// one where a setting names its file (ClockJumps::setting). A sanitizer build wants its runtime
// first; a preloaded library comes first here, so the sanitizer is told not
// to mind.
inline std::vector<std::string> door_environment(const std::vector<std::string>& settings,
                                                 std::optional<std::time_t> frozen_second,
                                                 bool steady_clock_stopped = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // No config file of the machine's (/etc/zephyrmandolin.conf) under a
    // test's options, unless the test names one.
    std::erase_if(env, [](const std::string& e) { return e.starts_with("ZEPHYRMANDOLIN_CONFIG="); });
    env.push_back("ZEPHYRMANDOLIN_CONFIG=");
    for (const std::string& set : settings) {
        const std::string name = set.substr(0, set.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
        env.push_back(set);
    }
    std::string preload;
    if (frozen_second) {
        preload = ZM_FROZEN_CLOCK;
        env.push_back("ZM_FROZEN_TIME=" + std::to_string(*frozen_second));
    }
    if (steady_clock_stopped) preload += (preload.empty() ? "" : ":") + std::string(ZM_STOPPED_CLOCK);
#ifdef ZM_JUMP_CLOCK
    if (std::any_of(settings.begin(), settings.end(),
                    [](const std::string& set) { return set.starts_with("ZM_CLOCK_JUMPS="); }))
        preload += (preload.empty() ? "" : ":") + std::string(ZM_JUMP_CLOCK);
#endif
    if (!preload.empty()) {
        std::erase_if(env, [](const std::string& e) { return e.starts_with("LD_PRELOAD="); });
        env.push_back("LD_PRELOAD=" + preload);
    }
    if (std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("LD_PRELOAD="); })) {
        constexpr std::string_view ASAN = "ASAN_OPTIONS=";
        auto asan = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(ASAN); });
        if (asan == env.end()) env.push_back(std::string(ASAN) + "verify_asan_link_order=0");
        else *asan += ":verify_asan_link_order=0";
    }
    return env;
}

// The door's monotonic clock, moved on by the test
// (tests/support/jump_clock.cpp): setting() goes into the door's
// environment, and each jump() moves its clock on at once, its waits and
// timeouts with it.
class ClockJumps {
public:
    ClockJumps() : path_(dir_.path() + "clock-jumps") { jump(std::chrono::milliseconds(0)); }
    std::string setting() const { return "ZM_CLOCK_JUMPS=" + path_; }
    void jump(std::chrono::milliseconds by) {
        offset_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const ssize_t written = pwrite(fd, &offset_ns_, sizeof offset_ns_, 0);
        close(fd);
        (void)written;
    }

private:
    TempDir dir_;
    std::string path_;
    std::int64_t offset_ns_ = 0;
};

// In a child made to become the door: the door with args and environment
// env, its reels on the wall clock with wall_reels; status 127 when it
// cannot be run.
[[noreturn]] inline void exec_door(const std::vector<std::string>& args, std::vector<std::string>& env,
                                   bool wall_reels) {
    std::vector<char*> argv{const_cast<char*>(ZM_DOOR_BINARY)};
    std::string wall = "--reel-clock=wall";
    if (wall_reels) argv.push_back(wall.data());
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(ZM_DOOR_BINARY, argv.data(), envp.data());
    _exit(127);
}

// How the door's --charset in args has it send characters; otherwise where
// it is not given.
inline Charset charset_in(const std::vector<std::string>& args, Charset otherwise = Charset::Utf8) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--charset") continue;
        if (args[i + 1] == "cp437") return Charset::Cp437;
        if (args[i + 1] == "utf8") return Charset::Utf8;
    }
    return otherwise;
}

// What the door writes, read from one descriptor (a pipe, or the master
// side of its terminal): the bytes in one text, and the caller's screen
// they draw (tests/support/caller_screen.h), which the waits look at.
class DoorOutput : public ScreenReader {
public:
    const std::string& output() const { return output_; }

    // Takes what the door wrote, without waiting.
    void drain() {
        while (read_some(0)) {
        }
    }

protected:
    // False once the output gives nothing more (the door is gone, or the
    // descriptor is closed), or when nothing came within timeout_ms.
    bool read_some(int timeout_ms) override {
        if (output_fd_ < 0) return false;
        pollfd ready{output_fd_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0) return timeout_ms > 0;
        char buffer[4096];
        const ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        screen_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        return true;
    }

    // Waits until pid has ended (its wait status in status), reading the
    // output every poll_ms meanwhile, then takes the rest; false while it
    // still runs after timeout_ms.
    bool reap(pid_t pid, std::optional<int>& status, int timeout_ms, int poll_ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!status) {
            int wait_status = 0;
            if (waitpid(pid, &wait_status, WNOHANG) == pid) {
                status = wait_status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (!read_some(poll_ms)) usleep(static_cast<useconds_t>(poll_ms) * 400);
        }
        drain();
        return true;
    }
    // The exit status, or 128 + the signal that killed it.
    static int exit_status(int wait_status) {
        return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    }

    int output_fd_ = -1;
    std::string output_;
};

class DoorProcess : public DoorOutput {
public:
    explicit DoorProcess(const std::vector<std::string>& args, const DoorSetup& setup = {}) {
        use_terminal(80, 25, charset_in(args));
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> env =
            door_environment(setup.environment, setup.frozen_second, setup.steady_clock_stopped);
        if (setup.stdin_at_end) {
            close(in[1]);
            in[1] = -1;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            if (setup.stdin_path) {
                const int file = open(setup.stdin_path->c_str(), O_RDONLY);
                dup2(file, STDIN_FILENO);
            }
            if (setup.stdin_closed) close(STDIN_FILENO);
            if (setup.socket >= 0) {
                int moved = fcntl(setup.socket, F_DUPFD, 10);
                dup2(moved, DOOR_SOCKET_FD);
            }
            if (setup.file_size_limit != RLIM_INFINITY) {
                const rlimit limit{setup.file_size_limit, setup.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (setup.run_as && (setgroups(0, nullptr) != 0 || setgid(setup.run_as->gid) != 0 ||
                                 setuid(setup.run_as->uid) != 0))
                _exit(EXIT_NOT_RUN_AS);
            // Only what a board hands over: nothing of the test's own.
            close_range(setup.socket >= 0 ? DOOR_SOCKET_FD + 1 : STDERR_FILENO + 1, ~0u, 0);
            exec_door(args, env, setup.frozen_second && setup.reels_on_frozen_second);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_fd_ = out[0];
        error_fd_ = err[0];
    }
    ~DoorProcess() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_fd_, error_fd_})
            if (fd >= 0) close(fd);
    }
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& errors() const { return errors_; }
    int output_fd() const { return output_fd_; }

    void send(std::string_view bytes) const {
        if (input_ < 0) return;
        [[maybe_unused]] ssize_t n = write(input_, bytes.data(), bytes.size());
    }
    // Ends the door's input, as a board's pipe does when the caller is gone.
    void close_input() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Stops reading the door's output, as a caller's side that is gone.
    void close_output() {
        if (output_fd_ >= 0) close(output_fd_);
        output_fd_ = -1;
    }

    // The exit status (128 + signal when killed) once the door has ended,
    // reading its output meanwhile; nullopt while it still runs after timeout_ms.
    std::optional<int> wait_exit(int timeout_ms = WAIT_GUARD_MS) {
        if (!reap(pid_, status_, timeout_ms, 5)) return std::nullopt;
        for (ssize_t n; error_fd_ >= 0 && (n = read(error_fd_, buffer_, sizeof buffer_)) > 0;)
            errors_.append(buffer_, static_cast<std::size_t>(n));
        return exit_status(*status_);
    }

    using DoorOutput::read_some;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int error_fd_ = -1;
    std::optional<int> status_;
    std::string errors_;
    char buffer_[4096];
};

// Once a pull at a winning second has begun: reads on until its turn is
// over and the door waits at the command prompt again. A key typed ahead
// acts only while the caller is there, so a test that hangs up after a pull
// waits for it first.
template <typename Door>
bool wait_for_winning_turn(Door& door, std::size_t from = 0) {
    const std::optional<std::size_t> won =
        door.wait_until([](const ScreenMoment& m) { return m.shows("Congratulations You Won"); }, from);
    return won && door.wait_until(paid_turn_done, *won).has_value();
}

// Reads until turn has begun (its number in the turn-number field) and is
// over: paid (the prompt back and the pulls field written, as after a pair
// of SKULLS too, which shows no result), or lost (the loss stands a moment,
// then the prompt is back). The moment it is over, or nullopt (also when
// the reels forfeited the call).
template <typename Door>
std::optional<std::size_t> wait_for_turn_over(Door& door, int turn, std::size_t from = 0,
                                              int timeout_ms = WAIT_GUARD_MS) {
    const std::optional<std::size_t> begun =
        door.wait_until([turn](const ScreenMoment& m) { return turn_started(m, turn); }, from, timeout_ms);
    if (!begun) return std::nullopt;
    const std::optional<std::size_t> result = door.wait_until(
        [](const ScreenMoment& m) { return paid_turn_done(m) || m.shows("Sorry You Lost"); }, *begun, timeout_ms);
    if (!result || paid_turn_done(door.screen().moment(*result))) return result;
    return door.wait_until([](const ScreenMoment& m) { return m.row_shows(16, "PULL HANDLE"); }, *result + 1,
                           timeout_ms);
}

// T was typed after the moment typed_at: the deposit draws its [Enter]
// prompt and first drops the keys typed ahead, and what it drew goes out
// only as it begins to wait for Enter. So once the prompt shows, one Enter
// is the one it takes (a second would be the empty entry of the minutes:
// the whole offer). True once the prompt for the minutes stands.
inline bool open_deposit_prompt(DoorProcess& door, std::size_t typed_at) {
    const std::optional<std::size_t> asked = door.wait_until(enter_prompt_shown, typed_at);
    if (!asked) return false;
    door.send("\r");
    return door.wait_for_since("Minutes to Deposit", *asked);
}

// A system directory with fast settings and an existing (empty) play log.
inline void prepare_system_dir(const TempDir& dir, int animspd = 1) {
    dir.write("HZWSLOTS.INI",
              "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = " + std::to_string(animspd) + "\n");
    dir.write("HZWSLOTS.LOG", "");
}

// "DD/MM/YY" of a second, as the play log writes the date.
inline std::string play_log_date(std::time_t second) {
    std::tm local{};
    localtime_r(&second, &local);
    return format_text("%02d/%02d/%02d", local.tm_mday, local.tm_mon + 1, local.tm_year % 100);
}

}  // namespace zm::test
