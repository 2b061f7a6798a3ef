// The reels' clock in the real executable: with the wall clock frozen (as a
// stopped system clock, or a caller timing his pull to the board's clock)
// pulls still end, and two doors pulling in that same second draw apart;
// on --reel-clock wall a frozen clock is named and the pull goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace zm::test {
namespace {

constexpr int PULLS = 3;
constexpr std::string_view FORFEIT = "loose your life";

// The three reel cells as a turn left them.
std::string reels_shown(const ScreenMoment& m) { return m.field(5, 30, 6) + m.field(5, 40, 6) + m.field(5, 50, 6); }

TEST(ReelClockProgram, PullsEndOnAFrozenWallClockAndTwoDoorsInOneSecondDrawApart) {
    TempDir dir;
    prepare_system_dir(dir);
    // On the plain clock a second pull in a frozen second would repeat the
    // first reel's symbol and wait for a second that never comes, and both
    // doors would draw the same.
    const std::time_t frozen = std::time(nullptr);
    std::vector<std::unique_ptr<DoorProcess>> doors;
    // Two callers: one caller gets one game at a time.
    for (const char* node : {"1", "2"})
        doors.push_back(std::make_unique<DoorProcess>(
            std::vector<std::string>{"--system-dir", dir.path(), "--node", node, "--user",
                                     std::string("Caller ") + node, "--idle-timeout", "30"},
            DoorSetup{.frozen_second = frozen, .reels_on_frozen_second = false}));
    for (auto& door : doors) {
        ASSERT_TRUE(door->started());
        ASSERT_TRUE(door->wait_until(game_screen_drawn)) << door->picture();
    }

    std::vector<bool> skulled(doors.size(), false);
    std::vector<std::vector<std::string>> reels(doors.size());
    std::vector<std::size_t> seen(doors.size(), 0);
    for (int pull = 1; pull <= PULLS; ++pull) {
        for (std::size_t d = 0; d < doors.size(); ++d)
            if (!skulled[d]) doors[d]->send("p");
        for (std::size_t d = 0; d < doors.size(); ++d) {
            if (skulled[d]) continue;
            SCOPED_TRACE("node " + std::to_string(d + 1) + ", pull " + std::to_string(pull));
            const std::optional<std::size_t> done = wait_for_turn_over(*doors[d], pull, seen[d]);
            skulled[d] = doors[d]->screen().showed(FORFEIT);
            ASSERT_TRUE(done || skulled[d]) << "the pull never ended: " << doors[d]->picture();
            const CallerScreen& screen = doors[d]->screen();
            if (done) {
                reels[d].push_back(reels_shown(screen.moment(*done)));
                seen[d] = *done;
            } else {
                // The reels as they stopped, the prompt under them, before the forfeit's screen.
                const std::size_t forfeit = screen.find([](const ScreenMoment& m) { return m.shows(FORFEIT); }).value();
                for (std::size_t at = forfeit; at-- > seen[d];) {
                    if (!screen.moment(at).row_shows(16, "PULL HANDLE")) continue;
                    reels[d].push_back(reels_shown(screen.moment(at)));
                    break;
                }
            }
        }
    }
    for (std::size_t d = 0; d < doors.size(); ++d) {
        SCOPED_TRACE("node " + std::to_string(d + 1));
        if (!skulled[d]) {
            // A last pull of three SKULLS shows its prompt a moment before
            // the forfeit's screen: Q is lost there, which waits for Enter.
            doors[d]->send("q");
            ASSERT_TRUE(doors[d]->wait_until([](const ScreenMoment& m) {
                return m.shows("To Continue.") || m.shows(FORFEIT);
            })) << doors[d]->output();
        }
        // The forfeit's words wait for Enter too, before the call ends.
        doors[d]->send("\r");
        EXPECT_EQ(doors[d]->wait_exit(), 0) << doors[d]->output();
    }

    const std::vector<std::string>& one = reels[0];
    const std::vector<std::string>& other = reels[1];
    EXPECT_GE(one.size(), 1u);
    EXPECT_GE(other.size(), 1u);
    EXPECT_NE(one, other) << "two doors in one second drew alike";
}

// A second pull on the frozen wall clock would repeat the first reel's
// symbol and wait for ever for a second that never comes: the clock is
// named in SYSTEM.LOG and the pull ends on the keyed clock.
TEST(ReelClockProgram, AFrozenWallClockIsNamedAndTheSecondPullEnds) {
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", "Stuck Clock", "--idle-timeout", "30"},
                     DoorSetup{.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("p");
    ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
    door.send("p");
    const std::optional<std::size_t> done = wait_for_turn_over(door, 2);
    const bool skulled = door.screen().showed(FORFEIT);
    ASSERT_TRUE(done || skulled) << "the pull never ended: " << door.picture();
    const std::string stuck =
        " node 1  Door : the wall clock has stood still for 3 seconds during a pull; the reels read the keyed clock "
        "for the rest of the game\n";
    const std::string log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_NE(log.find(stuck), std::string::npos) << log;
    EXPECT_EQ(log.find(stuck), log.rfind(stuck)) << "named once: " << log;
    if (!skulled) {
        door.send("q");
        ASSERT_TRUE(door.wait_until([](const ScreenMoment& m) {
            return m.shows("To Continue.") || m.shows(FORFEIT);
        })) << door.picture();
    }
    door.send("\r");
    EXPECT_EQ(door.wait_exit(), 0) << door.output();
}

}  // namespace
}  // namespace zm::test
