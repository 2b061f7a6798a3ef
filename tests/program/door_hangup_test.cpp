// The board hangs up: SIGHUP (or SIGTERM) wherever the game is, and the door
// ends the game through its own end, with its records, before the watchdog.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "play/door_host.h"
#include "records/files.h"
#include "store/user_store.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

using Clock = std::chrono::steady_clock;

enum class Place { CommandPrompt, Spin, DepositPrompt, Viewer };

struct HangUp {
    const char* name;
    Place place;
    int signal;
};

void PrintTo(const HangUp& hang_up, std::ostream* out) { *out << hang_up.name; }

const HangUp HANG_UPS[] = {
    {"SighupAtTheCommandPrompt", Place::CommandPrompt, SIGHUP},
    {"SigtermAtTheCommandPrompt", Place::CommandPrompt, SIGTERM},
    {"SighupDuringASpin", Place::Spin, SIGHUP},
    {"SighupAtTheDepositPrompt", Place::DepositPrompt, SIGHUP},
    {"SigtermAtTheDepositPrompt", Place::DepositPrompt, SIGTERM},
    {"SighupInsideTheViewer", Place::Viewer, SIGHUP},
};

constexpr const char* CALLER = "Hung Up";

// Another process's opening of a file, as the kernel tells of it (inotify):
// whatever opens it after the watch began.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // True once the file has been opened since the watch began; false at the guard.
    bool opened() const {
        pollfd ready{fd_, POLLIN, 0};
        return fd_ >= 0 && poll(&ready, 1, WAIT_GUARD_MS) == 1;
    }

private:
    int fd_;
};

class DoorHangUp : public ::testing::TestWithParam<HangUp> {
protected:
    // A winning pull, and its turn over: the command prompt again.
    void pull_and_win(DoorProcess& door) {
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.send("p");
        ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
    }
    static bool pulled(const ScreenMoment& m) { return turn_started(m); }
    // T, then the prompt for the minutes.
    void open_deposit(DoorProcess& door) {
        const std::size_t typed_at = door.screen().mark();
        door.send("t");
        ASSERT_TRUE(open_deposit_prompt(door, typed_at)) << door.picture();
    }

    TempDir dir;
};

TEST_P(DoorHangUp, EndsTheGameWithItsRecords) {
    const HangUp& hang_up = GetParam();
    // A slow animation (1 s a reel in local play) for a hang-up mid-spin.
    prepare_system_dir(dir, hang_up.place == Place::Spin ? 250 : 1);
    std::string old_games;
    if (hang_up.place == Place::Viewer) {
        for (int i = 0; i < 20; ++i) old_games += format_text("01/01/20 005 010 Old Timer %02d\r\n", i);
        dir.write("HZWSLOTS.LOG", old_games);  // more than one screen of the viewer
    }
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", CALLER, "--node", "4", "--idle-timeout", "60"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.started());

    switch (hang_up.place) {
        case Place::CommandPrompt:
            pull_and_win(door);
            break;
        case Place::Spin:
            ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
            door.send("p");
            ASSERT_TRUE(door.wait_until(pulled)) << "the reels turn";
            break;
        case Place::DepositPrompt: {
            pull_and_win(door);
            ASSERT_NO_FATAL_FAILURE(open_deposit(door));
            door.send("1");
            ASSERT_TRUE(door.wait_for(") :1")) << "the entry has begun: " << door.picture();
            break;
        }
        case Place::Viewer:
            pull_and_win(door);
            door.send("q");
            ASSERT_TRUE(door.wait_for("For The Next Screen.")) << door.picture();
            break;
    }

    auto signalled = Clock::now();
    ASSERT_EQ(kill(door.pid(), hang_up.signal), 0);
    // Ended by itself, inside the watchdog's grace (the watchdog's end is
    // status 1); how fast is make bench's to measure.
    std::optional<int> status = door.wait_exit();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    ASSERT_TRUE(status.has_value()) << "still running after the signal";
    EXPECT_EQ(*status, 0);
    RecordProperty("exit_ms", static_cast<int>(took.count()));

    EXPECT_EQ(dir.read("HZWSLOTS.LOG"),
              old_games + format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes, CALLER));
    const std::string log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_NE(log.find(std::string("node 4  Door : caller gone: ") + (hang_up.signal == SIGHUP ? "SIGHUP" : "SIGTERM") + "\n"),
              std::string::npos)
        << log;
    const bool deposited = hang_up.place == Place::DepositPrompt;
    // A caller gone from the prompt deposits the whole offer, as Enter alone would.
    const std::string result = deposited
                                   ? format_text("node 4  HzW SLOT : %s Deposited %d Minutes\n", CALLER, win.net_minutes)
                                   : format_text("node 4  HZW SLOT : %03d Minutes Won \n", win.net_minutes);
    EXPECT_NE(log.find(result), std::string::npos) << log;
    auto counters = UserStore(dir.path() + USER_STORE_NAME).load(CALLER);
    ASSERT_TRUE(counters.has_value());
    EXPECT_EQ(counters->minutes_1, deposited ? win.net_minutes : 0);
}

TEST_F(DoorHangUp, PullsTypedAheadAreNotPlayedAfterTheHangUp) {
    prepare_system_dir(dir, 250);  // a second a reel: the hang-up comes during the first pull
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", CALLER, "--idle-timeout", "60"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("pppppppppp");
    ASSERT_TRUE(door.wait_until(pulled)) << "the reels turn";
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_FALSE(door.screen().find([](const ScreenMoment& m) { return turn_started(m, 2); }))
        << "the one pull the caller saw";
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"),
              format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes, CALLER));
}

// Another node holds the user store for longer than the signal's grace, and
// the caller hangs up while his deposit waits for it: the deposit is not
// made, the game's other records are written all the same, and the door
// ends by itself.
TEST_F(DoorHangUp, ALockedUserStoreDoesNotCostTheOtherRecords) {
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", CALLER, "--idle-timeout", "60"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    pull_and_win(door);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + USER_STORE_NAME).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_NO_FATAL_FAILURE(open_deposit(door));
    door.send("1");
    ASSERT_TRUE(door.wait_for(") :1")) << door.picture();
    // The door opens the store for the deposit as its wait for the lock begins.
    OpenWatch store(dir.path() + USER_STORE_NAME);
    door.send("\r");
    ASSERT_TRUE(store.opened()) << door.picture();
    auto signalled = Clock::now();
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait_exit(), 0) << "ended by itself, not by the watchdog";
    RecordProperty("exit_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   Clock::now() - signalled).count()));
    sqlite3_close(other);
    EXPECT_FALSE(door.screen().showed("You've deposited"));

    EXPECT_EQ(dir.read("HZWSLOTS.LOG"),
              format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes, CALLER));
    const std::string log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_EQ(log.find("Deposited"), std::string::npos) << log;
    EXPECT_NE(log.find(format_text("node 1  HZW SLOT : %03d Minutes Won \n", win.net_minutes)), std::string::npos)
        << log;
    EXPECT_NE(log.find(format_text("node 1  Door : %s's deposit of 1 minute not made: user store %s%s: database is "
                                   "locked (another process held it past ",
                                   CALLER, dir.path().c_str(), USER_STORE_NAME)),
              std::string::npos)
        << log;
    const std::optional<BankCounters> stored = UserStore(dir.path() + USER_STORE_NAME).load(CALLER);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->minutes_1, 0);
}

// Another process holds both logs locked when the caller hangs up: their
// lines cannot be written, but the waits for them leave the deposit its turn
// and the door ends by itself before the signal's grace is out, with the
// status and the stderr lines of lost records.
TEST_F(DoorHangUp, LockedLogsDoNotCostTheDeposit) {
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", CALLER, "--idle-timeout", "60"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    pull_and_win(door);
    ASSERT_NO_FATAL_FAILURE(open_deposit(door));
    door.send("1\r");
    ASSERT_TRUE(door.wait_for("You've deposited")) << door.picture();
    ASSERT_TRUE(eventually([&] { return dir.read(SYSTEM_LOG_NAME).find("Deposited 1 Minutes\n") != std::string::npos; }))
        << "the deposit's own line is written: " << dir.read(SYSTEM_LOG_NAME);

    // fcntl locks: held until this process closes the files, so nothing
    // reads them before the door has ended.
    std::vector<int> held;
    for (const char* name : {"HZWSLOTS.LOG", SYSTEM_LOG_NAME}) {
        const int fd = ::open((dir.path() + name).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0) << name;
        held.push_back(fd);
    }
    ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait_exit(), EXIT_RECORD_LOST) << "ended by itself, not by the watchdog";
    for (int fd : held) ::close(fd);
    for (const char* name : {"HZWSLOTS.LOG", SYSTEM_LOG_NAME}) {
        EXPECT_NE(door.errors().find(format_text("zephyrmandolin: cannot write %s%s: still locked by another "
                                                 "process after %d ms\n",
                                                 dir.path().c_str(), name, GONE_APPEND_WAIT_MS)),
                  std::string::npos)
            << door.errors();
    }

    const std::optional<BankCounters> stored = UserStore(dir.path() + USER_STORE_NAME).load(CALLER);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->minutes_1, 1);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, DoorHangUp, ::testing::ValuesIn(HANG_UPS),
                         [](const ::testing::TestParamInfo<HangUp>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zm::test
