// A game across midnight: the real executable on a clock that libfaketime
// holds a second before midnight, then moves past it. The start counts the day it starts on,
// the records carry the day the game ends on.
#include <gtest/gtest.h>

#include <glob.h>

#include <regex>
#include <string>

#include "play/door_host.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

// libfaketime as the Debian package faketime installs it, or empty.
std::string libfaketime() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

TEST(DoorMidnight, AGameThatEndsAfterMidnightIsRecordedOnTheNewDay) {
    const std::string faketime = libfaketime();
    if (faketime.empty()) GTEST_SKIP() << "libfaketime is missing: install the Debian package faketime";
    TempDir dir;
    prepare_system_dir(dir);
    const std::string caller = "Night Owl";
    dir.write("HZWSLOTS.LOG", "22/12/26 004 000 " + caller + "\r\n");  // four of his 50 pulls that day
    // The clock stands at a time the test sets, read anew at every call, so
    // the game passes midnight exactly where the test moves it.
    const std::string clock_file = dir.path() + "fake-time";
    dir.write("fake-time", "2026-12-22 23:59:59\n");
    DoorProcess door({"--system-dir", dir.path(), "--user", caller, "--idle-timeout", "30"},
                     {.environment = {"LD_PRELOAD=" + faketime, "FAKETIME_TIMESTAMP_FILE=" + clock_file,
                                      "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC"}});
    ASSERT_TRUE(door.started());
    const std::optional<std::size_t> drawn = door.wait_until(game_screen_drawn);
    ASSERT_TRUE(drawn) << door.picture();
    EXPECT_EQ(door.screen().moment(*drawn).field(16, 4, 3), " 46") << "the start counts the pulls of 22/12";

    // A pull after midnight, then the caller hangs up.
    dir.write("fake-time", "2026-12-23 00:00:30\n");
    door.send("p");
    ASSERT_TRUE(door.wait_until(pull_started)) << door.picture();
    door.close_input();
    EXPECT_EQ(door.wait_exit(), 0);

    const std::string play_log = dir.read("HZWSLOTS.LOG");
    EXPECT_TRUE(std::regex_match(play_log, std::regex("22/12/26 004 000 Night Owl\r\n"
                                                      "23/12/26 001 \\d{3} Night Owl\r\n")))
        << play_log;
    const std::string system_log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_TRUE(std::regex_search(system_log, std::regex("2026-12-23 00:00:30 node 1  HZW SLOT : ")))
        << system_log;
}

}  // namespace
}  // namespace zm::test
