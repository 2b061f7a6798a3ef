// One game per caller at a time: the same caller on a second node is told
// where he is playing and gets no game, so the daily limits hold across
// nodes; a door killed outright leaves the caller free at once. And one
// daily allowance a caller, whatever letter case the board spells him in.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "door/door.h"
#include "play/door_host.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

constexpr std::string_view ALREADY_PLAYING = "You are already playing on node 3: one game at a time.";

std::vector<std::string> door_args(const TempDir& dir, const char* user, int node) {
    return {"--system-dir", dir.path(), "--user", user, "--node", std::to_string(node), "--idle-timeout", "60"};
}

TEST(CallerLock, TheSameCallerOnASecondNodeGetsNoGameAndTheDailyLimitHolds) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 5\nMAXWINS = 999\nANIMSPD = 1\n");
    DoorProcess first(door_args(dir, "Same Caller", 3));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_until(game_screen_drawn)) << first.picture();

    // The board spells the name in another case on node 5.
    DoorProcess second(door_args(dir, "SAME CALLER", 5));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_TRUE(second.screen().showed(ALREADY_PLAYING)) << second.picture();
    EXPECT_FALSE(second.screen().find(game_screen_drawn)) << "no game";
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find("node 5  Door : SAME CALLER is already playing on node 3: no second game\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);

    // Another caller plays meanwhile.
    DoorProcess other(door_args(dir, "Other Caller", 5));
    ASSERT_TRUE(other.wait_until(game_screen_drawn)) << other.picture();
    other.send("q");
    ASSERT_TRUE(other.wait_for("To Continue.")) << other.picture();
    other.close_input();
    EXPECT_EQ(other.wait_exit(), 0);

    // Five pulls typed ahead, on the keyed reel clock: whatever they show.
    first.send("ppppp");
    const std::optional<std::size_t> over = first.wait_until([](const ScreenMoment& m) {
        return m.shows("you reached your maximum turns for today") || m.shows("you loose your life");
    });
    ASSERT_TRUE(over) << first.picture();
    if (first.screen().moment(*over).shows("you loose your life")) GTEST_SKIP() << "the reels forfeited the game";
    EXPECT_TRUE(first.screen().find([](const ScreenMoment& m) { return m.number(19, 4, 3) == 5; })) << "five pulls";
    EXPECT_FALSE(first.screen().find([](const ScreenMoment& m) { return turn_started(m, 6); })) << "not six";
    first.close_input();
    EXPECT_EQ(first.wait_exit(), 0);

    // Once the first game is over the caller may come back, to find his
    // turns of today used up.
    DoorProcess later(door_args(dir, "Same Caller", 5));
    ASSERT_TRUE(later.wait_for("you reached your maximum turns for today")) << later.picture();
    later.close_input();
    EXPECT_EQ(later.wait_exit(), 0);
    EXPECT_FALSE(later.screen().find(pull_started));
    EXPECT_FALSE(later.screen().showed(ALREADY_PLAYING));
    const std::string log = dir.read("HZWSLOTS.LOG");
    EXPECT_NE(log.find(" 005 "), std::string::npos) << log;
    EXPECT_EQ(log.find("SAME CALLER"), std::string::npos) << log;
}

// MAXTURN 3 and three spellings of one name, a pull each: the third game
// ends at the limit, and the first spelling gets no fourth turn. A name
// with two spaces is another caller. The log keeps each spelling.
TEST(CallerLock, SpellingsOfOneNameInAnotherCaseShareOneDailyAllowance) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 3\nMAXWINS = 999\nANIMSPD = 1\n");
    const WinningSecond win = winning_second(std::time(nullptr));
    const DoorSetup at_win{.frozen_second = win.second};
    const char* const spellings[] = {"Daily Caller", "DAILY CALLER", "daily caller"};
    std::string expected_log;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(spellings[i]);
        DoorProcess door(door_args(dir, spellings[i], 3), at_win);
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_TRUE(door.screen().find([i](const ScreenMoment& m) { return m.number(16, 4, 3) == 3 - i; }))
            << "turns left today: " << door.picture();
        door.send("p");
        if (i < 2) {
            ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
            door.send("q");
        } else {
            ASSERT_TRUE(door.wait_for("you reached your maximum turns for today")) << door.picture();
        }
        ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
        door.send("\r");
        EXPECT_EQ(door.wait_exit(), 0);
        expected_log += format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes,
                                    spellings[i]);
    }
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), expected_log);

    DoorProcess again(door_args(dir, "Daily Caller", 3), at_win);
    ASSERT_TRUE(again.wait_for("you reached your maximum turns for today")) << again.picture();
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_FALSE(again.screen().find(pull_started));

    DoorProcess spaced(door_args(dir, "Daily  Caller", 3), at_win);
    ASSERT_TRUE(spaced.wait_until(game_screen_drawn)) << spaced.picture();
    EXPECT_TRUE(spaced.screen().find([](const ScreenMoment& m) { return m.number(16, 4, 3) == 3; }))
        << spaced.picture();
    spaced.close_input();
    EXPECT_EQ(spaced.wait_exit(), 0);
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), expected_log);
}

// The line for the sysop is a record like any other: when SYSTEM.LOG cannot
// take it, stderr names it and the exit status says so.
TEST(CallerLock, ARefusalTheSystemLogCannotTakeIsNamed) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::string before = "a line from before\n";
    dir.write(SYSTEM_LOG_NAME, before);
    DoorProcess first(door_args(dir, "Same Caller", 3));
    ASSERT_TRUE(first.wait_until(game_screen_drawn)) << first.picture();

    // Not a byte more for any file: the system log is full.
    DoorProcess second(door_args(dir, "Same Caller", 5), {.file_size_limit = dir.read(SYSTEM_LOG_NAME).size()});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), EXIT_RECORD_LOST);
    EXPECT_TRUE(second.screen().showed(ALREADY_PLAYING)) << second.picture();
    EXPECT_EQ(second.errors(),
              "zephyrmandolin: cannot write " + dir.path() + SYSTEM_LOG_NAME + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(dir.read(SYSTEM_LOG_NAME), before);

    first.close_input();
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST(CallerLock, ADoorKilledOutrightLeavesTheCallerFreeAtOnce) {
    TempDir dir;
    prepare_system_dir(dir);
    DoorProcess killed(door_args(dir, "Killed Caller", 3));
    ASSERT_TRUE(killed.wait_until(game_screen_drawn)) << killed.picture();
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);

    DoorProcess next(door_args(dir, "Killed Caller", 4));
    ASSERT_TRUE(next.wait_until(game_screen_drawn)) << next.picture();
    EXPECT_FALSE(next.screen().showed("already playing"));
    next.send("q");
    ASSERT_TRUE(next.wait_for("To Continue.")) << next.picture();
    next.close_input();
    EXPECT_EQ(next.wait_exit(), 0);
}

}  // namespace
}  // namespace zm::test
