// The daily records worked out from the play log, and the log viewer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "records/files.h"
#include "records/node_activity.h"
#include "records/records.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::cp437;
using test::ScriptedHost;

// A game text written with carets (^A = 0x01 ... ^Q = 0x11) and UTF-8 box
// characters, as the bytes the game sends.
std::string bytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A caret takes the next character with it: '^J' gives 'J' (0x4A) less '@' (0x40), which
        // is 0x0A, a line feed. A caret at the very end of the text stays as it is. Expected texts
        // that hold a path or a log line go through here too, so a caret in those would be decoded
        // as well.
        if (text[i] == '^' && i + 1 < text.size()) out += static_cast<char>(text[++i] - '@');
        else out += text[i];
    }
    return cp437(out);
}

std::string padded(std::string_view text) {
    // The viewer's top score texts are exactly 50 characters: a longer line is cut, a shorter one
    // filled with blanks. "22/12/26 001 012 MARY" has 21 characters and gets 29 blanks.
    std::string out(text.substr(0, 50));
    out.resize(50, ' ');
    return out;
}

// The scripted host's date is 22/12/2026, its caller JOHN DOE.
class DailyRecords : public ::testing::Test {
protected:
    // Replaces the whole log, so a second call drops the lines of the first. A failed ASSERT in
    // here leaves only this helper; the test that called it runs on.
    void write_log(const std::vector<std::string>& lines) {
        std::string content;
        for (const auto& line : lines) content += line + "\r\n";
        ASSERT_TRUE(replace_file(play_log_path(host), content));
    }

    // Members are built in the order they are declared, and game is built from host, so host has
    // to stay first.
    ScriptedHost host;
    Game game{host};
};

// ---- scan_play_log ------------------------------------------------------------

// The log's content from lines, each ended with CR LF.
std::string log_of(const std::vector<std::string>& lines) {
    // No lines give an empty string, which is a log that exists but holds nothing, unlike a
    // missing log.
    std::string content;
    for (const auto& line : lines) content += line + "\r\n";
    return content;
}

TEST(DailyScan, LowersMaxturnAndSetsTheFlags) {
    // maxturn is both the limit and what is left of it: the scan takes the turns of the caller's
    // lines of today off it in place. Only exactly 0 sets the turns flag: 10 - 4 - 6 = 0 sets it,
    // 10 - 6 - 6 = -2 does not. Winnings are added up instead and held against maxwins, so 20 + 10
    // reaches 30 and 19 + 10 does not.
    struct Case {
        const char* what;
        std::string log;
        std::int16_t maxturn, maxwins;
        std::int16_t maxturn_after;
        bool turns_reached, wins_reached;
    } cases[] = {
        {"4 + 6 turns of 10", log_of({"22/12/26 004 000 JOHN DOE", "22/12/26 006 000 JOHN DOE"}), 10, 30, 0, true,
         false},
        {"6 + 6 turns of 10: past 0 sets nothing", log_of({"22/12/26 006 000 JOHN DOE", "22/12/26 006 000 JOHN DOE"}),
         10, 30, -2, false, false},
        {"20 + 10 minutes of 30", log_of({"22/12/26 001 020 JOHN DOE", "22/12/26 001 010 JOHN DOE"}), 10, 30, 8,
         false, true},
        {"19 + 10 minutes of 30", log_of({"22/12/26 001 019 JOHN DOE", "22/12/26 001 010 JOHN DOE"}), 10, 30, 8,
         false, false},
        {"both limits at once", log_of({"22/12/26 010 030 JOHN DOE"}), 10, 30, 0, true, true},
        {"another caller", log_of({"22/12/26 010 030 MARY ANN"}), 10, 30, 10, false, false},
        {"names compare by every byte but letter case",
         log_of({"22/12/26 005 030 JOHN  DOE", "22/12/26 005 030 JOHN DOE ", "22/12/26 005 030 JOHN DO"}), 5, 30, 5,
         false, false},
        {"the caller on another day", log_of({"21/12/26 010 030 JOHN DOE", "22/11/26 010 030 JOHN DOE"}), 10, 30, 10,
         false, false},
        {"the same date of an earlier year", log_of({"22/12/16 010 030 JOHN DOE", "22/12/25 010 030 JOHN DOE"}), 10,
         30, 10, false, false},
        {"a turn without winnings counts", log_of({"22/12/26 003 000 JOHN DOE"}), 10, 30, 7, false, false},
        // A last line ended by hand loses two characters of its name.
        {"a last line without CR LF", "22/12/26 003 000 JOHN DOE!!", 10, 30, 7, false, false},
        {"a last line without CR LF, name cut", "22/12/26 003 000 JOHN DOE", 10, 30, 10, false, false},
        // Counts from outside never raise an allowance: a negative one is 0.
        {"negative turns give none back",
         log_of({"22/12/26 -99 000 JOHN DOE", "22/12/26 005 000 JOHN DOE"}), 5, 30, 0, true, false},
        {"negative winnings take none off today's",
         log_of({"22/12/26 001 -99 JOHN DOE", "22/12/26 001 030 JOHN DOE"}), 10, 30, 8, false, true},
        {"a sign and blanks before the digits", log_of({"22/12/26 -05 - 9 JOHN DOE", "22/12/26 +03  30 JOHN DOE"}),
         10, 30, 7, false, true},
        // In the view-only start the settings are 0: any line of the
        // caller's today sets the winnings flag, which nobody reads.
        {"settings 0", log_of({"22/12/26 002 000 JOHN DOE"}), 0, 0, -2, false, true},
    };
    // Each case has a host and a game of its own, since the scan changes the settings and the
    // state and a shared game would carry them into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        Game game(host);
        ASSERT_TRUE(replace_file(play_log_path(host), c.log));
        // The limits have to stand before the scan, which counts down from whatever maxturn holds
        // at that moment.
        game.settings.maxturn = c.maxturn;
        game.settings.maxwins = c.maxwins;
        scan_play_log(game);
        EXPECT_EQ(game.settings.maxturn, c.maxturn_after);
        EXPECT_EQ(game.state.max_turns_reached, c.turns_reached);
        EXPECT_EQ(game.state.max_wins_reached, c.wins_reached);
        EXPECT_EQ(game.state.day_limit_reached, c.turns_reached || c.wins_reached);
        // The winnings limit is only compared with, so unlike maxturn it comes out as it went in.
        EXPECT_EQ(game.settings.maxwins, c.maxwins);
        // A log that can be read costs the caller one form feed on the screen and no pause.
        EXPECT_EQ(host.calls, std::vector<std::string>{"print:\f"});
    }
}

// A caller's day is one allowance whatever letter case the board gives his
// name in; any other difference is another caller.
TEST(DailyScan, SpellingsOfOneNameShareOneAllowance) {
    struct Case {
        const char* logged;
        bool same;
    } cases[] = {
        {"Daily Caller", true},
        {"DAILY CALLER", true},
        {"daily caller", true},
        {"dAILY cALLER", true},
        {"Daily  Caller", false},   // spaces count as they stand
        {" Daily Caller", false},
        {"Daily Caller ", false},
        {"Daily_Caller", false},
        {"Daily Calle", false},
        {"", false},
    };
    // Each spelling of the caller is tried against each logged name, so neither side of the
    // comparison may depend on being the one in capitals.
    for (const char* caller : {"Daily Caller", "DAILY CALLER", "daily caller"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(caller) + " / " + c.logged);
            ScriptedHost host;
            host.current_user.name = caller;
            Game game(host);
            ASSERT_TRUE(replace_file(play_log_path(host), log_of({std::string("22/12/26 003 000 ") + c.logged})));
            // The one logged line has 3 turns, so an allowance of 3 tells the outcomes apart: 0
            // left and the flag set when the names are taken as one, 3 left and no flag when they
            // are not.
            game.settings.maxturn = 3;
            game.settings.maxwins = 30;
            scan_play_log(game);
            EXPECT_EQ(game.settings.maxturn, c.same ? 0 : 3);
            EXPECT_EQ(game.state.max_turns_reached, c.same);
            EXPECT_EQ(same_player_name(c.logged, caller), c.same);
        }
    }
    // Only ASCII letters have a case: code page 437's and Latin-1's A with
    // diaeresis are two bytes each.
    EXPECT_FALSE(same_player_name("\x8e", "\x84"));
    // These two bytes differ only in bit 0x20, just as an ASCII capital and its small letter do.
    // Folding case by that bit alone, without first checking for a letter, would make them equal.
    EXPECT_FALSE(same_player_name("\xc4", "\xe4"));
    // Three spellings' games of one day add up, turns and winnings alike.
    ScriptedHost host;
    host.current_user.name = "Daily Caller";
    Game game(host);
    ASSERT_TRUE(replace_file(play_log_path(host), log_of({"22/12/26 001 010 Daily Caller", "22/12/26 001 010 DAILY CALLER",
                                                          "22/12/26 001 010 daily caller"})));
    // Three games of 1 turn and 10 minutes leave 5 - 3 = 2 turns, while 3 x 10 minutes reach the
    // 30. The day's limit is therefore set by the winnings alone.
    game.settings.maxturn = 5;
    game.settings.maxwins = 30;
    scan_play_log(game);
    EXPECT_EQ(game.settings.maxturn, 2);
    EXPECT_TRUE(game.state.max_wins_reached);
    EXPECT_TRUE(game.state.day_limit_reached);
}

TEST(DailyScan, FindsTodaysAndTheAllTimeTopScore) {
    // The second count of a line, the minutes won, is its score. A line replaces the text only
    // with a greater score, so one with 000 never becomes a top score, and "no winners" stays for
    // today although JOHN DOE played. In the long line the date, counts and blanks take 17
    // characters, which leaves room for 33 of the name's within the 50.
    struct Case {
        const char* what;
        std::string log;
        std::string today, highest;
    } cases[] = {
        {"empty log", "", padded(NO_WINNERS_TEXT), padded(NO_WINNERS_TEXT)},
        {"best of all on another day, nothing won today",
         log_of({"01/01/20 003 200 OLD TIMER", "22/12/26 005 000 JOHN DOE"}), padded(NO_WINNERS_TEXT),
         padded("01/01/20 003 200 OLD TIMER")},
        {"one line sets both", log_of({"22/12/26 001 012 MARY"}), padded("22/12/26 001 012 MARY"),
         padded("22/12/26 001 012 MARY")},
        {"ties keep the older line",
         log_of({"22/12/26 001 012 FIRST", "22/12/26 001 012 SECOND", "01/01/20 001 012 THIRD"}),
         padded("22/12/26 001 012 FIRST"), padded("22/12/26 001 012 FIRST")},
        {"strictly greater replaces",
         log_of({"22/12/26 001 012 FIRST", "22/12/26 001 013 SECOND", "01/01/20 001 099 THIRD"}),
         padded("22/12/26 001 013 SECOND"), padded("01/01/20 001 099 THIRD")},
        {"a line of more than 50 characters is cut", log_of({"22/12/26 001 012 " + std::string(40, 'N') + "END"}),
         "22/12/26 001 012 " + std::string(33, 'N'), "22/12/26 001 012 " + std::string(33, 'N')},
        // Taking the line end away drops the last two characters, whatever
        // they are.
        {"a last line without its line end", "22/12/26 001 012 MARY ANN", padded("22/12/26 001 012 MARY A"),
         padded("22/12/26 001 012 MARY A")},
        {"control bytes are shown as '?'", log_of({"22/12/26 001 012 EVIL\x1b[2J\x07\x7f\r"}),
         padded("22/12/26 001 012 EVIL?[2J???"), padded("22/12/26 001 012 EVIL?[2J???")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        Game game(host);
        ASSERT_TRUE(replace_file(play_log_path(host), c.log));
        // Both limits lie far above what the logs here add up to, so no limit is reached while the
        // top scores are looked for.
        game.settings.maxturn = 99;
        game.settings.maxwins = 999;
        scan_play_log(game);
        EXPECT_EQ(game.state.today_top_text, c.today);
        EXPECT_EQ(game.state.highest_top_text, c.highest);
    }
}

TEST_F(DailyRecords, ScanKeepsTextsNoLineReplaces) {
    // The game end's second scan starts from what the first one found.
    write_log({"22/12/26 001 000 MARY"});
    // Set by hand in place of a first scan. MARY's line of today won nothing and so beats neither
    // text; both would be lost if the scan began by putting them back to the text for no winners.
    game.state.today_top_text = padded("earlier");
    game.state.highest_top_text = padded("earliest");
    scan_play_log(game);
    EXPECT_EQ(game.state.today_top_text, padded("earlier"));
    EXPECT_EQ(game.state.highest_top_text, padded("earliest"));
}

TEST_F(DailyRecords, ScanOfAMissingLogShowsThePathAndPauses) {
    game.settings.maxturn = 10;
    // A limit other than 0 shows that a scan without a log takes no turns off.
    scan_play_log(game);
    const std::string path = host.system_path + "HZWSLOTS.LOG";
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{
                  "print:" + bytes("^L^J^AERROR:^C while opening Datafile " + path + " , Creating a new one^J"),
                  "pause 2"}));
    EXPECT_EQ(game.settings.maxturn, 10);
    EXPECT_FALSE(game.state.day_limit_reached);
    // The scan only reports the missing log; it leaves no new file behind.
    EXPECT_FALSE(host.system_file_exists("HZWSLOTS.LOG"));
}

// ---- The scores the same pass keeps ---------------------------------------------------

// n of today's lines named PLAYER 1 to n, each after a line of another day.
std::vector<std::string> todays_and_older(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) {
        // Lines of the day before stand between today's, so collecting today's newest lines has to
        // pass over them rather than take the end of the log. The winnings rise with i, which
        // makes the newest of today's lines also the best.
        lines.push_back("21/12/26 001 001 YESTERDAY " + std::to_string(i));
        lines.push_back("22/12/26 002 " + format_text("%03d", i) + " PLAYER " + std::to_string(i));
    }
    return lines;
}

// The lines kept are as the log holds them, less their line ends: what the
// bulletins make of them is theirs to decide.
TEST(ScoreScan, KeepsTheTopLinesAndTodaysNewestFirstAtMostTwenty) {
    // Two rules meet here: the top lines need winnings, the list of today's lines does not. In the
    // case of three today, A with 000 is listed, B is today's best with 7 against C's 5, and OLD's
    // 50 minutes of another day are the highest. None of these lines is filled up or cut to 50
    // characters.
    struct Case {
        const char* what;
        std::string log;
        std::string highest, today;
        std::vector<std::string> today_lines;
    } cases[] = {
        {"empty log", "", "", "", {}},
        {"nobody today", log_of({"21/12/26 001 040 OLD"}), "21/12/26 001 040 OLD", "", {}},
        {"three today, newest first", log_of({"22/12/26 001 000 A", "21/12/26 001 050 OLD", "22/12/26 002 007 B",
                                              "22/12/26 003 005 C"}),
         "21/12/26 001 050 OLD", "22/12/26 002 007 B",
         {"22/12/26 003 005 C", "22/12/26 002 007 B", "22/12/26 001 000 A"}},
        {"bytes from outside as they stand", log_of({"22/12/26 001 009 EVIL\x1b[2J<b>&"}),
         "22/12/26 001 009 EVIL\x1b[2J<b>&", "22/12/26 001 009 EVIL\x1b[2J<b>&", {"22/12/26 001 009 EVIL\x1b[2J<b>&"}},
        // The top lines lose their last two characters as the viewer's texts do.
        {"a last line without CR LF", "22/12/26 001 012 MARY ANN", "22/12/26 001 012 MARY A",
         "22/12/26 001 012 MARY A", {"22/12/26 001 012 MARY ANN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        Game game(host);
        ASSERT_TRUE(replace_file(play_log_path(host), c.log));
        scan_play_log(game);
        // An empty log counts as read whole too: the flag tells that the scan got to the end, not
        // that it found scores.
        EXPECT_TRUE(game.state.scores_whole);
        EXPECT_EQ(game.state.scores.highest_line, c.highest);
        EXPECT_EQ(game.state.scores.today_line, c.today);
        EXPECT_EQ(game.state.scores.today_lines, c.today_lines);
        EXPECT_EQ(game.state.scores.date.day, 22);
        // The on-demand reader is the same pass.
        const std::optional<PlayLogScores> read = read_play_log_scores(play_log_path(host), host.current_date);
        // The reader returns an empty optional when it cannot read the log, so this has to stop
        // the test before the result is used.
        ASSERT_TRUE(read);
        EXPECT_EQ(read->highest_line, c.highest);
        EXPECT_EQ(read->today_line, c.today);
        EXPECT_EQ(read->today_lines, c.today_lines);
    }

    ScriptedHost host;
    Game game(host);
    // 25 lines of today are more than are kept. With twenty kept, the loop below expects players
    // 25 down to 6, and the five oldest drop out. The cast keeps the loop's bound a signed number.
    ASSERT_TRUE(replace_file(play_log_path(host), log_of(todays_and_older(25))));
    scan_play_log(game);
    std::vector<std::string> newest;
    for (int i = 25; i > 25 - static_cast<int>(TODAY_LINES_KEPT); --i)
        newest.push_back("22/12/26 002 " + format_text("%03d", i) + " PLAYER " + std::to_string(i));
    EXPECT_EQ(game.state.scores.today_lines, newest);
    EXPECT_EQ(game.state.scores.today_line, "22/12/26 002 025 PLAYER 25");
}

// A scan the caller's hang-up cut short has not seen the whole log: its
// scores are not for a bulletin.
TEST(ScoreScan, AScanCutShortIsNotWhole) {
    ScriptedHost host;
    Game game(host);
    // The many lines are all alike and the best score comes last, so today's line names LAST only
    // if the scan went on to the end of the log.
    std::vector<std::string> lines(10000, "22/12/26 001 001 MANY");
    lines.push_back("22/12/26 001 099 LAST");
    ASSERT_TRUE(replace_file(play_log_path(host), log_of(lines)));
    // The host hangs up at the second time it is asked whether the caller is gone. The first
    // answer lets the scan start; a scan that asked only once would read everything and count as
    // whole.
    host.on_gone_asked = [](ScriptedHost& h, int asked) {
        if (asked > 1) h.hang_up();
    };
    scan_play_log(game);
    EXPECT_FALSE(game.state.scores_whole);
    EXPECT_NE(game.state.scores.today_line, "22/12/26 001 099 LAST");
}

TEST(ScoreScan, TheOnDemandReaderSaysWhyALogCannotBeRead) {
    ScriptedHost host;
    std::string why;
    EXPECT_FALSE(read_play_log_scores(play_log_path(host), host.current_date, &why));
    EXPECT_EQ(why, "No such file or directory");
    // The path has to be free for this, so the missing log is tried first. Opening a FIFO to read
    // normally waits for a writer; the reader must name the kind of file and return instead of
    // hanging.
    ASSERT_EQ(::mkfifo(play_log_path(host).c_str(), 0644), 0);
    EXPECT_FALSE(read_play_log_scores(play_log_path(host), host.current_date, &why));
    EXPECT_EQ(why, "is a FIFO");
}

// ---- show_play_log -------------------------------------------------------------

std::vector<std::string> header_prints(const std::string& highest, const std::string& today) {
    // 0xCD is the double horizontal line in code page 437. These bytes are joined on outside
    // bytes(), because that takes UTF-8 and they are already in the code page. With a corner at
    // each end the frame is 79 columns wide. The score rows fit it with 25 columns up to the text,
    // 50 of text, 3 blanks and the border.
    const std::string rule = std::string(77, '\xCD');
    return {
        "print:" + bytes("^L^D╔") + rule + bytes("╗^J"),
        "print:" + bytes("║  ^AH^Gz^DW^G's^F Zephyrmandolin  ^BDD^C/^BMM^C/^BYY ^ATRN ^FWIN ^GPLAYERSNAME") +
            std::string(25, ' ') + bytes("^D║^J"),
        "print:" + bytes("╠") + rule + bytes("╣^J"),
        "print:" + bytes("║^Q  Highest ^ATopscore Is ^G: " + highest + "   ^D║^J"),
        "print:" + bytes("║^C  Today's Topscore Is ^G: ^F" + today + "   ^D║^J"),
        "print:" + bytes("╚") + rule + bytes("╝^J"),
    };
}

// The two prompts differ only in their last words. The first stands between screens, the second
// after the last line, where "pause 2" comes before it.
const std::string kNextScreen = "print:" + bytes("^J^G   Press ^C[^A<─┘^C] ^GFor The Next Screen. ^M");
const std::string kContinue = "print:" + bytes("^J^G   Press ^C[^A<─┘^C] ^GTo Continue. ^M");
const std::string kEnter = "wait_for_key \r -> \r";

// The line is cut at fixed columns: 0, 3 and 6 for the date, 9 and 13 for the counts, 17 for the
// name. The characters between are dropped, so "1234 045" shows as "123" and " 04". The caller
// passes the line with its CR LF, since none is added here, and with at least 17 characters, or
// substr throws.
std::string shown_line(const std::string& line) {
    return "print:" + bytes("^F   These Played also   ^G: ^B" + line.substr(0, 2) + "^C/^B" + line.substr(3, 2) +
                            "^C/^B" + line.substr(6, 2) + " ^A" + line.substr(9, 3) + " ^F" + line.substr(13, 3) +
                            " ^G" + line.substr(17));
}

// The calls of the viewer, key waits and their take_waiting_key left out.
std::vector<std::string> viewer_calls(const ScriptedHost& host) {
    std::vector<std::string> out;
    // Only calls that begin with take_waiting_key are left out. The waits for Enter stay, so
    // expected lists have a kEnter after each prompt.
    for (const auto& call : host.calls)
        if (call.rfind("take_waiting_key", 0) != 0) out.push_back(call);
    return out;
}

TEST_F(DailyRecords, ViewerOfAnEmptyLog) {
    write_log({});
    // The Enter has to be scripted before the viewer runs. When a prompt finds no key left, the
    // host counts the caller as gone.
    host.press("\r");
    show_play_log(game);
    std::vector<std::string> expected = header_prints(padded(NO_WINNERS_TEXT), padded(NO_WINNERS_TEXT));
    expected.insert(expected.end(), {"pause 2", kContinue, kEnter});
    EXPECT_EQ(viewer_calls(host), expected);
    EXPECT_EQ(host.read_system_file("USERDOES.1"), ACTIVITY_VIEWS_LOG);
    EXPECT_FALSE(host.gone);

    // The frame is 79 columns wide on the screen.
    std::string rule;
    for (int i = 0; i < 77; ++i) rule += "═";
    EXPECT_EQ(host.trimmed_line(1), "╔" + rule + "╗");
    EXPECT_EQ(host.trimmed_line(2),
              "║  HzW's Zephyrmandolin  DD/MM/YY TRN WIN PLAYERSNAME" + std::string(25, ' ') + "║");
    EXPECT_EQ(host.trimmed_line(3), "╠" + rule + "╣");
    EXPECT_EQ(host.trimmed_line(4), "║  Highest Topscore Is : " + padded(NO_WINNERS_TEXT) + "   ║");
    EXPECT_EQ(host.trimmed_line(5), "║  Today's Topscore Is : " + padded(NO_WINNERS_TEXT) + "   ║");
    EXPECT_EQ(host.trimmed_line(6), "╚" + rule + "╝");
    // The code of a cell is the letter of the last colour code before it: ^Q ahead of "Highest" in
    // row 4, ^F ahead of today's text, which begins at column 26 of row 5.
    EXPECT_EQ(host.cell(3, 4).code, 'Q');
    EXPECT_EQ(host.cell(26, 5).code, 'F');
}

TEST_F(DailyRecords, ViewerShowsTheTopScoresAndEveryLineAsItStands) {
    const std::vector<std::string> lines = {"01/01/20 003 200 OLD TIMER", "22/12/26 1234 045 JOHN DOE",
                                            "21/12/26 002 007 MARY  ANN"};
    write_log(lines);
    game.settings.maxturn = 10;
    // The viewer does not work out the top scores; it shows the texts this scan left in the state.
    // The scan's own screen call is then cleared, so that the viewer's calls can be compared
    // whole.
    scan_play_log(game);
    host.calls.clear();
    host.press("\r");
    show_play_log(game);
    // The four-digit count moves the columns: the line reads as won 4
    // today by " JOHN DOE", who is not the caller.
    std::vector<std::string> expected = header_prints(padded(lines[0]), padded(lines[1]));
    for (const auto& line : lines) expected.push_back(shown_line(line + "\r\n"));
    expected.insert(expected.end(), {"pause 2", kContinue, kEnter});
    EXPECT_EQ(viewer_calls(host), expected);
    EXPECT_EQ(host.trimmed_line(7), "   These Played also   : 01/01/20 003 200 OLD TIMER");
    EXPECT_EQ(host.trimmed_line(8), "   These Played also   : 22/12/26 123  04  JOHN DOE");
    EXPECT_EQ(host.trimmed_line(9), "   These Played also   : 21/12/26 002 007 MARY  ANN");
    // The log line starts at column 26, under the header's DD/MM/YY. Its columns 9, 13 and 17
    // therefore fall on 35, 39 and 43, each where a new colour starts.
    EXPECT_EQ(host.cell(26, 7).code, 'B');
    EXPECT_EQ(host.cell(35, 7).code, 'A');
    EXPECT_EQ(host.cell(39, 7).code, 'F');
    EXPECT_EQ(host.cell(43, 7).code, 'G');
    EXPECT_EQ(game.settings.maxturn, 10);
}

TEST(DailyViewer, PagesSixteenLinesAScreen) {
    // The prompt follows the sixteenth line at once, before it is known whether another line
    // comes. A log of 16 or 32 lines therefore ends with a screen that has a header and no lines.
    struct Case {
        int lines;
        std::vector<int> per_screen;  // lines shown under each header
    } cases[] = {{1, {1}}, {15, {15}}, {16, {16, 0}}, {17, {16, 1}}, {32, {16, 16, 0}}, {33, {16, 16, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        ScriptedHost h;
        Game g(h);
        std::vector<std::string> lines;
        std::string content;
        for (int n = 0; n < c.lines; ++n) {
            // The running number in the turns and in the name makes a line that is lost, doubled
            // or out of order show up in the comparison.
            lines.push_back(format_text("22/12/26 %03d 000 PLAYER %d\r\n", n, n));
            content += lines.back();
        }
        ASSERT_TRUE(replace_file(play_log_path(h), content));
        // One Enter for each screen: those between screens and the one at the end.
        h.press(std::string(c.per_screen.size(), '\r'));
        show_play_log(g);

        const auto header = header_prints(padded(NO_WINNERS_TEXT), padded(NO_WINNERS_TEXT));
        std::vector<std::string> expected;
        // Runs on through all the screens, since the header starts afresh on each but the log does
        // not.
        std::size_t next = 0;
        for (std::size_t screen = 0; screen < c.per_screen.size(); ++screen) {
            if (screen > 0) expected.insert(expected.end(), {kNextScreen, kEnter});
            expected.insert(expected.end(), header.begin(), header.end());
            for (int n = 0; n < c.per_screen[screen]; ++n) expected.push_back(shown_line(lines[next++]));
        }
        expected.insert(expected.end(), {"pause 2", kContinue, kEnter});
        EXPECT_EQ(viewer_calls(h), expected);
        EXPECT_FALSE(h.gone);
    }
}

TEST(DailyViewer, StopsReadingALongLogOnceTheCallerIsGone) {
    ScriptedHost h;
    Game g(h);
    std::string content;
    for (int n = 0; n < 20'000; ++n) content += "21/12/26 001 000 SOMEONE\r\n";
    ASSERT_TRUE(replace_file(play_log_path(h), content));
    h.press("\r");  // the first screen's Enter; the caller is gone at the second prompt
    show_play_log(g);
    EXPECT_TRUE(h.gone);
    const auto shown = h.calls_starting("print:\x06   These Played also").size();
    // One Enter brings the second screen, so two full screens of 16 lines are shown before the
    // prompt that finds the caller gone. The upper bound is loose on purpose: it asks that reading
    // stops well before the 20,000 lines end, not at which line.
    EXPECT_GE(shown, 32u);
    EXPECT_LT(shown, 10'000u) << "a few thousand lines at most after the caller went";
    EXPECT_EQ(h.read_system_file("USERDOES.1"), " Views Zephyrmandolin Log");
}

TEST_F(DailyRecords, ViewerDiscardsKeysTypedAheadAtEachPrompt) {
    write_log({"22/12/26 001 000 A"});
    host.type_ahead("\r\rq");
    host.press("\r");
    show_play_log(game);
    // One log line makes one screen with one prompt, so there is a single wait, and the one Enter
    // pressed has to be enough for it.
    EXPECT_EQ(host.calls_starting("wait_for_key").size(), 1u);
    EXPECT_FALSE(host.gone);
}

TEST_F(DailyRecords, ViewerOfAMissingLogShowsThePathAndPausesWithoutAWait) {
    // Set first, so that the check at the end can tell an activity left alone from one the viewer
    // wrote.
    set_node_activity(host, ACTIVITY_PLAYS);
    show_play_log(game);
    const std::string path = host.system_path + "HZWSLOTS.LOG";
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "print:" + bytes("^L^J^AERROR:^C while opening Datafile " + path + " !!^J"),
                              "pause 2"}));
    EXPECT_EQ(host.read_system_file("USERDOES.1"), ACTIVITY_PLAYS) << "no viewer shown, so no \"Views\"";
}

TEST_F(DailyRecords, ViewerShowsControlBytesAsQuestionMarks) {
    // The literal is split after \x1b because a hex escape takes every hex digit that follows:
    // unsplit, the 1 of the count would become part of it.
    ASSERT_TRUE(replace_file(play_log_path(host), std::string("22/12/26 0\x1b" "1 005 EVIL\x1b[2J\x0c\x7f\r\r\n")));
    host.press("\r");
    show_play_log(game);
    const auto prints = host.calls_starting("print:");
    // The header makes prints 0 to 5, so the first log line is print 6. The size is checked before
    // it is used as an index.
    ASSERT_GE(prints.size(), 7u);
    // The line's own CR LF still ends the screen line.
    EXPECT_EQ(prints[6], shown_line("22/12/26 0?1 005 EVIL?[2J???\r\n"));
    EXPECT_EQ(host.trimmed_line(7), "   These Played also   : 22/12/26 0?1 005 EVIL?[2J???");
    for (const auto& call : prints) EXPECT_EQ(call.find('\x1b'), std::string::npos);
}

// The viewer shows what stands in the file, a count the scan takes as 0
// included.
TEST_F(DailyRecords, ViewerShowsANegativeCountAsItStands) {
    write_log({"22/12/26 -99 -50 JOHN DOE"});
    host.press("\r");
    show_play_log(game);
    EXPECT_EQ(host.trimmed_line(7), "   These Played also   : 22/12/26 -99 -50 JOHN DOE");
}

TEST_F(DailyRecords, ViewerShowsALongLineAsItsPieces) {
    // 17 characters, 300 of name and CR LF make 319 bytes. They are shown as a piece of 254
    // without a line end and one of 65, which holds the last 63 N and the CR LF.
    const std::string long_line = "22/12/26 001 005 " + std::string(300, 'N') + "\r\n";
    ASSERT_TRUE(replace_file(play_log_path(host), long_line));
    host.press("\r");
    show_play_log(game);
    const auto prints = host.calls_starting("print:");
    // Six prints of the header, two pieces of the line and the closing prompt.
    ASSERT_EQ(prints.size(), 6u + 2u + 1u);
    EXPECT_EQ(prints[6], shown_line(long_line.substr(0, 254)));
    // The second piece is cut by the same columns.
    const std::string rest = long_line.substr(254);
    // The rest has no date or counts, yet its first 17 characters are laid out as if it had: the N
    // at columns 2 and 5 give way to slashes, those at 8, 12 and 16 to blanks. The remaining 46 N
    // follow with the line end.
    EXPECT_EQ(prints[7], "print:" + bytes("^F   These Played also   ^G: ^BNN^C/^BNN^C/^BNN ^ANNN ^FNNN ^G") +
                             rest.substr(17));
}

}  // namespace
}  // namespace zm
