// The user store under faults, through the real door: a damaged store stops
// it before it shows anything, and a deposit the store cannot commit is not
// made, with the caller told and the sysop given the reason.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "store/user_store.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

constexpr const char* CALLER = "Store Tester";
// What the caller reads on the message line, past its colour codes.
constexpr std::string_view NOT_MADE = " your deposit could not be made now";

TEST(DoorStore, ADamagedStoreStopsTheDoorBeforeItShowsAnything) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a few bytes of garbage",
         [](const std::string& path) {
             std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(0);
             file << "garbage!";
         },
         "file is not a database"},
        {"a truncated file", [](const std::string& path) { std::filesystem::resize_file(path, 5000); },
         "database disk image is malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare_system_dir(dir);
        const std::string path = dir.path() + USER_STORE_NAME;
        ASSERT_TRUE(UserStore(path).add("Old Caller", {20, 20, 20}));
        c.damage(path);
        const std::string before = dir.read(USER_STORE_NAME);

        DoorProcess door({"--system-dir", dir.path(), "--user", CALLER});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 2);
        EXPECT_EQ(door.output(), "") << "nothing shown";
        const std::string why = std::string("the user store ") + path + " cannot be used (" + c.reason +
                                "): the door stops and leaves it as it is";
        EXPECT_EQ(door.errors(), std::string("zephyrmandolin: ") + why + "\n");
        EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find("node 1  Door : " + why + "\n"), std::string::npos)
            << dir.read(SYSTEM_LOG_NAME);
        EXPECT_EQ(dir.read(USER_STORE_NAME), before) << "never written over";
        EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "");
    }
}

// Another process holds the store for longer than the door waits: the
// caller is told, keeps his minutes, and the sysop reads why.
TEST(DoorStore, ADepositWhileAnotherProcessHoldsTheStoreIsNotMade) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::string path = dir.path() + USER_STORE_NAME;
    ASSERT_TRUE(UserStore(path).add("Old Caller", {20, 20, 20}));
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--system-dir", dir.path(), "--user", CALLER, "--idle-timeout", "60"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("p");
    ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();

    // Read before the lock is taken: closing any descriptor of the file
    // would drop this process's lock.
    const std::string before = dir.read(USER_STORE_NAME);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::size_t typed_at = door.screen().mark();
    door.send("t");
    ASSERT_TRUE(open_deposit_prompt(door, typed_at)) << door.picture();
    door.send("\r");  // the whole offer
    const std::optional<std::size_t> told =
        door.wait_until([](const ScreenMoment& m) { return m.shows(NOT_MADE); }, 0, 10'000);
    EXPECT_TRUE(told) << door.picture();
    EXPECT_FALSE(door.screen().showed("You've deposited"));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(dir.read(USER_STORE_NAME), before) << "the store unchanged";

    // The game screen again after T, then Q: the winnings are still in the
    // caller's time, so the game end counts them as won.
    ASSERT_TRUE(door.wait_until(game_screen_drawn, told.value_or(0) + 1)) << door.picture();
    door.send("q");
    ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
    door.close_input();
    EXPECT_EQ(door.wait_exit(), 0);

    const std::string log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_NE(log.find(format_text("node 1  Door : %s's deposit of %d minutes not made: user store %s: database is "
                                   "locked (another process held it past 3000 ms)\n",
                                   CALLER, win.net_minutes, path.c_str())),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Deposited"), std::string::npos) << log;
    EXPECT_NE(log.find(format_text("node 1  HZW SLOT : %03d Minutes Won \n", win.net_minutes)), std::string::npos)
        << log;
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"),
              format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes, CALLER));
    const std::optional<BankCounters> stored = UserStore(path).load(CALLER);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, BankCounters{}) << "nothing of the deposit kept";
}

}  // namespace
}  // namespace zm::test
