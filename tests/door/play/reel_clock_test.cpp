// The keyed reel clock: a permutation of the seconds, one value a second,
// a secret of each door; and the door host's reads of it while the first
// reel waits for a new second.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/game.h"
#include "play/door_host.h"
#include "play/reel_clock.h"
#include "support/door_test_support.h"
#include "support/reel_script.h"

namespace zm::test {
namespace {

constexpr std::size_t VALUES = 65536;

ReelKey fixed_key(unsigned char fill, std::uint32_t start) {
    ReelKey key;
    key.hash_key.fill(fill);
    key.start = start;
    return key;
}

// Fixed keys, including the all-zero one, and two drawn from the OS.
std::vector<ReelKey> some_keys() {
    std::vector<ReelKey> keys{fixed_key(0, 0), fixed_key(0xA5, 0xFFFF'FF00u)};
    for (int i = 0; i < 2; ++i) {
        std::optional<ReelKey> drawn = random_reel_key();
        EXPECT_TRUE(drawn.has_value());
        if (drawn) keys.push_back(*drawn);
    }
    return keys;
}

// ---- The clock alone ---------------------------------------------------------------

TEST(ReelClock, ThePermutationGivesEverySixteenBitValueOnce) {
    const std::vector<ReelKey> keys = some_keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(k);
        auto seen = std::make_unique<std::bitset<VALUES>>();
        std::size_t fixed_points = 0;
        for (std::size_t v = 0; v < VALUES; ++v) {
            const std::uint16_t out = permute_reel_second(keys[k], static_cast<std::uint16_t>(v));
            EXPECT_FALSE(seen->test(out)) << "value " << v << " maps onto a value already given";
            seen->set(out);
            if (out == v) ++fixed_points;
        }
        EXPECT_EQ(seen->count(), VALUES);
        // A random permutation keeps about one value in place.
        EXPECT_LT(fixed_points, 16u) << "the permutation leaves the seconds as they were";
    }
}

TEST(ReelClock, EverySixtyFiveThousandSecondsGiveEachValueOnceAndASecondOneValue) {
    const std::vector<ReelKey> keys = some_keys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(k);
        // From an arbitrary moment, so the run crosses a wrap of the low 16 bits.
        const std::int64_t from_ms = 123'456'789'012 + static_cast<std::int64_t>(k) * 777;
        const std::int64_t first_second_ms = next_reel_second_ms(from_ms) - 1000;
        auto seen = std::make_unique<std::bitset<VALUES>>();
        for (std::size_t s = 0; s < VALUES; ++s) {
            const std::int64_t second_ms = first_second_ms + static_cast<std::int64_t>(s) * 1000;
            const std::uint32_t value = keyed_reel_seconds(keys[k], second_ms);
            seen->set(value & 0xFFFFu);
            if (s % 4096 == 0) {
                for (std::int64_t into : {1, 499, 999})
                    ASSERT_EQ(keyed_reel_seconds(keys[k], second_ms + into), value) << "within one second";
                ASSERT_EQ(next_reel_second_ms(second_ms + 999), second_ms + 1000);
            }
        }
        EXPECT_EQ(seen->count(), VALUES);
    }
}

TEST(ReelClock, KeysFromTheSystemDiffer) {
    std::optional<ReelKey> a = random_reel_key();
    std::optional<ReelKey> b = random_reel_key();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->hash_key, b->hash_key);
    EXPECT_NE(a->start, b->start);
}

// ---- On the door host ---------------------------------------------------------------

class ReelClockHostTest : public ::testing::Test {
protected:
    DoorConfig options(ReelClockKind kind = ReelClockKind::Keyed) const {
        DoorConfig o;
        o.system_dir = dir.path();
        o.reel_clock = kind;
        return o;
    }
    // The wall clock stands still, as a frozen or stopped system clock does.
    DoorClock clock() {
        return DoorClock{[this] { return now_ms; }, [] { return std::time_t{1'700'000'000}; }};
    }
    std::unique_ptr<DoorHost> make(FakeConnection& line, ReelClockKind kind = ReelClockKind::Keyed,
                                   std::optional<ReelKey> key = fixed_key(7, 1'000'000)) {
        line.end_at_last = false;  // a caller who is there and types nothing
        auto host = std::make_unique<DoorHost>(line, options(kind), clock(), key);
        host->set_end_call_action([] {});
        return host;
    }

    TempDir dir;
    std::int64_t now_ms = 5'250;
    FakeConnection connection{now_ms};
};

TEST_F(ReelClockHostTest, TheWallSettingGivesThePlainClock) {
    auto host = make(connection, ReelClockKind::Wall);
    EXPECT_EQ(host->clock_seconds(), 1'700'000'000u);
    host->delay_ms(20);
    EXPECT_EQ(host->clock_seconds(), 1'700'000'000u) << "no sleep on the wall clock";
    EXPECT_EQ(now_ms, 5'270);
}

TEST_F(ReelClockHostTest, AReadAfterOnlyADelayInTheSameSecondSleepsUntilTheNextBegins) {
    const ReelKey key = fixed_key(7, 1'000'000);
    auto host = make(connection, ReelClockKind::Keyed, key);
    const std::uint32_t first = host->clock_seconds();
    EXPECT_EQ(first, keyed_reel_seconds(key, 5'250));
    EXPECT_EQ(host->clock_seconds(), first) << "a second gives one value";
    EXPECT_EQ(now_ms, 5'250);

    host->delay_ms(20);
    const int reads_before = connection.reads;
    EXPECT_EQ(host->clock_seconds(), keyed_reel_seconds(key, 6'000));
    EXPECT_EQ(now_ms, 6'000) << "woken as the next second began";
    EXPECT_EQ(connection.reads - reads_before, 1) << "one sleep, not a poll";

    // Output between the reads (the reels drawn) is no wait for the clock.
    host->write_text("x");
    host->delay_ms(50);
    EXPECT_EQ(host->clock_seconds(), keyed_reel_seconds(key, 6'000));
    EXPECT_EQ(now_ms, 6'050);
}

TEST_F(ReelClockHostTest, AGoneCallerIsNotKeptWaitingForTheClock) {
    auto host = make(connection);
    connection.end_at_last = true;  // the caller's input ends at the first read
    const std::uint32_t first = host->clock_seconds();
    host->delay_ms(20);
    ASSERT_TRUE(host->caller_gone());
    EXPECT_EQ(host->clock_seconds(), first);
    EXPECT_EQ(now_ms, 5'250);
}

TEST_F(ReelClockHostTest, TheFirstReelWaitsOutARepeatOnAFrozenWallClock) {
    const ReelKey key = fixed_key(3, 42);
    auto host = make(connection, ReelClockKind::Keyed, key);
    auto symbol_at = [&](std::int64_t ms) { return reels_at(keyed_reel_seconds(key, ms))[0]; };
    Game game{*host};
    game.settings.credits = 1;
    game.settings.animspd = 10;
    game.state.reel_symbols[0] = symbol_at(now_ms);  // the first draw repeats it
    const int reads_before = connection.reads;
    take_stake(game);
    spin_and_pay(game);

    std::int64_t ends_ms = 6'000;
    while (symbol_at(ends_ms) == symbol_at(5'250)) ends_ms += 1000;
    EXPECT_EQ(game.state.reel_symbols[0], symbol_at(ends_ms)) << "the first second whose symbol differs";
    EXPECT_GE(now_ms, ends_ms) << "the turn went on after the wait";
    // Each wait reads the line once: 20 ms steps would read it 50 times a
    // second waited, a sleep to each new second once more.
    const int seconds_waited = static_cast<int>((ends_ms - 5'000) / 1000);
    EXPECT_LT(connection.reads - reads_before, 12 + 4 * seconds_waited);
}

TEST_F(ReelClockHostTest, TwoDoorsPullingInTheSameSecondDrawDifferently) {
    FakeConnection other_line{now_ms};
    auto one = make(connection, ReelClockKind::Keyed, std::nullopt);
    auto other = make(other_line, ReelClockKind::Keyed, std::nullopt);
    std::vector<Triple> drawn_by_one, drawn_by_other;
    for (int second = 0; second < 8; ++second) {
        now_ms += 1000;
        drawn_by_one.push_back(reels_at(one->clock_seconds()));
        drawn_by_other.push_back(reels_at(other->clock_seconds()));
    }
    EXPECT_NE(drawn_by_one, drawn_by_other);
}

}  // namespace
}  // namespace zm::test
