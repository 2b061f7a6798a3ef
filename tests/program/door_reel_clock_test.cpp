// The reels' clock in the real executable: with the wall clock frozen (as a
// stopped system clock, or a caller timing his pull to the board's clock)
// pulls still end, and two doors pulling in that same second draw apart.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/door_process.h"

namespace zm::test {
namespace {

constexpr int PULLS = 3;
constexpr std::string_view FORFEIT = "loose your life";
// Each turn shows the pull prompt twice: after the reels and after the result.
constexpr std::string_view PULL_PROMPT = "PULL HANDLE";

// The reel cells drawn, in order, blanks left out.
std::vector<std::string> reels_drawn(const std::string& output) {
    static const std::regex cell("\x1b\\[5;(?:30|40|50)H([A-Z ]{6})");
    std::vector<std::string> cells;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), cell); it != std::sregex_iterator(); ++it)
        if ((*it)[1] != "      ") cells.push_back((*it)[1]);
    return cells;
}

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
        ASSERT_TRUE(door->wait_for(SCREEN_DRAWN)) << door->output();
    }

    std::vector<bool> skulled(doors.size(), false);
    for (int pull = 1; pull <= PULLS; ++pull) {
        for (std::size_t d = 0; d < doors.size(); ++d)
            if (!skulled[d]) doors[d]->send("p");
        for (std::size_t d = 0; d < doors.size(); ++d) {
            if (skulled[d]) continue;
            SCOPED_TRACE("node " + std::to_string(d + 1) + ", pull " + std::to_string(pull));
            const bool done = doors[d]->wait_for(PULL_PROMPT, 2 * pull, 8000);
            skulled[d] = doors[d]->output().find(FORFEIT) != std::string::npos;
            ASSERT_TRUE(done || skulled[d]) << "the pull never ended: " << doors[d]->output();
        }
    }
    for (std::size_t d = 0; d < doors.size(); ++d) {
        SCOPED_TRACE("node " + std::to_string(d + 1));
        if (!skulled[d]) {
            doors[d]->send("q");
            ASSERT_TRUE(doors[d]->wait_for("To Continue.")) << doors[d]->output();
        }
        // The forfeit's words wait for Enter too, before the call ends.
        doors[d]->send("\r");
        EXPECT_EQ(doors[d]->wait_exit(5000), 0) << doors[d]->output();
    }

    const std::vector<std::string> one = reels_drawn(doors[0]->output());
    const std::vector<std::string> other = reels_drawn(doors[1]->output());
    EXPECT_GE(one.size(), 3u);
    EXPECT_GE(other.size(), 3u);
    EXPECT_NE(one, other) << "two doors in one second drew alike";
}

}  // namespace
}  // namespace zm::test
