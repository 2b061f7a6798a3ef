// What the door host costs the system in waits and writes, counted on the
// fake connection (a wait there stands for one poll, a write for one write):
// each wait is one wait however long, and output goes out only before one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/game.h"
#include "play/door_host.h"
#include "support/door_test_support.h"

namespace zm::test {
namespace {

// Writes two in a row with no wait between them: output that could have
// gone out in one.
struct CountingLine : FakeConnection {
    using FakeConnection::FakeConnection;

    int read(char* buffer, std::size_t size, int timeout_ms) override {
        if (timeout_ms != 0) wrote_since_wait = false;
        const int n = FakeConnection::read(buffer, size, timeout_ms);
        if (n > 0) {
            writes_at_input.push_back(writes);
            waits_at_input.push_back(waits);
        }
        return n;
    }
    bool write(std::string_view bytes) override {
        if (wrote_since_wait) ++writes_without_wait;
        wrote_since_wait = true;
        return FakeConnection::write(bytes);
    }

    bool wrote_since_wait = false;
    int writes_without_wait = 0;
    std::vector<int> writes_at_input;  // writes so far when the caller's bytes came
    std::vector<int> waits_at_input;   // ... and waits
};

class DoorWaitsTest : public ::testing::Test {
protected:
    DoorWaitsTest() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    DoorConfig options() const {
        DoorConfig o;
        o.user_name = "JOHN DOE";
        o.system_dir = dir.path();
        o.screen_dirs = {ZM_SHIPPED_SCREENS};
        o.baud = 9600;
        o.reel_clock = ReelClockKind::Wall;
        return o;
    }
    std::unique_ptr<DoorHost> make(const DoorConfig& o) {
        auto host = std::make_unique<DoorHost>(
            line, o, DoorClock{[this] { return now_ms; }, [this] { return std::time_t{1'700'000'000} + now_ms / 1000; }});
        host->set_end_call_action([] {});
        return host;
    }

    TempDir dir;
    std::int64_t now_ms = 0;
    CountingLine line{now_ms};
};

TEST_F(DoorWaitsTest, AKeyWaitIsOneWaitUntilTheFirstMomentThatAsksForSomething) {
    struct Case {
        const char* what;
        int idle_timeout_seconds;
        std::int32_t minutes;
        std::vector<std::pair<std::string, std::int64_t>> keys;  // bytes and when they come
        int waits;
        std::int64_t ends_ms;
    };
    const std::vector<Case> cases = {
        {"a key after ten seconds", 300, 60, {{"\r", 10'000}}, 1, 10'000},
        {"a key after nine minutes of a game with ten", 600, 10, {{"\r", 540'000}}, 1, 540'000},
        {"a key after the idle warning answers it: the warning, that key, the next", 300, 60,
         {{"x", 280'000}, {"\r", 290'000}}, 3, 290'000},
        {"no key: the warning, then the timeout", 300, 60, {}, 2, 300'000},
        {"no key and no idle timeout: the time runs out in one wait", 0, 10, {}, 1, 600'000},
        {"Esc alone: the Esc, then its short wait", 300, 60, {{"\x1b", 5'000}}, 2, 5'000 + ESC_WAIT_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        CountingLine fresh{now_ms};
        fresh.end_at_last = false;
        for (const auto& [bytes, at] : c.keys) fresh.send(bytes, at);
        DoorConfig o = options();
        o.idle_timeout_seconds = c.idle_timeout_seconds;
        o.minutes = c.minutes;
        DoorHost host(fresh, o,
                      DoorClock{[this] { return now_ms; }, [this] { return std::time_t{1'700'000'000} + now_ms / 1000; }});
        host.set_end_call_action([] {});
        host.wait_for_key("\r\x1b");
        EXPECT_EQ(fresh.waits, c.waits);
        EXPECT_EQ(now_ms, c.ends_ms);
    }
}

TEST_F(DoorWaitsTest, PausesAndDelaysAreOneWaitAndOnlyAWaitFlushes) {
    line.end_at_last = false;
    auto host = make(options());
    host->write_text("a");
    host->delay_ms(0);
    host->pause_seconds(0);
    EXPECT_EQ(line.writes, 0) << "no wait, no write";
    host->pause_seconds(10);
    EXPECT_EQ(line.writes, 1);
    EXPECT_EQ(line.waits, 1);
    host->write_text("b");
    host->delay_ms(1500);
    EXPECT_EQ(line.writes, 2);
    EXPECT_EQ(line.waits, 2);
    EXPECT_EQ(line.written, "ab");
    EXPECT_EQ(now_ms, 11'500);
}

TEST_F(DoorWaitsTest, KeysTypedAheadTakeTheirOutputOutInOneWrite) {
    line.end_at_last = false;
    line.send("123\r", 1'000);
    auto host = make(options());
    host->write_text("? ");
    EXPECT_EQ(host->input_field(3, 3), "123");
    host->delay_ms(10);
    EXPECT_EQ(line.written, "? 123");
    EXPECT_EQ(line.writes, 2) << "the prompt before the wait, the echo of all keys after it";
}

TEST_F(DoorWaitsTest, AWholeGameWritesOnlyBeforeAWait) {
    dir.write(SETTINGS_FILE_NAME, "CREDITS=1\r\nMAXTURN=99\r\nMAXWINS=999\r\nANIMSPD=50\r\n");
    std::int64_t at = 1'000;
    constexpr int PULLS = 12;
    for (int i = 0; i < PULLS; ++i) line.send("P", at += 20'000);
    line.send("PPPP", at += 20'000);     // typed ahead
    line.send("L", at += 20'000);        // prices
    line.send("\r", at += 5'000);
    line.send("Q", at += 290'000);       // answers the idle warning
    line.send("Q", at += 1'000);
    for (const char* key : {"Q", "\r", "\r"}) line.send(key, at += 5'000);  // the screens of the game's end
    line.end_at_last = false;
    auto host = make(options());
    const std::vector<std::string> words{"ZEPHYR"};
    run_game(*host, words);
    host->finish();
    EXPECT_EQ(host->gone_reason(), "") << "the game ended by its keys";

    EXPECT_EQ(line.writes_without_wait, 0) << "output went out in two writes with no wait between";
    // A pull: its first reel, each reel after a pause, the result and the
    // prompt; a win's messages each after a pause of their own.
    ASSERT_GE(line.writes_at_input.size(), std::size_t{PULLS});
    for (int i = 0; i + 1 < PULLS; ++i) {
        SCOPED_TRACE("pull " + std::to_string(i + 1));
        EXPECT_LE(line.writes_at_input[i + 1] - line.writes_at_input[i], 8);
    }
    ASSERT_GE(line.waits_at_input.size(), std::size_t{PULLS + 4});
    EXPECT_EQ(line.waits_at_input[PULLS + 3] - line.waits_at_input[PULLS + 2], 2)
        << "290 seconds without a key: a wait until the warning, one until the key";
}

}  // namespace
}  // namespace zm::test
