// The time deposit: the offer, the entry rule, the caller's counters and the
// host's promise to take deposited minutes out of his time.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/game.h"
#include "support/enter_prompt.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::ENTER_PROMPT_CALLS;
using test::ScriptedHost;

// As the scripted host records it: the keys waited for, then the key it got.
constexpr const char* ENTER = "wait_for_key \r -> \r";
constexpr const char* NOTHING_TO_DEPOSIT = "print:\f\n\x01 sorry no time left to deposit today";

// The calls of a deposit of amount from offer with the entry typed.
std::vector<std::string> deposit_calls(const std::string& offer_text, const std::string& entry, int amount) {
    // offer_text brings its own padding: a two-digit offer is passed as "12 ", a four-digit one as
    // "1240". The entry appears twice, as the result of the input field and as the text printed
    // after it, while amount is what the entry rule made of it.
    std::vector<std::string> calls = ENTER_PROMPT_CALLS;
    calls.insert(calls.end(), {
        "take_waiting_key -> 0",
        ENTER,
        "move 22,16",
        "print:\x06Minutes to Deposit (Enter = " + offer_text + ") :",
        "pause 1",
        "input_field 3 3 -> " + entry,
        "print:" + entry,
        // The host keeps the deposit before the caller is told of it.
        "refresh_status",
        "move 22,16",
        "print:\x03You've deposited :\x03 " + std::to_string(amount) + " \x06Min.             ",
        "system_log 0 HzW SLOT : JOHN DOE Deposited " + std::to_string(amount) + " Minutes",
        "pause 2",
        "move 22,16",
        "print:\x03" + std::string(42, ' '),
    });
    return calls;
}

// The same when the host cannot keep the deposit.
std::vector<std::string> failed_deposit_calls(const std::string& offer_text, const std::string& entry) {
    // The 0 is a filler that never reaches the result: the lines naming an amount come after
    // refresh_status, and everything from that call on is cut off and replaced. Up to there both
    // outcomes share the same calls.
    std::vector<std::string> calls = deposit_calls(offer_text, entry, 0);
    const auto refresh = std::find(calls.begin(), calls.end(), "refresh_status");
    calls.erase(refresh, calls.end());
    calls.insert(calls.end(), {
        "refresh_status -> not kept",
        "move 22,16",
        std::string("print:") + DEPOSIT_NOT_MADE_TEXT,
        "pause 2",
        "move 22,16",
        "print:\x03" + std::string(42, ' '),
    });
    return calls;
}

// The caller started with 60 minutes and now has 72, so the offer is 12. The three counters start
// at different values, so one updated from another would show.
class TimeDeposit : public ::testing::Test {
protected:
    TimeDeposit() {
        game.state.start_time_left = 60;
        host.minutes = 72;  // won 12
        host.current_user.bank_minutes_1 = 100;
        host.current_user.bank_minutes_2 = 200;
        host.current_user.bank_minutes_3 = 300;
    }
    // Queues the Enter for the opening wait and one typed entry before the call, since
    // time_deposit runs to its end without returning for more input.
    void deposit(const std::string& entry) {
        host.press("\r");
        host.entries.push_back(entry);
        time_deposit(game);
    }

    // host comes first because game is built on it.
    ScriptedHost host;
    Game game{host};
};

// The offer is the time left less the time at the start: 0, -1 and -59 for these three, and none
// of them is a deposit.
TEST(TimeDepositCases, NothingToDepositAfterALossOrBreakingEven) {
    for (int minutes : {60, 59, 1}) {
        SCOPED_TRACE(minutes);
        ScriptedHost h;
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = minutes;
        // Two Enters: one for the wait before the message and one for the wait after it.
        h.press("\r\r");
        time_deposit(g);
        std::vector<std::string> expected = ENTER_PROMPT_CALLS;
        expected.insert(expected.end(), {"take_waiting_key -> 0", ENTER, NOTHING_TO_DEPOSIT});
        expected.insert(expected.end(), ENTER_PROMPT_CALLS.begin(), ENTER_PROMPT_CALLS.end());
        expected.insert(expected.end(), {"take_waiting_key -> 0", ENTER});
        EXPECT_EQ(h.calls, expected) << "each wait for Enter shows the corner prompt";
        EXPECT_EQ(h.text_at(test::ENTER_PROMPT_COLUMN, test::ENTER_PROMPT_LINE, 7), test::ENTER_PROMPT_SHOWN);
        EXPECT_EQ(h.trimmed_line(2), " sorry no time left to deposit today");
        EXPECT_EQ(h.current_user.bank_minutes_1, 0);
        EXPECT_EQ(h.current_user.bank_minutes_2, 0);
        EXPECT_EQ(h.current_user.bank_minutes_3, 0);
        EXPECT_EQ(g.state.deposited_minutes, 0);
        EXPECT_EQ(h.minutes, minutes);
        // The two queued keys were enough; a third wait would have run out of input.
        EXPECT_FALSE(h.gone);
    }
}

TEST_F(TimeDeposit, EnterTakesTheOffer) {
    host.type_ahead("t");  // discarded by the first wait
    deposit("");
    std::vector<std::string> expected = deposit_calls("12 ", "", 12);
    // 116 is the code of 't'. Waiting keys are taken until 0 comes back, so the extra call stands
    // right after the corner prompt and before the 0 that deposit_calls already has.
    expected.insert(expected.begin() + static_cast<long>(ENTER_PROMPT_CALLS.size()), "take_waiting_key -> 116");
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(game.state.deposited_minutes, 12);
    EXPECT_EQ(host.current_user.bank_minutes_1, 112);
    EXPECT_EQ(host.current_user.bank_minutes_2, 212);
    EXPECT_EQ(host.current_user.bank_minutes_3, 312);
    // The host has taken the deposit out of the caller's time.
    EXPECT_EQ(host.time_left(), 60);
    EXPECT_EQ(host.trimmed_line(16), "");
    EXPECT_FALSE(host.gone);
}

TEST(TimeDepositCases, EntryRule) {
    // An entry counts by its leading decimal number, so "7x" gives 7, " 3" gives 3 and "012" gives
    // 12. A result from 1 up to the offer is used as it is. "abc" yields no number, "-5" and "0"
    // are too low and "13" is too high, so these take all 12.
    struct Case {
        const char* entry;
        int amount;
    } cases[] = {
        {"", 12},    {"5", 5},     {"1", 1},   {"12", 12},  {"012", 12}, {"11", 11},
        // Out of range or not a number: the whole offer.
        {"0", 12},   {"000", 12},  {"13", 12}, {"999", 12}, {"-5", 12},  {"abc", 12},
        {"7x", 7},   {" 3", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // A new host and game for each case: minutes already deposited would shrink the next
        // offer.
        ScriptedHost h;
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = 72;
        h.press("\r");
        h.entries.push_back(c.entry);
        time_deposit(g);
        EXPECT_EQ(h.calls, deposit_calls("12 ", c.entry, c.amount));
        EXPECT_EQ(g.state.deposited_minutes, c.amount);
        EXPECT_EQ(h.current_user.bank_minutes_1, c.amount);
        EXPECT_EQ(h.current_user.bank_minutes_2, c.amount);
        EXPECT_EQ(h.current_user.bank_minutes_3, c.amount);
        EXPECT_EQ(h.time_left(), 72 - c.amount);
    }
}

TEST_F(TimeDeposit, ALaterOfferIsWhatIsWonAndNotYetDeposited) {
    deposit("5");
    EXPECT_EQ(host.time_left(), 67);
    // 67 + 3 = 70 minutes left, 10 above the starting 60, so 10 is offered. The 5 deposited before
    // have already left his time and are not subtracted a second time.
    host.adjust_time(3);  // won 3 more since
    // Only the calls are cleared. The system log keeps both deposits, which the check further down
    // relies on.
    host.calls.clear();
    deposit("");
    EXPECT_EQ(host.calls, deposit_calls("10 ", "", 10));
    EXPECT_EQ(game.state.deposited_minutes, 15);
    EXPECT_EQ(host.current_user.bank_minutes_1, 115);
    EXPECT_EQ(host.current_user.bank_minutes_2, 215);
    EXPECT_EQ(host.current_user.bank_minutes_3, 315);
    EXPECT_EQ(host.time_left(), 60);
    EXPECT_EQ(host.system_log, (std::vector<std::string>{"HzW SLOT : JOHN DOE Deposited 5 Minutes",
                                                         "HzW SLOT : JOHN DOE Deposited 10 Minutes"}));

    // All deposited: nothing more to offer.
    host.calls.clear();
    host.press("\r\r");
    time_deposit(game);
    std::vector<std::string> prints;
    // The corner prompt also arrives as prints, so those known calls are left out and only the
    // message remains.
    for (const std::string& call : host.calls_starting("print:"))
        if (std::find(ENTER_PROMPT_CALLS.begin(), ENTER_PROMPT_CALLS.end(), call) == ENTER_PROMPT_CALLS.end())
            prints.push_back(call);
    EXPECT_EQ(prints, std::vector<std::string>{NOTHING_TO_DEPOSIT});
}

TEST_F(TimeDeposit, PromptAndScreen) {
    host.press("\r");
    host.entries.push_back("5");
    // Look at the message line while the caller types.
    std::string prompt_line;
    // The line is read during the input_field call because later prints overwrite it. rfind with
    // position 0 tests whether the call starts with that name.
    host.on_call = [&](ScriptedHost& h, const std::string& call) {
        if (call.rfind("input_field", 0) == 0) prompt_line = h.text_at(22, 16, 40);
    };
    time_deposit(game);
    EXPECT_EQ(prompt_line, "Minutes to Deposit (Enter = 12 ) :      ");
    // The blanks that wipe the line were printed after \x03, and the cells keep that colour, 'C',
    // even though no text is left.
    EXPECT_EQ(host.cell(22, 16).code, 'C');
    EXPECT_EQ(host.text_at(22, 16, 42), std::string(42, ' '));
}

// 1300 - 60 = 1240 is offered, and its four digits need no padding. The first counter goes past 16
// bits to 41240, while the second would be 33240 and stops at 32767. The negative third is added
// to as it stands: -5 + 1240 = 1235.
TEST_F(TimeDeposit, LargeOffersShowEveryDigitAndCountersSaturate) {
    game.state.start_time_left = 60;
    host.minutes = 1300;  // won 1240
    host.current_user.bank_minutes_1 = 40000;
    host.current_user.bank_minutes_2 = 32000;
    host.current_user.bank_minutes_3 = -5;
    // Close to the 16-bit limit, so this sum must stop at 32767 too. It also shows that the offer
    // does not depend on earlier deposits, since it is still 1240.
    game.state.deposited_minutes = 32000;
    deposit("");
    EXPECT_EQ(host.calls_starting("print:\x06Minutes"),
              std::vector<std::string>{"print:\x06Minutes to Deposit (Enter = 1240) :"});
    EXPECT_EQ(host.system_log, std::vector<std::string>{"HzW SLOT : JOHN DOE Deposited 1240 Minutes"});
    EXPECT_EQ(host.current_user.bank_minutes_1, 41240);
    EXPECT_EQ(host.current_user.bank_minutes_2, 32767);
    EXPECT_EQ(host.current_user.bank_minutes_3, 1235);
    EXPECT_EQ(game.state.deposited_minutes, 32767);
    EXPECT_EQ(host.time_left(), 60);

    ScriptedHost h;
    Game g(h);
    g.state.start_time_left = 0;
    h.minutes = 10;
    // 7 below the largest 32-bit value: adding the offer of 10 would overflow, so the counter
    // stops at 2147483647.
    h.current_user.bank_minutes_1 = 2147483640;
    h.press("\r");
    h.entries.push_back("");
    time_deposit(g);
    EXPECT_EQ(h.current_user.bank_minutes_1, 2147483647);
}

TEST_F(TimeDeposit, ADepositTheHostCannotKeepIsNotMade) {
    // Makes the scripted host answer refresh_status with "not kept".
    host.keeps_record = false;
    host.press("\r");
    host.entries.push_back("5");
    std::string message_line;  // during the pause, as the caller reads it
    std::string colours;       // of "Sorry", ",", " your"
    host.on_call = [&](ScriptedHost& h, const std::string& call) {
        // The message is on the line only during this pause and is blanked right after it, so it
        // has to be read here.
        if (call != "pause 2") return;
        message_line = h.text_at(22, 16, 42);
        // The cells are the S and y of "Sorry", the comma and the y of "your"; the blank at column
        // 28 is passed over.
        colours = {h.cell(22, 16).code, h.cell(26, 16).code, h.cell(27, 16).code, h.cell(29, 16).code};
    };
    time_deposit(game);
    EXPECT_EQ(host.calls, failed_deposit_calls("12 ", "5"));
    // The text with its trailing blank is 42 characters, the same width as the blanks that wipe
    // it.
    EXPECT_EQ(message_line, "Sorry, your deposit could not be made now ");
    EXPECT_EQ(colours, "AAGC");
    EXPECT_EQ(host.text_at(22, 16, 42), std::string(42, ' ')) << "blanked after the pause";
    // Nothing of it is kept: the minutes stay in his time, the counters and
    // the game's sum are as before, and no deposit line is written.
    EXPECT_EQ(host.time_left(), 72);
    EXPECT_EQ(game.state.deposited_minutes, 0);
    EXPECT_EQ(host.current_user.bank_minutes_1, 100);
    EXPECT_EQ(host.current_user.bank_minutes_2, 200);
    EXPECT_EQ(host.current_user.bank_minutes_3, 300);
    EXPECT_TRUE(host.system_log.empty());

    // Once the host can keep it again, the whole offer stands.
    host.keeps_record = true;
    // Without this the calls of the refused attempt would still stand before those of the new one.
    host.calls.clear();
    // A deposit that succeeds also makes a "pause 2" call, which would set the hook off again.
    host.on_call = nullptr;
    deposit("");
    EXPECT_EQ(host.calls, deposit_calls("12 ", "", 12));
    EXPECT_EQ(game.state.deposited_minutes, 12);
    EXPECT_EQ(host.current_user.bank_minutes_1, 112);
    EXPECT_EQ(host.time_left(), 60);
}

// Only the Enter for the first wait is queued and no entry, so the scripted host treats the caller
// as gone at the input field. The empty entry counts as a plain Enter: 12 minutes, and 100 + 12 =
// 112.
TEST_F(TimeDeposit, CallerGoneAtThePromptDepositsTheOffer) {
    // A hang-up ends the entry empty, which takes the offer; nothing waits.
    host.press("\r");
    time_deposit(game);
    EXPECT_TRUE(host.gone);
    EXPECT_EQ(game.state.deposited_minutes, 12);
    EXPECT_EQ(host.current_user.bank_minutes_1, 112);
}

}  // namespace
}  // namespace zm
