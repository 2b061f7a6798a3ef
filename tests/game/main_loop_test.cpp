// Whole games through the scripted host: a short script of keys, then the
// screen, the play log, the system log, the node activity file and the
// caller's record checked at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "game/game.h"
#include "support/reel_script.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::Triple;

// printed() and count() compare whole recorded calls, so this text has to match what the game
// prints byte for byte, control characters included. Change it together with the game's message.
constexpr const char* MAX_TURNS_TEXT = "\f\n\x01Hey there \x07!!!\x03 you reached your maximum turns for today";
constexpr const char* SHORT_TEXT = "\f\n\x01 Sorry your short on time, returning to the BBS";
// The recorded call starts with the keys the command prompt accepts, and the host adds " -> " and
// the key taken. Waits for Enter alone record a different key set, so they are not mistaken for a
// prompt.
constexpr const char* PROMPT = "wait_for_key TRPLQH\x1b\r";

// Losing triples: no pair, no CHERRY on the first reel.
constexpr Triple LOSE_1{2, 3, 4};
// The three losing triples start with 2, 4 and 5, so they can be planned one after another: the
// first reel cannot show one symbol twice running.
constexpr Triple LOSE_2{4, 2, 0};
constexpr Triple LOSE_3{5, 0, 2};
// At a stake of 1 the pull costs 1 and pays 16, so 60 minutes become 75 and the play log shows a
// net 15.
constexpr Triple CLOWNS_PAIR{8, 8, 0};   // 16 x stake
constexpr Triple CHERRY_ALONE{1, 2, 4};   // the stake back
// A net gain of 14 at a stake of 1: after one CLOWNS_PAIR the time goes from 75 to 89.
constexpr Triple CHERRY_TRIPLE{1, 1, 1};  // 15 x stake
constexpr Triple BAR_TRIPLE{6, 6, 6};     // 200 x stake
constexpr Triple SKULLS_TRIPLE{7, 7, 7};  // forfeit

// One complete game. A test adjusts the settings, the words and the host, scripts the keys, calls
// play() and then reads what the host recorded. The script has to include the Enter for the viewer
// at the end, because a wait that finds no key left counts as a lost connection.
struct WholeGame {
    WholeGame() {
        host.baud_rate = 9600;  // keeps ANIMSPD as written
        host.minutes = 60;
        // The expected results depend on these limits: logged turns of 4 and 6 use up MAXTURN, and
        // logged winnings of 20 and 10 use up MAXWINS.
        settings = {{"CREDITS", "1"}, {"MAXTURN", "10"}, {"MAXWINS", "30"}, {"ANIMSPD", "1"}};
    }
    int play() {
        // The settings reach the host only here, so a test can change single entries up to the
        // call of play().
        host.ini = settings;
        return run_game(host, words);
    }
    // Counts calls equal to the whole text. A call recorded with its result, such as a key wait,
    // also needs the " -> " part to match, which is why prompts() compares only the beginning.
    int count(std::string_view call) const {
        return static_cast<int>(std::count(host.calls.begin(), host.calls.end(), call));
    }
    // Counts the command prompts whatever key answered them. rfind() with position 0 can match
    // only at the start of the call, so it serves as a starts-with test.
    int prompts() const {
        int n = 0;
        for (const auto& c : host.calls)
            if (c.rfind(PROMPT, 0) == 0) ++n;
        return n;
    }
    bool printed(std::string_view text) const { return count("print:" + std::string(text)) > 0; }
    // Adds a line as if an earlier game had written it. Binary mode keeps the "\r\n" unchanged on
    // platforms that translate line ends, and the file name is joined directly, so system_path
    // must end in a separator.
    void add_log_line(const std::string& line) {
        std::ofstream(host.system_path + "HZWSLOTS.LOG", std::ios::binary | std::ios::app) << line << "\r\n";
    }

    test::ScriptedHost host;
    std::map<std::string, std::string> settings;
    std::vector<std::string> words{"ZEPHYR"};
};

TEST(WholeGame, QuittingAtOnceWritesNoLineAndBreaksEven) {
    for (const char* key : {"\x1b", "Q", "q"}) {
        SCOPED_TRACE(key);
        WholeGame g;
        g.host.press(key);
        g.host.press("\r");  // the viewer's closing prompt
        EXPECT_EQ(g.play(), 0);
        EXPECT_EQ(g.host.play_log(), "");
        EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : User Broke even  "});
        EXPECT_EQ(g.count("menu 5 SLOT_SCR"), 1);
        // The viewer runs last and replaces the activity text written at start-up, so its text is
        // the one left after the game.
        EXPECT_EQ(g.host.read_system_file("USERDOES.1"), " Views Zephyrmandolin Log");
        EXPECT_EQ(g.host.current_user.flags, FLAG_ANSI | FLAG_CLEAR_SCREEN);
        EXPECT_FALSE(g.host.gone) << "the script was enough";
    }
}

// Enter, P and p each pull once. Three lost stakes of 1 take the time from 60 to 57, and the
// fourth prompt is the one that Q answers.
TEST(WholeGame, SeveralPullsThenQuit) {
    WholeGame g;
    test::plan_spins(g.host, {LOSE_1, LOSE_2, LOSE_3});
    g.host.press("\rPp");
    g.host.press("Q\r");
    g.play();
    EXPECT_EQ(g.host.minutes, 57);
    EXPECT_EQ(g.host.play_log(), "22/12/26 003 000 JOHN DOE\r\n");
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 003 Minutes Lost"});
    EXPECT_EQ(g.prompts(), 4);
}

// The caller must have more than twice the stake. With a stake of 3, 6 minutes end the game before
// the first prompt, while 7 minutes still give one.
TEST(WholeGame, TimeCheckAtTwiceTheStakeAndOneAbove) {
    {
        WholeGame g;
        g.settings["CREDITS"] = "3";
        g.host.minutes = 6;
        g.host.press("\r");
        g.play();
        EXPECT_TRUE(g.printed(SHORT_TEXT));
        EXPECT_EQ(g.prompts(), 0);
        int message = g.host.find_call("print:" + std::string(SHORT_TEXT));
        // The search starts at the message, and the result must be the very next call: nothing may
        // come between the text and the pause that lets the caller read it.
        EXPECT_EQ(g.host.find_call("pause 2", message), message + 1);
        EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : User Broke even  "});
    }
    {
        WholeGame g;
        g.settings["CREDITS"] = "3";
        g.host.minutes = 7;
        g.host.press("Q\r");
        g.play();
        EXPECT_FALSE(g.printed(SHORT_TEXT));
        EXPECT_EQ(g.prompts(), 1);
    }
}

// The check for time also runs after a pull. With 3 minutes and a stake of 1, one loss leaves 2,
// which is exactly twice the stake, so no second prompt appears.
TEST(WholeGame, PullThatLeavesTheCallerShortEndsBeforeTheNextKey) {
    WholeGame g;
    g.host.minutes = 3;
    test::plan_spins(g.host, {LOSE_1});
    g.host.press("\r");
    g.host.press("P\r");  // never read as a command
    g.play();
    EXPECT_EQ(g.prompts(), 1);
    EXPECT_TRUE(g.printed(SHORT_TEXT));
    EXPECT_EQ(g.host.play_log(), "22/12/26 001 000 JOHN DOE\r\n");
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 001 Minutes Lost"});
}

// The second pull uses up MAXTURN, so the message comes once and no third prompt is shown. The
// last Enter in the script is for the viewer.
TEST(WholeGame, MaximumTurnsReachedDuringPlayLogsTheGamesTurns) {
    WholeGame g;
    g.settings["MAXTURN"] = "2";
    test::plan_spins(g.host, {LOSE_1, LOSE_2});
    g.host.press("\r\r");
    g.host.press("\r");
    g.play();
    EXPECT_EQ(g.count("print:" + std::string(MAX_TURNS_TEXT)), 1);
    EXPECT_EQ(g.prompts(), 2);
    EXPECT_EQ(g.host.play_log(), "22/12/26 002 000 JOHN DOE\r\n");
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 002 Minutes Lost"});
}

// The two logged games add up to 4 + 6 = 10 turns, the whole of MAXTURN. The game screen never
// appears, and neither log gains a line because nothing was played.
TEST(WholeGame, NoTurnsLeftAtTheStartShowsTheMessageTwice) {
    WholeGame g;
    g.add_log_line("22/12/26 004 000 JOHN DOE");
    g.add_log_line("22/12/26 006 000 JOHN DOE");
    g.host.current_user.flags = 0;  // the check never runs, so nothing is switched
    g.host.press("\r");
    g.play();
    EXPECT_EQ(g.count("print:" + std::string(MAX_TURNS_TEXT)), 2);
    EXPECT_EQ(g.count("pause 2"), 3);  // two messages and the viewer
    EXPECT_EQ(g.count("menu 5 SLOT_SCR"), 0);
    EXPECT_TRUE(g.host.system_log.empty());
    EXPECT_EQ(g.host.current_user.flags, 0u);
    EXPECT_EQ(g.host.play_log(), "22/12/26 004 000 JOHN DOE\r\n22/12/26 006 000 JOHN DOE\r\n");
}

// The logged winnings add up to 20 + 10 = 30, which equals MAXWINS and is already enough to refuse
// the game. The logged turns are only 4 of 10, so the message about turns must stay away.
TEST(WholeGame, EnoughWonTodayAtTheStart) {
    WholeGame g;
    g.add_log_line("22/12/26 003 020 JOHN DOE");
    g.add_log_line("22/12/26 001 010 JOHN DOE");
    g.host.press("\r");
    g.play();
    EXPECT_TRUE(g.printed("\f\n\x01Hey there \x07!!!\x03 Getting A Bit Greedy ??, You've Won Enough Today"));
    EXPECT_FALSE(g.printed(MAX_TURNS_TEXT));
    EXPECT_EQ(g.count("menu 5 SLOT_SCR"), 0);
    EXPECT_TRUE(g.host.system_log.empty());
}

// Plays a complete winning game inside its constructor, so a test only inspects the results. Two
// texts are captured during play because later output replaces them. The hooks hold the address of
// this object, so it must stay where it was built.
struct BankBreak {
    explicit BankBreak(bool quiet, bool deposit_kept = true) {
        if (quiet) g.words.push_back("Q");
        g.host.keeps_record = deposit_kept;
        g.host.on_call = [this](test::ScriptedHost& h, const std::string& call) {
            // Earlier pauses of the same length are skipped by requiring that the entry field has
            // already been used, and the empty() test keeps the first match. Offset 21 is column
            // 22, where the message starts on row 16.
            if (call == "pause 2" && message_at_deposit.empty() && h.find_call("input_field 3 3 -> ") >= 0)
                message_at_deposit = h.trimmed_line(16).substr(21);
        };
        // 60 -> 75 -> 75 -> 90: the first reel never shows one symbol twice running.
        test::plan_spins(g.host, {CLOWNS_PAIR, CHERRY_ALONE, CLOWNS_PAIR});
        // Three Enters make three pulls, with net results of 15, 0 and 15 minutes. The order of
        // the presses below follows the order in which the game asks for them.
        g.host.press("\r\r\r");
        g.host.press("\r");  // the deposit's wait for Enter
        g.host.entries.push_back("");  // Enter takes the offer
        // The top score screen accepts X and Q in either case. With the word Q given that screen
        // is left out, so a scripted X would have no wait to answer.
        if (!quiet) g.host.press("X");
        g.host.press("\r");  // viewer
        // The node activity at the deposit's wait, before the viewer replaces it.
        g.host.before_wait = [this, inner = g.host.before_wait](test::ScriptedHost& h, std::string_view keys) {
            // The capture above copies the earlier hook before the assignment replaces it. Calling
            // it first keeps whatever was installed there working during the game.
            if (inner) inner(h, keys);
            // The command prompt passes a longer key set, so this matches waits for Enter alone.
            // Only the first non-empty text is kept, and the viewer's later wait cannot overwrite
            // it.
            if (keys == "\r" && activity_at_deposit.empty())
                activity_at_deposit = h.read_system_file("USERDOES.1");
        };
        // The hooks and the script must be complete before this call, since the whole game runs
        // here.
        g.play();
    }
    WholeGame g;
    std::string activity_at_deposit;
    std::string message_at_deposit;  // the message line in the pause after the entry
};

// The gain of 30 minutes is offered for deposit and the empty entry accepts all of it. The three
// turns include the pull that only returned its stake, so the play log shows 003 and 030.
TEST(WholeGame, BreakingTheBankFrom60To90DepositsAndShowsTopScores) {
    BankBreak b(false);
    WholeGame& g = b.g;
    EXPECT_EQ(g.prompts(), 3);
    EXPECT_EQ(b.activity_at_deposit, " Won Zephyrmandolin");
    int congratulation = g.host.find_call("print:\x01"
                                          "Congratulations\x07,\x03 you've broke the bank");
    ASSERT_GE(congratulation, 0);
    // The congratulation must be placed at column 22, row 16 by the call directly before it, the
    // same spot from which message_at_deposit is read.
    EXPECT_EQ(g.host.calls[static_cast<std::size_t>(congratulation) - 1], "move 22,16");
    EXPECT_GT(g.host.find_call("screen topscore XxQq"), congratulation);
    EXPECT_EQ(b.message_at_deposit, "You've deposited : 30 Min.");
    EXPECT_EQ(g.host.current_user.bank_minutes_1, 30);
    EXPECT_EQ(g.host.play_log(), "22/12/26 003 030 JOHN DOE\r\n");
    // All winnings deposited: time is back at the start, so no result line.
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HzW SLOT : JOHN DOE Deposited 30 Minutes"});
}

// With keeps_record false the host does not keep the changed record. The 30 minutes must then stay
// in the time left, 90 in all, with no bank field raised, so that the caller neither loses them
// nor gets them twice.
TEST(WholeGame, BreakingTheBankWithADepositThatCannotBeMadeKeepsTheWinningsInTheTime) {
    BankBreak b(false, false);
    WholeGame& g = b.g;
    EXPECT_EQ(b.message_at_deposit, "Sorry, your deposit could not be made now");
    EXPECT_GT(g.host.find_call("screen topscore XxQq"), g.host.find_call("refresh_status -> not kept"));
    EXPECT_EQ(g.host.minutes, 90);
    EXPECT_EQ(g.host.current_user.bank_minutes_1, 0);
    EXPECT_EQ(g.host.current_user.bank_minutes_2, 0);
    EXPECT_EQ(g.host.current_user.bank_minutes_3, 0);
    EXPECT_EQ(g.host.play_log(), "22/12/26 003 030 JOHN DOE\r\n");
    // The winnings count as won, none as deposited.
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 030 Minutes Won "});
}

// The word Q removes only the screen. The deposit is still made and the play log gets the same
// line as in the game without it.
TEST(WholeGame, LetterQSuppressesTheTopScoreScreen) {
    BankBreak b(true);
    WholeGame& g = b.g;
    EXPECT_EQ(g.host.find_call("screen topscore XxQq"), -1);
    int deposited = g.host.find_call("system_log 0 HzW SLOT : JOHN DOE Deposited 30 Minutes");
    ASSERT_GE(deposited, 0);
    EXPECT_GT(g.host.find_call("pause 2", deposited + 3), deposited);
    EXPECT_EQ(g.host.play_log(), "22/12/26 003 030 JOHN DOE\r\n");
}

// The time goes from 60 to 75 to 89, one minute below the 90 at which the bank breaks in the tests
// above. A third prompt therefore appears, and Q ends the game normally.
TEST(WholeGame, At89MinutesTheCallerPlaysOn) {
    WholeGame g;
    test::plan_spins(g.host, {CLOWNS_PAIR, CHERRY_TRIPLE});
    g.host.press("\r\rQ\r");
    g.play();
    EXPECT_EQ(g.host.minutes, 89);
    EXPECT_EQ(g.prompts(), 3);
    EXPECT_EQ(g.host.find_call("screen topscore XxQq"), -1);
    EXPECT_EQ(g.host.play_log(), "22/12/26 002 029 JOHN DOE\r\n");
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 029 Minutes Won "});
}

// One pull gives 60 - 1 + 200 = 259 minutes, far past the 90 that break the bank, and also uses
// the single turn. The turn limit has to win, so no congratulation appears and the 199 minutes
// stay in the time.
TEST(WholeGame, MaximumTurnsAndBankAtOnceTakesTheMaximumTurnsExit) {
    WholeGame g;
    g.settings["MAXTURN"] = "1";
    test::plan_spins(g.host, {BAR_TRIPLE});
    g.host.press("\r\r");
    g.play();
    EXPECT_EQ(g.host.minutes, 259);
    EXPECT_TRUE(g.printed(MAX_TURNS_TEXT));
    EXPECT_EQ(g.host.find_call("print:\x01"
                               "Congratulations\x07,\x03 you've broke the bank"),
              -1);
    EXPECT_EQ(g.host.play_log(), "22/12/26 001 199 JOHN DOE\r\n");
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : 199 Minutes Won "});
}

TEST(WholeGame, RedrawPricesHelpAndDepositReturnToTheGameScreen) {
    struct Case {
        const char* key;
        std::vector<std::string> between;  // calls from the key to the redraw, in order
    } cases[] = {
        {"R", {"refresh_status"}},  // R draws at the start of the next pass, before refresh
        // The screen file stands, with the corner prompt, until the caller's Enter.
        {"L", {"menu 5 SLOT_PRC", "move 73,25", "wait_for_key \r -> \r", "print:\f"}},
        {"H", {"menu 5 SLOT_HLP", "move 73,25", "wait_for_key \r -> \r", "print:\f"}},
        {"T", {"move 73,25", "wait_for_key \r -> \r", "print:\f\n\x01 sorry no time left to deposit today",
               "move 73,25", "wait_for_key \r -> \r", "print:\f"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        WholeGame g;
        g.host.press(c.key);
        // The number of Enters follows the waits of each command: none for R, one for a screen
        // file, and two for T, which waits before and after its message.
        if (std::string(c.key) != "R") g.host.press(std::string(c.key) == "T" ? "\r\r" : "\r");
        g.host.press("Q\r");
        g.play();
        // One drawing at the start of the game and one after the command.
        EXPECT_EQ(g.count("menu 5 SLOT_SCR"), 2);
        int key = g.host.find_call(std::string(PROMPT) + " -> " + c.key);
        ASSERT_GE(key, 0);
        int redraw = g.host.find_call("menu 5 SLOT_SCR", key);
        ASSERT_GT(redraw, key);
        // Each search starts one past the previous match, so the expected calls must appear in
        // this order, though other calls may stand between them.
        int at = key;
        for (const auto& expected : c.between) {
            int found = g.host.find_call(expected, at + 1);
            EXPECT_GT(found, at) << expected;
            at = found;
        }
        if (std::string(c.key) == "L" || std::string(c.key) == "H") {
            const int enter = g.host.find_call("wait_for_key \r -> \r", key);
            // Looks for the first clear after the key. If the file were cleared before the Enter,
            // that clear would be found at an earlier position than the wait.
            EXPECT_GT(g.host.find_call("print:\f", key), enter) << "nothing clears the screen file before the Enter";
        }
        // R is the one case where the redraw comes before its listed call. For the other keys the
        // last listed call must come before the redraw.
        if (std::string(c.key) == "R") {
            EXPECT_LT(redraw, g.host.find_call("refresh_status", key)) << "drawn before refresh_status";
        } else {
            EXPECT_LT(at, redraw);
        }
        EXPECT_EQ(g.prompts(), 2);
    }
}

// The meters at every command prompt and once each pull's and deposit's
// output is out: the time left, and the pulls it affords at a stake of 2.
TEST(WholeGame, TheMetersFollowTheTimeLeftAfterEveryPullAndDeposit) {
    WholeGame g;
    g.settings["CREDITS"] = "2";
    test::plan_spins(g.host, {LOSE_1, CLOWNS_PAIR, LOSE_2});
    // A losing pull, a win of 32, a deposit of 10, a losing pull, quit.
    g.host.press("PP");
    g.host.press("T\r");
    g.host.entries.push_back("10");
    g.host.press("P");
    g.host.press("Q\r");
    std::vector<std::string> shown;  // "time pulls", at each prompt
    g.host.before_wait = [&shown, spins = g.host.before_wait](test::ScriptedHost& host, std::string_view allowed) {
        spins(host, allowed);
        if (allowed != "TRPLQH\x1b\r") return;
        shown.push_back(host.text_at(4, 7, 3) + " " + host.text_at(4, 10, 3));
        EXPECT_EQ(parse_decimal(host.text_at(4, 7, 3)), host.time_left());
        EXPECT_EQ(parse_decimal(host.text_at(4, 10, 3)), host.time_left() / 2);
    };
    g.play();
    EXPECT_EQ(shown, (std::vector<std::string>{" 60  30", " 58  29", " 88  44", " 78  39", " 76  38"}));
}

// V is not in the prompt's key set, so a single wait passes over both letters and takes Q. That is
// why there is one prompt and not three.
TEST(WholeGame, KeyVIsIgnored) {
    WholeGame g;
    g.host.press("VvQ\r");
    g.play();
    EXPECT_EQ(g.prompts(), 1);
    EXPECT_EQ(g.host.minutes, 60);
    EXPECT_EQ(g.host.play_log(), "");
}

// With both flags clear, each of two settings screens takes two Enters. The losing pull and the
// skulls make two turns, and the winnings are logged as 000. The exact comparison also shows that
// the line is written once, although the game leaves by another way than Q.
TEST(WholeGame, ForfeitRecordsTheGameOnceAndEndsTheCall) {
    WholeGame g;
    g.host.current_user.flags = 0;
    test::plan_spins(g.host, {LOSE_1, SKULLS_TRIPLE});
    g.host.press("\r\r\r\r");  // the two settings screens
    g.host.press("\r\r");
    g.host.press("\r");  // the skull message
    g.play();
    EXPECT_TRUE(g.host.call_ended);
    EXPECT_EQ(g.host.play_log(), "22/12/26 002 000 JOHN DOE\r\n");
    ASSERT_FALSE(g.host.system_log.empty());
    EXPECT_EQ(g.host.system_log[0], "HzW SLOT : JOHN DOE Has been Skulled !!!");
    EXPECT_EQ(g.host.current_user.flags, 0u);
}

// The S path goes straight to the viewer: no settings are read, no prompt appears, and the
// existing log stays as it was.
TEST(WholeGame, LetterSOnlyShowsThePlayLog) {
    WholeGame g;
    g.words.push_back("S");
    g.add_log_line("21/12/26 004 012 JANE ROE");
    g.host.press("\r");
    g.play();
    EXPECT_TRUE(g.host.ini_paths.empty());
    EXPECT_EQ(g.count("menu 5 SLOT_SCR"), 0);
    EXPECT_EQ(g.prompts(), 0);
    EXPECT_EQ(g.host.system_log, std::vector<std::string>{"HZW SLOT : Shown The PlayersLog / HighScore."});
    EXPECT_EQ(g.host.play_log(), "21/12/26 004 012 JANE ROE\r\n");
    EXPECT_GE(g.host.find_call("refresh_status"), 0);
}

// ---- Lost connection ----------------------------------------------------------

// After the caller is gone no virtual time passes and the game ends through
// its own end with its records written and the settings restored.
struct LostGame {
    // Only the ANSI flag is missing, so there is one settings screen with two Enters and one flag
    // to restore at the end.
    LostGame() {
        g.host.current_user.flags = FLAG_CLEAR_SCREEN;  // ANSI gets switched on
        g.host.press("\r\r");                              // the ANSI screens
        // hang_up_at is read at every call, so a test may set it after construction. It matches
        // the beginning of a call, and the connection drops while that call is being recorded.
        g.host.on_call = [this](test::ScriptedHost& h, const std::string& call) {
            if (!h.gone && hang_up_at && call.rfind(hang_up_at, 0) == 0) h.gone = true;
            // Stores the virtual time at the first call seen after the loss. The value -1 means
            // not stored yet, so later calls cannot move the mark.
            if (h.gone && waited_at_hang_up < 0) waited_at_hang_up = h.waited_ms;
        };
    }
    // Compares the time waited by the end with the mark from the hook. It depends on the hook from
    // the constructor, so a test that installs its own on_call cannot use it.
    void expect_clean_end() {
        EXPECT_TRUE(g.host.gone);
        EXPECT_EQ(g.host.waited_ms, waited_at_hang_up) << "nothing waits once the caller is gone";
        EXPECT_EQ(g.host.current_user.flags, FLAG_CLEAR_SCREEN);
        EXPECT_LT(g.host.calls.size(), 2000u) << "nothing spins";
    }
    WholeGame g;
    // When null, no call triggers the loss, and the caller goes when the scripted keys run out.
    const char* hang_up_at = nullptr;
    std::int64_t waited_at_hang_up = -1;
};

TEST(LostConnection, AtTheCommandPrompt) {
    LostGame l;
    test::plan_spins(l.g.host, {LOSE_1});
    l.g.host.press("\r");  // one pull, then the script ends at the prompt
    l.g.play();
    l.expect_clean_end();
    EXPECT_EQ(l.g.host.play_log(), "22/12/26 001 000 JOHN DOE\r\n");
    EXPECT_EQ(l.g.host.system_log.back(), "HZW SLOT : 001 Minutes Lost");
}

// The symbols are not planned, so the test looks only for the one turn in the play log and not for
// a fixed result.
TEST(LostConnection, DuringASpin) {
    LostGame l;
    l.hang_up_at = "delay 1";  // right after the first reel
    l.g.host.press("\r\r\r\r");
    l.g.play();
    l.expect_clean_end();
    EXPECT_EQ(l.g.prompts(), 2) << "the spin finishes, the next prompt leaves";
    EXPECT_NE(l.g.host.play_log().find(" 001 "), std::string::npos);
}

// The connection drops as the entry field is recorded, after one win and the key T. The deposit
// still has to finish, or the 15 minutes would be neither banked nor reported.
TEST(LostConnection, AtTheDepositPrompt) {
    LostGame l;
    l.hang_up_at = "input_field";
    test::plan_spins(l.g.host, {CLOWNS_PAIR});
    l.g.host.press("\rT\r");
    l.g.play();
    l.expect_clean_end();
    // The empty entry takes the offer: all 15 minutes won are deposited.
    EXPECT_EQ(l.g.host.current_user.bank_minutes_1, 15);
    EXPECT_EQ(l.g.host.play_log(), "22/12/26 001 015 JOHN DOE\r\n");
    // Everything won was deposited, so the game end writes no result line.
    EXPECT_EQ(l.g.host.system_log, std::vector<std::string>{"HzW SLOT : JOHN DOE Deposited 15 Minutes"});
}

TEST(LostConnection, InsideTheViewer) {
    LostGame l;
    for (int i = 0; i < 40; ++i) l.g.add_log_line("20/12/26 001 001 SOMEONE");
    // Hang up at the viewer's first wait for Enter, after the caller quit.
    bool quit = false;
    // Replaces the hook of LostGame, so waited_at_hang_up is never set and expect_clean_end() is
    // not called below. The quit flag keeps any earlier wait for Enter from ending the connection
    // too soon.
    l.g.host.on_call = [&quit](test::ScriptedHost& h, const std::string& call) {
        if (call == std::string(PROMPT) + " -> Q") quit = true;
        if (quit && call.rfind("wait_for_key \r", 0) == 0) h.gone = true;
    };
    l.g.host.press("Q\r");
    l.g.play();
    EXPECT_TRUE(l.g.host.gone);
    EXPECT_EQ(l.g.host.current_user.flags, FLAG_CLEAR_SCREEN);
    EXPECT_EQ(l.g.host.system_log, std::vector<std::string>{"HZW SLOT : User Broke even  "});
}

TEST(LostConnection, TheGameEndWritesTheRecordsAndReadsTheLogNoMore) {
    LostGame l;
    for (int i = 0; i < 40; ++i) l.g.add_log_line("20/12/26 001 001 SOMEONE");
    const std::string old_lines = l.g.host.play_log();
    test::plan_spins(l.g.host, {CLOWNS_PAIR});
    l.g.host.press("\r");  // one winning pull, then the script ends at the prompt
    l.g.play();
    l.expect_clean_end();
    EXPECT_EQ(l.g.host.play_log(), old_lines + "22/12/26 001 015 JOHN DOE\r\n");
    EXPECT_EQ(l.g.host.system_log, std::vector<std::string>{"HZW SLOT : 015 Minutes Won "});
    EXPECT_NE(l.g.host.read_system_file("USERDOES.1"), " Views Zephyrmandolin Log") << "no viewer for nobody";
    for (const std::string& call : l.g.host.calls) {
        EXPECT_EQ(call.find("Topscore Is"), std::string::npos) << "no viewer for nobody: " << call;
        EXPECT_EQ(call.find("These Played also"), std::string::npos) << call;
    }
}

TEST(LostConnection, DuringTheStartUpScanOfALongLog) {
    LostGame l;
    for (int i = 0; i < 20'000; ++i) l.g.add_log_line("22/12/26 001 002 SOMEONE");
    // The caller's turns of today, at the end: a whole scan would end the
    // game for the maximum turns, before any record.
    l.g.add_log_line("22/12/26 010 000 JOHN DOE");
    // The hook gets the number of times the game has asked whether the caller is gone. Hanging up
    // at the second question places the loss inside the scan.
    l.g.host.on_gone_asked = [](test::ScriptedHost& h, int asked) {
        if (asked == 2) h.hang_up();  // a few thousand lines into the scan
    };
    l.g.play();
    EXPECT_TRUE(l.g.host.gone);
    EXPECT_FALSE(l.g.printed(MAX_TURNS_TEXT)) << "the scan stopped where the caller went";
    EXPECT_EQ(l.g.host.system_log, std::vector<std::string>{"HZW SLOT : User Broke even  "});
    EXPECT_EQ(l.g.host.current_user.flags, FLAG_CLEAR_SCREEN);
    EXPECT_LT(l.g.host.gone_asked, 10) << "asked every few thousand lines, not at every line";
}

// ---- The date -------------------------------------------------------------------

TEST(WholeGame, AGamePastMidnightIsLoggedWithTheDateItEnds) {
    WholeGame g;
    g.add_log_line("22/12/26 004 000 JOHN DOE");  // four pulls today: six left
    g.add_log_line("22/12/26 003 020 MARY");
    const std::string old_lines = g.host.play_log();
    test::plan_spins(g.host, {CLOWNS_PAIR});
    // The pull starts in the last second of 22/12; midnight passes during
    // the win's one-second pause.
    const std::uint32_t pull_at = test::clock_for(CLOWNS_PAIR, NO_SYMBOL, g.host.now + 1);
    // The change falls one second after the pull's planned clock value, so the pull starts on the
    // old day and its win is recorded on the new one.
    g.host.date_changes_at = pull_at + 1;
    g.host.next_date = HostDate{23, 12, 2026};
    std::string turns_left_at_start;
    g.host.on_call = [&](test::ScriptedHost& h, const std::string& call) {
        // Reads the three characters at column 4, row 16 at the first prompt, before a pull can
        // change them. With MAXTURN 10 and 4 turns logged, the field shows 6, padded on the left.
        if (turns_left_at_start.empty() && call.rfind(PROMPT, 0) == 0) turns_left_at_start = h.text_at(4, 16, 3);
    };
    g.host.press("\rQ\r");
    g.play();
    EXPECT_EQ(turns_left_at_start, "  6") << "the start counts the day it starts on";
    EXPECT_EQ(g.host.play_log(), old_lines + "23/12/26 001 015 JOHN DOE\r\n");
    // The end's scan takes the new day: yesterday's 20 minutes are no
    // longer today's best.
    EXPECT_TRUE(g.printed(std::string("\xBA\x03  Today's Topscore Is \x07: \x06") +
                          format_text("%-50s", "23/12/26 001 015 JOHN DOE") + "   \x04\xBA\n"));
}

// ---- Random play --------------------------------------------------------------

TEST(WholeGame, RandomKeysAlwaysEndThroughTheGameEndWithConsistentRecords) {
    // Seven of the 14 characters pull, so about half the keys do. Q and Escape are left out,
    // because either would end most runs after a few keys.
    const std::string keyset = "TRPLHVvx\r\r\r\rpP";
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        WholeGame g;
        // The limits are out of reach of the script: 300 keys cannot make 999 turns, and 300 lost
        // stakes of 1 still leave 19700 of the 20000 minutes.
        g.settings = {{"CREDITS", "1"}, {"MAXTURN", "999"}, {"MAXWINS", "999"}, {"ANIMSPD", "5"}};
        g.host.minutes = 20000;
        g.host.now = 1'000'000 + seed * 7919;
        // The generator yields the same numbers for a seed on every standard library. The
        // remainder is used instead of a library distribution, whose results may differ between
        // implementations, so a failing seed can be repeated elsewhere.
        std::mt19937 rng(seed);
        for (int i = 0; i < 300; ++i) g.host.press(std::string(1, keyset[rng() % keyset.size()]));
        for (int i = 0; i < 100; ++i) g.host.entries.push_back(std::to_string(rng() % 20));
        int pulls = 0;
        g.host.on_call = [&pulls](test::ScriptedHost&, const std::string& call) {
            if (call == "move 4,19") ++pulls;  // take_stake writes the turn number
        };
        EXPECT_EQ(g.play(), 0);
        ASSERT_GT(pulls, 0);
        std::string log = g.host.play_log();
        // The parts add up to 8 + 1 + 3 + 1 + 3 + 1 + 8 + 2 = 27 characters. A second line or a
        // number wider than three digits would change the length.
        ASSERT_EQ(log.size(), 27u) << log;  // one line: "22/12/26 TTT WWW JOHN DOE\r\n"
        // The turn field starts at offset 9, after the eight characters of the date and a space.
        // It must equal the pulls counted independently through the screen calls.
        EXPECT_EQ(parse_decimal(log.substr(9, 3)), pulls);
        EXPECT_EQ(g.host.current_user.flags, FLAG_ANSI | FLAG_CLEAR_SCREEN);
        EXPECT_FALSE(g.host.system_log.empty());
    }
}

}  // namespace
}  // namespace zm
