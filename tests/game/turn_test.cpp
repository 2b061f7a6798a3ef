// The turn: the stake, the three seeded reels, the pay rules and the forfeit.
//
// Every spin here runs the game's own drawing: a test picks the virtual
// clock (and the previous first symbol) for which the seeded generator gives
// the reels it wants, and checks that the spin really showed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/game.h"
#include "records/records.h"
#include "screen/screen.h"
#include "support/reel_script.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using Reels = test::Triple;
using test::reels_at;

// ---- Which reels a clock gives ------------------------------------------------------

ReelSymbol first_symbol_at(std::uint32_t second) { return reels_at(second)[0]; }

// The third reel is seeded with 0 to 8 only, so only these symbols can show
// there: never ORANGE (3) or DICE (9).
std::vector<ReelSymbol> third_reel_symbols() {
    std::vector<ReelSymbol> out;
    for (std::uint16_t seed = 0; seed < 9; ++seed) {
        HostRandom random;
        random.seed(seed);
        const ReelSymbol symbol = random.next() % 10;
        if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(symbol);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool reachable(const Reels& reels) {
    static const std::vector<ReelSymbol> thirds = third_reel_symbols();
    return std::find(thirds.begin(), thirds.end(), reels[2]) != thirds.end();
}

// The first second from `from` on in which a whole spin shows want.
std::uint32_t second_showing(const Reels& want, std::uint32_t from) {
    for (std::uint32_t t = from; t < from + 65536u; ++t)
        if (reels_at(t) == want) return t;
    ADD_FAILURE() << "no second shows " << want[0] << " " << want[1] << " " << want[2];
    return from;
}

std::string reels_text(const Reels& r) {
    return std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]);
}

// ---- A host that watches the turn ----------------------------------------------------

struct TurnHost : test::ScriptedHost {
    // The message line whenever the game waits, and which wait it was.
    struct Snapshot {
        std::string wait;
        std::string message;  // columns 22 to 62, trailing blanks dropped
    };
    std::vector<Snapshot> snapshots;
    std::map<std::uint32_t, int> reads_per_second;
    std::uint32_t flags_at_end_call = 0;
    std::string play_log_at_end_call;

    std::string message_line() const {
        std::string text = text_at(22, 16, 41);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    void pause_seconds(std::int32_t seconds) override {
        snapshots.push_back({"pause " + std::to_string(seconds), message_line()});
        ScriptedHost::pause_seconds(seconds);
    }
    void delay_ms(std::int32_t milliseconds) override {
        snapshots.push_back({"delay " + std::to_string(milliseconds), message_line()});
        ScriptedHost::delay_ms(milliseconds);
    }
    std::uint32_t clock_seconds() override {
        const std::uint32_t t = ScriptedHost::clock_seconds();
        // A loop polling the clock must fail the test, not hang it: the
        // virtual clock only moves in delays.
        if (++reads_per_second[t] > 10000) now += 1;
        return t;
    }
    void end_call() override {
        flags_at_end_call = current_user.flags;
        play_log_at_end_call = play_log();
        ScriptedHost::end_call();
    }
};

// A game at its command prompt: 500 minutes, a stake of 3, four turns played.
struct Pull {
    Pull() {
        game.settings.credits = 3;
        game.settings.animspd = 50;
        game.settings.maxturn = 20;
        game.settings.maxwins = 30;
        host.minutes = 500;
        game.state.start_time_left = 500;
        game.state.pulls_affordable = 166;
        game.state.turns_played = 4;
    }
    // Sets the clock so that the spin shows want, then pulls.
    void pull_showing(const Reels& want) {
        host.now = second_showing(want, host.now);
        host.now_ms = 0;
        game.state.reel_symbols[0] = (want[0] + 1) % 10;
        pull();
    }
    void pull() {
        take_stake(game);
        spin_and_pay(game);
    }
    TurnHost host;
    Game game{host};
};

int width_of(std::string_view text) { return static_cast<int>(text.size()); }

std::string won(int factor) { return "  Congratulations You Won" + format_text(" %3d", factor); }

// ---- The stake ---------------------------------------------------------------------

TEST(Stake, TakesTheStakeAndShowsTheTurnUnderWay) {
    struct Case {
        int minutes;
        std::int16_t credits, pulls, turns_played;
        const char *time_shown, *pulls_shown, *turn_shown;
    } cases[] = {
        // The pulls the time left after the stake affords, not those of
        // the command prompt (the field's value before).
        {60, 5, 12, 0, " 55", " 11", "  1"},
        {3, 5, 0, 998, " -2", "  0", "999"},
        {1500, 1, 1500, 9, "1499", "1499", " 10"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        test::ScriptedHost host;
        Game game{host};
        host.minutes = c.minutes;
        game.settings.credits = c.credits;
        game.state.pulls_affordable = c.pulls;
        game.state.turns_played = c.turns_played;
        take_stake(game);
        EXPECT_EQ(host.minutes, c.minutes - c.credits);
        EXPECT_EQ(host.calls_starting("adjust_time"),
                  std::vector<std::string>{"adjust_time " + std::to_string(-c.credits)});
        EXPECT_EQ(host.text_at(4, 7, width_of(c.time_shown)), c.time_shown);
        EXPECT_EQ(host.text_at(4, 10, width_of(c.pulls_shown)), c.pulls_shown);
        EXPECT_EQ(host.text_at(4, 19, 3), c.turn_shown);
        EXPECT_EQ(host.cell(4, 19).code, 'B');
        EXPECT_EQ(game.state.turns_played, c.turns_played) << "the main loop counts the turn";
    }
}

// ---- The pay rules -------------------------------------------------------------------

enum class Outcome { loss, win, cherry, silent, forfeit };

TEST(PayRules, EveryRuleOverReelTriples) {
    struct Case {
        Reels reels;
        Outcome outcome;
        int factor;   // shown in the win message
        int minutes;  // credited, with a stake of 3
    } cases[] = {
        // A pair of the first two reels pays a fifth of the table value.
        {{0, 0, 1}, Outcome::win, 8, 24},
        {{1, 1, 0}, Outcome::win, 3, 9},  // CHERRY pair: no single-CHERRY bonus on top
        {{2, 2, 0}, Outcome::win, 4, 12},
        {{3, 3, 0}, Outcome::win, 6, 18},
        {{4, 4, 0}, Outcome::win, 4, 12},
        {{5, 5, 0}, Outcome::win, 8, 24},
        {{6, 6, 0}, Outcome::win, 40, 120},
        {{6, 6, 1}, Outcome::win, 40, 120},
        {{8, 8, 0}, Outcome::win, 16, 48},
        {{9, 9, 0}, Outcome::win, 20, 60},
        // A triple pays the whole value.
        {{0, 0, 0}, Outcome::win, 40, 120},
        {{1, 1, 1}, Outcome::win, 15, 45},
        {{2, 2, 2}, Outcome::win, 20, 60},
        {{4, 4, 4}, Outcome::win, 20, 60},
        {{5, 5, 5}, Outcome::win, 40, 120},
        {{6, 6, 6}, Outcome::win, 200, 600},
        {{8, 8, 8}, Outcome::win, 80, 240},
        // BAR on the third reel completes any pair; ORANGE and DICE never show
        // on the third reel, so this is their only triple.
        {{0, 0, 6}, Outcome::win, 40, 120},
        {{1, 1, 6}, Outcome::win, 15, 45},
        {{2, 2, 6}, Outcome::win, 20, 60},
        {{3, 3, 6}, Outcome::win, 30, 90},
        {{4, 4, 6}, Outcome::win, 20, 60},
        {{5, 5, 6}, Outcome::win, 40, 120},
        {{8, 8, 6}, Outcome::win, 80, 240},
        {{9, 9, 6}, Outcome::win, 100, 300},
        // A CHERRY on the first reel alone gives the stake back.
        {{1, 2, 0}, Outcome::cherry, 1, 3},
        {{1, 0, 1}, Outcome::cherry, 1, 3},
        {{1, 6, 6}, Outcome::cherry, 1, 3},
        {{1, 7, 7}, Outcome::cherry, 1, 3},
        // Only the first two reels make a pair.
        {{2, 0, 2}, Outcome::loss, 0, 0},
        {{2, 0, 0}, Outcome::loss, 0, 0},
        {{0, 6, 6}, Outcome::loss, 0, 0},
        {{6, 2, 6}, Outcome::loss, 0, 0},
        {{3, 4, 5}, Outcome::loss, 0, 0},
        {{7, 0, 7}, Outcome::loss, 0, 0},
        {{0, 7, 7}, Outcome::loss, 0, 0},
        // SKULLS pay nothing; with SKULLS or BAR on the third reel they forfeit.
        {{7, 7, 0}, Outcome::silent, 0, 0},
        {{7, 7, 8}, Outcome::silent, 0, 0},
        {{7, 7, 7}, Outcome::forfeit, 0, 0},
        {{7, 7, 6}, Outcome::forfeit, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(reels_text(c.reels));
        ASSERT_TRUE(reachable(c.reels)) << "no clock gives this triple";
        Pull p;
        p.host.press("\r");  // the forfeit's Enter
        p.pull_showing(c.reels);
        ASSERT_EQ(p.game.state.reel_symbols, c.reels) << "the spin drew other reels";

        std::string message;
        std::string wait = "pause 1";
        std::vector<std::string> adjusts = {"adjust_time -3"};
        switch (c.outcome) {
            case Outcome::loss:
                message = "  Sorry You Lost";
                wait = "delay 500";
                break;
            case Outcome::win:
                message = won(c.factor);
                adjusts.push_back("adjust_time " + std::to_string(c.minutes));
                break;
            case Outcome::cherry:
                message = "  Congratulations You Won 1";
                adjusts.push_back("adjust_time " + std::to_string(c.minutes));
                break;
            case Outcome::silent:
            case Outcome::forfeit:
                message = " PULL HANDLE ..";  // no message of its own
                adjusts.push_back("adjust_time 0");
                break;
        }
        if (c.outcome == Outcome::forfeit) adjusts.push_back("adjust_time -499");

        // The coin message stands while the reels turn, then the result.
        ASSERT_EQ(p.host.snapshots.size(), 4u);
        for (int reel = 0; reel < 3; ++reel) {
            EXPECT_EQ(p.host.snapshots[static_cast<std::size_t>(reel)].wait, "delay 50");
            EXPECT_EQ(p.host.snapshots[static_cast<std::size_t>(reel)].message, "  Coin Substracted");
        }
        EXPECT_EQ(p.host.snapshots[3].wait, wait);
        EXPECT_EQ(p.host.snapshots[3].message, message);
        EXPECT_EQ(p.host.calls_starting("adjust_time"), adjusts);

        if (c.outcome == Outcome::forfeit) {
            EXPECT_EQ(p.host.minutes, -2);
            EXPECT_TRUE(p.host.call_ended);
            continue;
        }
        EXPECT_FALSE(p.host.call_ended);
        const int minutes = 497 + c.minutes;
        EXPECT_EQ(p.host.minutes, minutes);
        EXPECT_EQ(p.host.message_line(), " PULL HANDLE ..");
        const std::string time_shown = format_text("%3d", minutes);
        EXPECT_EQ(p.host.text_at(4, 7, static_cast<int>(time_shown.size())), time_shown);
        EXPECT_EQ(p.host.text_at(4, 10, 3), format_text("%3d", minutes / 3)) << "the pulls the time left affords";
        EXPECT_EQ(p.game.state.pulls_affordable, minutes / 3);
        EXPECT_EQ(p.host.text_at(4, 19, 3), "  5") << "the turn number from the stake";
        EXPECT_EQ(p.game.state.pay_multiplier, 0);
        EXPECT_FALSE(p.game.state.cherry_bonus || p.game.state.pair_win || p.game.state.triple_win);
    }
}

// What follows the third reel, call by call, for each kind of result.
TEST(PayRules, MessagePositionsPausesAndFieldsInOrder) {
    const std::string prompt = "print:\x03 PULL HANDLE .." + std::string(26, ' ');
    struct Case {
        Reels reels;
        std::vector<std::string> tail;
    } cases[] = {
        {{3, 4, 5},
         {"move 22,16", prompt, "move 22,16", "print: \x03 Sorry You Lost", "delay 500", "move 22,16", prompt}},
        {{0, 0, 1},
         {"move 22,16", prompt, "move 22,16", "print: \x03 Congratulations You Won\x01   8 ", "adjust_time 24",
          "pause 1", "move 22,16", prompt, "move 4,7", "print:\x02" "521", "move 4,10", "print:\x02" "173"}},
        {{6, 6, 6},
         {"move 22,16", prompt, "move 22,16", "print: \x03 Congratulations You Won\x01 200 ", "adjust_time 600",
          "pause 1", "move 22,16", prompt, "move 4,7", "print:\x02" "1097", "move 4,10", "print:\x02" "365"}},
        {{1, 2, 0},
         {"move 22,16", prompt, "move 22,16", "print: \x03 Congratulations You Won\x01 1 ", "adjust_time 3",
          "pause 1", "move 22,16", prompt, "move 4,7", "print:\x02" "500", "move 4,10", "print:\x02" "166"}},
        {{7, 7, 0},
         {"move 22,16", prompt, "move 22,16", "adjust_time 0", "pause 1", "move 22,16", prompt, "move 4,7",
          "print:\x02" "497", "move 4,10", "print:\x02" "165"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(reels_text(c.reels));
        Pull p;
        p.pull_showing(c.reels);
        ASSERT_EQ(p.game.state.reel_symbols, c.reels);
        const auto& calls = p.host.calls;
        // The third reel's cell (the last call at its place) and its delay
        // come just before.
        const auto third = std::find(calls.rbegin(), calls.rend(), "move 50,5").base() - 1;
        ASSERT_GE(third - calls.begin(), 0);
        ASSERT_GE(calls.end() - third, 3);
        EXPECT_EQ(*(third + 3), "delay 50");
        EXPECT_EQ(std::vector<std::string>(third + 4, calls.end()), c.tail);
    }
}

// A losing spin from the stake on: the blank reels, the coin message, each
// reel in its colour with the animation delay after it.
TEST(PayRules, ASpinCallByCall) {
    Pull p;
    p.pull_showing({3, 4, 5});
    const std::string prompt = "print:\x03 PULL HANDLE .." + std::string(26, ' ');
    EXPECT_EQ(p.host.calls, (std::vector<std::string>{
                                "adjust_time -3", "move 4,7", "print:\x02" "497", "move 4,10", "print:\x02" "165",
                                "move 4,19", "print:\x02  5",
                                "move 30,5", "print:      ", "move 40,5", "print:      ", "move 50,5",
                                "print:      ", "print:\x07",
                                "move 22,16", "print: \x03 Coin Substracted", "print:\x07",
                                "print:\x1b[1;31m", "move 30,5", "print:ORANGE", "print:\x07", "delay 50",
                                "print:\x1b[1;33m", "move 40,5", "print:LEMONS", "print:\x07", "delay 50",
                                "print:\x1b[0;35m", "move 50,5", "print:PLUMS ", "print:\x07", "delay 50",
                                "move 22,16", prompt,
                                "move 22,16", "print: \x03 Sorry You Lost", "delay 500", "move 22,16", prompt,
                            }));
    EXPECT_EQ(p.host.text_at(30, 5, 26), "ORANGE    LEMONS    PLUMS ");
}

TEST(PayRules, LargeStakeOnBarPaysInThirtyTwoBits) {
    struct Case {
        Reels reels;
        const char* adjust;
        int factor;
    } cases[] = {
        {{6, 6, 6}, "adjust_time 199800", 200},
        {{6, 6, 2}, "adjust_time 39960", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(reels_text(c.reels));
        Pull p;
        p.game.settings.credits = 999;
        p.host.minutes = 2000;
        p.pull_showing(c.reels);
        ASSERT_EQ(p.game.state.reel_symbols, c.reels);
        EXPECT_EQ(p.host.calls_starting("adjust_time"), (std::vector<std::string>{"adjust_time -999", c.adjust}));
        EXPECT_EQ(p.host.minutes, 32767) << "the time left saturates";
        EXPECT_EQ(p.host.snapshots.back().message, won(c.factor));
    }
}

TEST(PayRules, MultiplierOutsideTheSymbolsIsZero) {
    EXPECT_EQ(pay_multiplier_of(NO_SYMBOL), 0);
    EXPECT_EQ(pay_multiplier_of(10), 0);
    EXPECT_EQ(pay_multiplier_of(SYMBOL_SKULLS), 0);
}

// ---- The reels and the clock -----------------------------------------------------------

TEST(Reels, EachReelReadsTheClockAfresh) {
    struct Case {
        int start_ms;        // into the first reel's second
        int second_offset;   // seconds later the second reel reads the clock
        int third_offset;
        std::uint32_t base;  // where the search for a telling second starts
        bool search;         // else base itself is the second
    } cases[] = {
        {960, 1, 1, 1'000'000, true},
        {920, 0, 1, 1'000'000, true},
        {960, 1, 1, 0xFFFFu, false},  // the second reel's clock wraps to 0 in 16 bits
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        // A second whose spin differs from one read once and kept.
        std::uint32_t t = c.base;
        auto expected = [&] { return reels_at(t, t + static_cast<std::uint32_t>(c.second_offset),
                                             t + static_cast<std::uint32_t>(c.third_offset)); };
        while (c.search && expected() == reels_at(t)) ++t;
        ASSERT_NE(expected(), reels_at(t)) << "the case tells nothing";
        Pull p;
        p.host.now = t;
        p.host.now_ms = c.start_ms;
        p.game.state.reel_symbols[0] = NO_SYMBOL;
        p.pull();
        EXPECT_EQ(p.game.state.reel_symbols, expected());
    }
}

TEST(Reels, FirstReelRepeatWaitsForTheNextSecondWithoutPolling) {
    Pull p;
    const std::uint32_t t = 1'000'003;
    p.host.now = t;
    p.host.now_ms = 0;
    p.game.state.reel_symbols[0] = first_symbol_at(t);  // the first draw repeats it
    p.pull();
    EXPECT_NE(p.game.state.reel_symbols[0], first_symbol_at(t));
    EXPECT_EQ(p.game.state.reel_symbols, reels_at(t + 1)) << "the wait ends in the next second";
    EXPECT_LE(p.host.reads_per_second[t], 60) << "the clock is read between host delays";
    EXPECT_GE(p.host.calls_starting("delay 20").size(), 40u);
    EXPECT_LE(p.host.calls_starting("delay 20").size(), 60u);
}

TEST(Reels, FirstReelRepeatEndsForAGoneCaller) {
    Pull p;
    const std::uint32_t t = 1'000'003;
    p.host.now = t;
    p.host.gone = true;  // delays return at once and the clock stands still
    p.game.state.reel_symbols[0] = first_symbol_at(t);
    p.pull();
    EXPECT_EQ(p.game.state.reel_symbols, reels_at(t + 1, t, t));
    EXPECT_LE(p.host.clock_reads, 5);
    EXPECT_EQ(p.host.now, t);
}

TEST(Reels, FirstReelNeverShowsTheSameSymbolTwiceInARow) {
    Pull p;
    p.host.minutes = 30000;
    p.game.settings.credits = 1;
    p.host.press("\r");  // should the skulls come up
    int repeats_waited = 0;
    for (int turn = 0; turn < 300; ++turn) {
        SCOPED_TRACE(turn);
        const ReelSymbol previous = p.game.state.reel_symbols[0];
        const std::size_t delays_before = p.host.calls_starting("delay 20").size();
        p.pull();
        ++p.game.state.turns_played;
        ASSERT_NE(p.game.state.reel_symbols[0], previous);
        if (p.host.calls_starting("delay 20").size() > delays_before) ++repeats_waited;
    }
    EXPECT_GT(repeats_waited, 0) << "the repeat wait was never tried";
}

// ---- The forfeit -----------------------------------------------------------------------------

TEST(Forfeit, SkullsTakeTheTimeRecordTheGameAndEndTheCall) {
    for (const Reels& reels : {Reels{7, 7, 7}, Reels{7, 7, 6}}) {
        SCOPED_TRACE(reels_text(reels));
        Pull p;
        // Both settings were switched on by this game.
        p.host.current_user.flags = 0xFFFFFFFFu;
        p.game.state.ansi_switched = true;
        p.game.state.screen_clear_switched = true;
        p.host.type_ahead("x\r");  // discarded by the wait
        p.host.press("\r");
        p.pull_showing(reels);
        ASSERT_EQ(p.game.state.reel_symbols, reels);

        EXPECT_EQ(p.host.minutes, -2);
        EXPECT_EQ(p.host.read_system_file("USERDOES.1"), " Skulled By Zephyrmandolin");
        EXPECT_EQ(p.host.screen_text(),
                  "\ntoo bad, you loose your life sucker !!" + std::string(23, '\n') + std::string(72, ' ') + "[Enter]")
            << "Enter is asked for in the corner";
        EXPECT_EQ(p.host.cell(1, 2).code, 'A');
        EXPECT_TRUE(p.host.keys.empty() && p.host.typed_ahead.empty()) << "the Enter was waited for";
        EXPECT_EQ(p.host.system_log, std::vector<std::string>{"HzW SLOT : JOHN DOE Has been Skulled !!!"});
        EXPECT_TRUE(p.host.calls_starting("print: \x03 Congratulations").empty()) << "a silent payout";

        // The order: silent payout and its second, the time taken, the skull
        // screen, Enter, the log line, then the host is told and the call ends.
        const auto& calls = p.host.calls;
        std::vector<std::string> order = {
            "adjust_time 0",
            "pause 1",
            "adjust_time -499",
            "print:\f\n\x01too bad, you loose your life sucker !!\n",
            "take_waiting_key -> 120",
            "take_waiting_key -> 13",
            "take_waiting_key -> 0",
            "wait_for_key \r -> \r",
            "system_log 0 HzW SLOT : JOHN DOE Has been Skulled !!!",
            "refresh_status",
            "end_call",
        };
        int at = 0;
        for (const auto& step : order) {
            const int found = p.host.find_call(step, at);
            EXPECT_GE(found, at) << step;
            if (found >= 0) at = found + 1;
        }
        EXPECT_EQ(calls.back(), "end_call") << "end_call returned: the spin returns like any other turn";

        // Settings given back and the game recorded before the call ended.
        EXPECT_EQ(p.host.flags_at_end_call, ~(FLAG_ANSI | FLAG_CLEAR_SCREEN));
        EXPECT_EQ(p.host.play_log_at_end_call, "22/12/26 005 000 JOHN DOE\r\n");
        EXPECT_TRUE(p.game.state.play_log_written);
    }
}

}  // namespace
}  // namespace zm
