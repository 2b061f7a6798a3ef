// The game end: its three ways out, the result in the system log, the order
// of its steps, and the return to the entry from any depth.
#include <gtest/gtest.h>

#include "records/files.h"
#include "records/records.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::ScriptedHost;

constexpr const char* MAX_TURNS_TEXT = "print:\f\n\x01Hey there \x07!!!\x03 you reached your maximum turns for today";
constexpr const char* GREEDY_TEXT =
    "print:\f\n\x01Hey there \x07!!!\x03 Getting A Bit Greedy ?\?, You've Won Enough Today";
constexpr const char* ENTER = "wait_for_key \r -> \r";

// The scripted host's date is 22/12/2026, its caller JOHN DOE. The caller
// had both terminal settings off, so the game switched them on.
class GameEnd : public ::testing::Test {
protected:
    // The 0x40 stands for a setting the game did not switch; it must survive the restore, which
    // takes away the two flags marked as switched below.
    GameEnd() {
        host.minutes = 60;
        game.state.start_time_left = 60;
        game.settings = {1, 10, 30, 50};
        host.current_user.flags = FLAG_ANSI | FLAG_CLEAR_SCREEN | 0x40;
        game.state.ansi_switched = true;
        game.state.screen_clear_switched = true;
        // The caller's flags as each call of the host found them.
        host.on_call = [this](ScriptedHost& h, const std::string&) { flags_at_call.push_back(h.current_user.flags); };
    }
    // game_end must not return to its caller: run_as_entry gives back 0, and the line after the
    // call in the body stays unreached. The flag is cleared first so that the check speaks for
    // this run.
    void end_game() {
        after_game_end = false;
        EXPECT_EQ(run_as_entry(game,
                               [this](Game& g) {
                                   game_end(g);
                                   after_game_end = true;
                               }),
                  0);
        EXPECT_FALSE(after_game_end);
    }
    int index_of(std::string_view call, int from = 0) const { return host.find_call(call, from); }
    // Works because the hook adds one entry per host call, so an index into host.calls fits
    // flags_at_call too. at() throws on the -1 of a step that was not found.
    std::uint32_t flags_at(int call) const { return flags_at_call.at(static_cast<std::size_t>(call)); }

    ScriptedHost host;
    Game game{host};
    std::vector<std::uint32_t> flags_at_call;
    bool after_game_end = false;
};

TEST(GameEndDailyLimit, TellsTheReasonAndRecordsNothing) {
    struct Case {
        const char* what;
        bool turns, wins;
        const char* text;
    } cases[] = {
        {"turns used up", true, false, MAX_TURNS_TEXT},
        {"won enough today", false, true, GREEDY_TEXT},
        {"both: the turns come first", true, true, MAX_TURNS_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost h;
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = 75;
        g.state.turns_played = 3;
        g.state.max_turns_reached = c.turns;
        g.state.max_wins_reached = c.wins;
        g.state.day_limit_reached = true;
        g.state.ansi_switched = true;
        h.current_user.flags = FLAG_ANSI | FLAG_CLEAR_SCREEN;
        g.state.today_top_text = std::string(50, 'T');
        g.state.highest_top_text = std::string(50, 'H');
        ASSERT_TRUE(replace_file(play_log_path(h), "22/12/26 001 099 MARY\r\n"));
        std::vector<std::uint32_t> flags;
        h.on_call = [&](ScriptedHost& host, const std::string&) { flags.push_back(host.current_user.flags); };
        h.press("\r");

        EXPECT_EQ(run_as_entry(g, [](Game& game) { game_end(game); }), 0);

        ASSERT_GE(h.calls.size(), 3u);
        EXPECT_EQ(h.calls[0], c.text);
        EXPECT_EQ(h.calls[1], "pause 2");
        // Restored before the viewer's first screen.
        EXPECT_EQ(flags[0], FLAG_ANSI | FLAG_CLEAR_SCREEN);
        EXPECT_EQ(flags[2], FLAG_CLEAR_SCREEN);
        EXPECT_EQ(h.calls[2].substr(0, 9), "print:\f\x04\xC9");
        // The viewer shows the start's texts: no second scan.
        EXPECT_NE(h.transcript.find(std::string(50, 'H')), std::string::npos);
        EXPECT_NE(h.transcript.find(std::string(50, 'T')), std::string::npos);
        EXPECT_EQ(h.calls.back(), ENTER);
        EXPECT_EQ(h.play_log(), "22/12/26 001 099 MARY\r\n");
        EXPECT_TRUE(h.system_log.empty());
        EXPECT_EQ(h.find_call("refresh_status"), -1);
        EXPECT_EQ(h.read_system_file("USERDOES.1"), " Views Zephyrmandolin Log");
        EXPECT_TRUE(h.scores_handed.empty()) << "nothing was played, and no scan made";
        EXPECT_FALSE(h.gone);
    }
}

// A result above the start counts deposits back in: 66 + 4 - 60 = 10 won. A time below the start
// is a loss of the plain difference, deposits ignored, and the play log gets 000 for it. With a
// time equal to the start, a deposit leaves the system log empty, though the play log still shows
// the 010. No turns means no play log line.
TEST(GameEndResult, SystemLogAndPlayLogLines) {
    struct Case {
        const char* what;
        int start, now;
        std::int16_t deposited;
        std::int16_t turns;
        bool log_only;
        std::vector<std::string> system_log;
        std::string play_log;
    } cases[] = {
        {"won", 60, 70, 0, 4, false, {"HZW SLOT : 010 Minutes Won "}, "22/12/26 004 010 JOHN DOE\r\n"},
        {"won 10, deposited 4", 60, 66, 4, 4, false, {"HZW SLOT : 010 Minutes Won "}, "22/12/26 004 010 JOHN DOE\r\n"},
        {"won 10, deposited all", 60, 60, 10, 4, false, {}, "22/12/26 004 010 JOHN DOE\r\n"},
        {"broke even after turns", 60, 60, 0, 4, false, {"HZW SLOT : User Broke even  "},
         "22/12/26 004 000 JOHN DOE\r\n"},
        {"quit at once", 60, 60, 0, 0, false, {"HZW SLOT : User Broke even  "}, ""},
        // The loss is the plain difference of the times.
        {"lost 7", 60, 53, 0, 9, false, {"HZW SLOT : 007 Minutes Lost"}, "22/12/26 009 000 JOHN DOE\r\n"},
        {"lost 7 after depositing 3", 60, 53, 3, 9, false, {"HZW SLOT : 007 Minutes Lost"},
         "22/12/26 009 000 JOHN DOE\r\n"},
        // The system log shows every digit; the play log keeps its columns.
        {"won 1234", 60, 1294, 0, 40, false, {"HZW SLOT : 1234 Minutes Won "}, "22/12/26 040 999 JOHN DOE\r\n"},
        {"lost 1200", 1210, 10, 0, 40, false, {"HZW SLOT : 1200 Minutes Lost"}, "22/12/26 040 000 JOHN DOE\r\n"},
        {"view only", 60, 60, 0, 0, true, {"HZW SLOT : Shown The PlayersLog / HighScore."}, ""},
        {"view only says so whatever the times", 60, 50, 0, 0, true, {"HZW SLOT : Shown The PlayersLog / HighScore."},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost h;
        Game g(h);
        g.state.start_time_left = static_cast<std::int16_t>(c.start);
        h.minutes = c.now;
        g.state.deposited_minutes = c.deposited;
        g.state.turns_played = c.turns;
        g.state.show_log_only = c.log_only;
        h.press("\r");
        EXPECT_EQ(run_as_entry(g, [](Game& game) { game_end(game); }), 0);
        EXPECT_EQ(h.system_log, c.system_log);
        EXPECT_EQ(h.calls_starting("system_log 0 ").size(), c.system_log.size());
        EXPECT_EQ(h.play_log(), c.play_log);
        EXPECT_EQ(h.calls.back(), "refresh_status");
        EXPECT_FALSE(h.gone);
    }
}

// The host gets the game end's own scan once, this game's line in it; a
// caller gone before it leaves the bulletins as they were.
TEST(GameEndScores, TheHostGetsTheWholeScanOnce) {
    for (const bool hung_up : {false, true}) {
        SCOPED_TRACE(hung_up ? "hung up" : "there");
        ScriptedHost h;
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = 70;
        g.state.turns_played = 4;
        ASSERT_TRUE(replace_file(play_log_path(h), "22/12/26 001 003 MARY\r\n21/12/26 001 050 OLD\r\n"));
        if (hung_up) h.hang_up();
        else h.press("\r");
        EXPECT_EQ(run_as_entry(g, [](Game& game) { game_end(game); }), 0);
        if (hung_up) {
            EXPECT_TRUE(h.scores_handed.empty());
            continue;
        }
        ASSERT_EQ(h.scores_handed.size(), 1u);
        const PlayLogScores& scores = h.scores_handed[0];
        EXPECT_EQ(scores.today_lines, (std::vector<std::string>{"22/12/26 004 010 JOHN DOE", "22/12/26 001 003 MARY"}));
        EXPECT_EQ(scores.today_line, "22/12/26 004 010 JOHN DOE");
        EXPECT_EQ(scores.highest_line, "21/12/26 001 050 OLD");
    }
}

TEST_F(GameEnd, StepsInOrder) {
    // Yesterday's line with 5 won gives the second scan something to beat: this game's 72 - 60 =
    // 12 becomes both the highest score and the top of today.
    ASSERT_TRUE(replace_file(play_log_path(host), "21/12/26 002 005 MARY\r\n"));
    host.minutes = 72;
    game.state.turns_played = 5;
    host.press("\r");
    end_game();

    // The line first, then the result, the second scan, the viewer, the
    // clear, the restore and last the host's refresh.
    EXPECT_EQ(host.play_log(), "21/12/26 002 005 MARY\r\n22/12/26 005 012 JOHN DOE\r\n");
    const int log_line = index_of("system_log 0 HZW SLOT : 012 Minutes Won ");
    // Searches start from the step found before, since several calls begin with a form feed: the
    // scan, the viewer and the final clear. The viewer is taken as the call right after the scan
    // and then checked by its first bytes.
    const int scan = index_of("print:\f", log_line);
    const int viewer = scan + 1;
    const int closing = index_of(ENTER, viewer);
    const int clear = index_of("print:\f", closing);
    const int refresh = index_of("refresh_status");
    ASSERT_GE(log_line, 0);
    EXPECT_EQ(scan, log_line + 1);
    EXPECT_EQ(host.calls.at(static_cast<std::size_t>(viewer)).substr(0, 9), "print:\f\x04\xC9");
    ASSERT_GT(closing, viewer);
    EXPECT_EQ(clear, closing + 1);
    EXPECT_EQ(refresh, clear + 1);
    // The search for the refresh began at call 0, so finding it in last place also shows that it
    // happens once.
    EXPECT_EQ(static_cast<std::size_t>(refresh), host.calls.size() - 1);

    // The settings are restored after the clear and before the refresh.
    EXPECT_EQ(flags_at(clear), FLAG_ANSI | FLAG_CLEAR_SCREEN | 0x40);
    EXPECT_EQ(flags_at(refresh), 0x40u);

    // The second scan saw this game's line: the viewer's top scores include it.
    const std::string this_game = "22/12/26 005 012 JOHN DOE" + std::string(25, ' ');
    EXPECT_EQ(game.state.today_top_text, this_game);
    EXPECT_EQ(game.state.highest_top_text, this_game);
    EXPECT_EQ(host.trimmed_line(5).find("Today's"), std::string::npos) << "the final ^L cleared the viewer";
    EXPECT_NE(host.transcript.find("Today's Topscore Is \x07: \x06" + this_game), std::string::npos);
    // The literals are split after the codes because a hex escape takes in all hex digits that
    // follow: "\x0222" would be read as one character, too large for the string.
    EXPECT_NE(host.transcript.find("   These Played also   \x07: \x02" "22\x03/\x02"
                                   "12\x03/\x02" "26 \x01" "005 \x06" "012 \x07JOHN DOE\r\n"),
              std::string::npos);
}

TEST_F(GameEnd, ViewOnlyStartGoesTheOrdinaryWay) {
    // Start-up read no settings: the scan works with 0 and its flags are
    // not used.
    game.settings = {};
    game.state.show_log_only = true;
    game.state.ansi_switched = false;
    game.state.screen_clear_switched = false;
    // The ANSI flag here is the caller's own, as ansi_switched is off, so the restore must leave
    // it.
    host.current_user.flags = FLAG_ANSI;
    ASSERT_TRUE(replace_file(play_log_path(host), "22/12/26 004 040 JOHN DOE\r\n"));
    host.press("\r");
    end_game();
    EXPECT_EQ(host.system_log, std::vector<std::string>{"HZW SLOT : Shown The PlayersLog / HighScore."});
    EXPECT_EQ(host.play_log(), "22/12/26 004 040 JOHN DOE\r\n");
    EXPECT_EQ(host.calls_starting("print:\x01Hey").size(), 0u);
    EXPECT_EQ(host.current_user.flags, FLAG_ANSI);
    EXPECT_EQ(host.calls.back(), "refresh_status");
    EXPECT_EQ(host.calls[host.calls.size() - 2], "print:\f");
}

TEST_F(GameEnd, AFreshSystemGetsItsLogAtTheFirstGameEnd) {
    // The start's scan found no log; the game end creates it, so the second
    // scan and the viewer read it without an error.
    host.minutes = 61;
    game.state.turns_played = 1;
    host.press("\r");
    end_game();
    EXPECT_EQ(host.play_log(), "22/12/26 001 001 JOHN DOE\r\n");
    // The scan and the viewer print an "ERROR" line when they cannot open the log, as the next
    // test shows, so none here means that both found it.
    for (const auto& call : host.calls_starting("print:")) EXPECT_EQ(call.find("ERROR"), std::string::npos);
}

TEST_F(GameEnd, UnreadableLogStillEndsTheGame) {
    host.system_path += "missing/";
    game.state.turns_played = 2;
    end_game();
    const std::string path = host.system_path + "HZWSLOTS.LOG";
    // The lost line goes to the host; the caller sees what he saw before.
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "record_not_written " + path + ": No such file or directory",
                              "system_log 0 HZW SLOT : User Broke even  ",
                              "print:\f\n\x01" "ERROR:\x03 while opening Datafile " + path + " , Creating a new one\n",
                              "pause 2",
                              // No viewer, so no "Views" for the node file.
                              "print:\f\n\x01" "ERROR:\x03 while opening Datafile " + path + " !!\n",
                              "pause 2",
                              "print:\f",
                              "refresh_status",
                          }));
    EXPECT_EQ(host.current_user.flags, 0x40u);
    host.system_path.resize(host.system_path.size() - 8);
}

// ---- Leaving from any depth -------------------------------------------------------

struct Reached {
    bool after_game_end = false;
    bool after_helper = false;
    bool after_body = false;
};

void ends_the_game(Game& game, Reached& reached) {
    game_end(game);
    reached.after_game_end = true;
}

void calls_a_helper(Game& game, Reached& reached) {
    ends_the_game(game, reached);
    reached.after_helper = true;
}

TEST_F(GameEnd, ReturnsToTheEntryFromANestedCall) {
    Reached reached;
    host.press("\r");
    // The calls nest as body, calls_a_helper, ends_the_game, game_end. Leaving has to skip the
    // rest of the outer three and still hand 0 back here, as in a direct call.
    const int result = run_as_entry(game, [&](Game& g) {
        calls_a_helper(g, reached);
        reached.after_body = true;
    });
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(reached.after_game_end);
    EXPECT_FALSE(reached.after_helper);
    EXPECT_FALSE(reached.after_body);
    EXPECT_EQ(host.calls.back(), "refresh_status");
}

}  // namespace
}  // namespace zm
