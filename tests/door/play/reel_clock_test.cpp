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

constexpr std::string_view WALL_STUCK =
    "  Door : the wall clock has stood still for 3 seconds during a pull; the reels read the keyed clock for the rest "
    "of the game\n";

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// On a frozen wall clock the first reel, waiting for a symbol other than
// the last pull's, once waited for ever: after 3 seconds of waiting the
// pull goes on with the keyed clock, and so does every later pull.
TEST_F(ReelClockHostTest, AStuckWallClockIsNamedAndThePullGoesOnWithTheKeyedClock) {
    const ReelKey key = fixed_key(3, 42);
    auto host = make(connection, ReelClockKind::Wall, key);
    Game game{*host};
    game.settings.credits = 1;
    game.settings.animspd = 10;
    const ReelSymbol frozen_symbol = reels_at(1'700'000'000u)[0];
    auto keyed_symbol_from = [&](std::int64_t ms, ReelSymbol previous) {
        while (reels_at(keyed_reel_seconds(key, ms))[0] == previous) ms = next_reel_second_ms(ms);
        return reels_at(keyed_reel_seconds(key, ms))[0];
    };
    for (int pull = 1; pull <= 2; ++pull) {
        SCOPED_TRACE(pull);
        const ReelSymbol previous = pull == 1 ? frozen_symbol : game.state.reel_symbols[0];
        game.state.reel_symbols[0] = previous;
        const std::int64_t pull_ms = now_ms;
        take_stake(game);
        spin_and_pay(game);
        const std::int64_t keyed_from_ms = pull == 1 ? pull_ms + WALL_CLOCK_STILL_MS : pull_ms;
        EXPECT_GE(now_ms, keyed_from_ms);
        EXPECT_EQ(game.state.reel_symbols[0], keyed_symbol_from(keyed_from_ms, previous));
        EXPECT_EQ(count_of(dir.read(SYSTEM_LOG_NAME), WALL_STUCK), 1u) << dir.read(SYSTEM_LOG_NAME);
        now_ms += 10'000;  // the caller between pulls
    }
}

// What is no stuck clock: a wall clock that moves while the first reel
// waits, and a frozen one that the reels read over slow frames without
// waiting; both give the wall clock's draws.
TEST_F(ReelClockHostTest, AMovingWallClockAndSlowReelsAreNoStuckClock) {
    constexpr std::time_t BASE = 1'700'000'000;
    struct Case {
        const char* what;
        bool wall_moves;
        std::int16_t animspd;
    } cases[] = {
        {"the wall clock moves while the first reel waits", true, 10},
        {"slow reels on a frozen wall clock", false, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir case_dir;
        DoorConfig config = options(ReelClockKind::Wall);
        config.system_dir = case_dir.path();
        const std::int64_t start_ms = now_ms;
        DoorClock clock{[this] { return now_ms; },
                        [this, &c, start_ms] { return BASE + (c.wall_moves ? (now_ms - start_ms) / 1000 : 0); }};
        connection.end_at_last = false;
        DoorHost host(connection, config, clock, fixed_key(3, 42));
        host.set_end_call_action([] {});
        Game game{host};
        game.settings.credits = 1;
        game.settings.animspd = c.animspd;
        // A moving clock makes the first reel wait for a new symbol; a
        // frozen one would, so there the last pull's symbol is another.
        const ReelSymbol first = reels_at(static_cast<std::uint32_t>(BASE))[0];
        game.state.reel_symbols[0] = c.wall_moves ? first : static_cast<ReelSymbol>((first + 1) % 10);
        take_stake(game);
        spin_and_pay(game);
        if (c.wall_moves) {
            std::time_t second = BASE;
            while (reels_at(static_cast<std::uint32_t>(second))[0] == first) ++second;
            EXPECT_EQ(game.state.reel_symbols[0], reels_at(static_cast<std::uint32_t>(second))[0]);
        } else {
            EXPECT_GE(now_ms - start_ms, WALL_CLOCK_STILL_MS) << "the reels took longer than a stuck clock";
            EXPECT_EQ(game.state.reel_symbols, reels_at(static_cast<std::uint32_t>(BASE)));
        }
        EXPECT_EQ(count_of(case_dir.read(SYSTEM_LOG_NAME), WALL_STUCK), 0u) << case_dir.read(SYSTEM_LOG_NAME);
    }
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
