// Screen presentation: symbol colours, reel cells, the pull prompt, status
// fields and the game screen, as the caller sees them.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "game/game.h"
#include "screen/screen.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::cp437;
using test::ScriptedHost;

// Takes a string, not a char, because one box character may be several bytes. A count of zero or
// less gives an empty string.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Fills a whole screen line with '#', so a test can see what was left alone.
void fill_line(ScriptedHost& host, int line) {
    // Eighty characters from column 1 reach the right edge, so checks up to column 80 compare
    // against '#'.
    host.move_cursor(1, line);
    host.print_text("%s", std::string(80, '#').c_str());
    // Only the recordings are emptied; the '#' cells stay on the screen. Tests that compare calls
    // exactly would otherwise see this move and print as well.
    host.calls.clear();
    host.transcript.clear();
}

// The colour letters of columns [column, column + length) of line.
std::string codes_at(const ScriptedHost& host, int column, int line, int length) {
    std::string out;
    // The letter follows the colour byte printed before the text: \x01 reads back as A, \x04 as D
    // and \x07 as G.
    for (int c = column; c < column + length; ++c) out += host.cell(c, line).code;
    return out;
}

TEST(Colours, EachIndexSendsItsSequenceAndNothingOutsideTheTable) {
    // The order is the PC one, not the ANSI one: index 1 is blue (34) and 4 is red (31). Indexes 8
    // to 15 repeat the first eight with the bold attribute, so 12 = 8 + 4 gives 1;31.
    const char* expected[16] = {
        "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
        "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
        "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
    };
    for (int colour = 0; colour < 16; ++colour) {
        SCOPED_TRACE(colour);
        ScriptedHost host;
        set_foreground(host, colour);
        // Comparing the whole vector also proves that nothing else was sent along with the
        // sequence.
        EXPECT_EQ(host.calls, std::vector<std::string>{std::string("print:") + expected[colour]});
    }
    // -1 and 16 sit just past the two ends of the table; the extremes show that no index is
    // wrapped or masked into range.
    for (int colour : {-1, 16, 255, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(colour);
        ScriptedHost host;
        set_foreground(host, colour);
        EXPECT_TRUE(host.calls.empty());
    }
}

TEST(ReelCells, EachSymbolInEachCellWithItsTextAndColour) {
    struct Case {
        // Exactly six characters, padded with blanks, so that a shorter name still covers what the
        // cell showed before.
        const char* text;
        const char* sgr;
    } cases[10] = {
        {"COINS ", "\x1b[0;33m"}, {"CHERRY", "\x1b[0;31m"},
        {"BANANA", "\x1b[1;33m"}, {"ORANGE", "\x1b[1;31m"},
        {"LEMONS", "\x1b[1;33m"},  // the same yellow as BANANA
        {"PLUMS ", "\x1b[0;35m"}, {" BAR  ", "\x1b[0;37m"},
        {"SKULLS", "\x1b[1;37m"}, {"CLOWNS", "\x1b[1;36m"},
        {" DICE ", "\x1b[1;30m"},
    };
    for (int symbol = 0; symbol < 10; ++symbol) {
        for (int position : {0, 10, 20}) {
            SCOPED_TRACE("symbol " + std::to_string(symbol) + " at " + std::to_string(position));
            ScriptedHost host;
            fill_line(host, 5);
            draw_reel_cell(host, position, symbol);
            // Positions are column offsets from 30, so the cells start at columns 30, 40 and 50,
            // with four untouched columns between neighbours.
            const int column = 30 + position;
            // Colour first, then the cursor, the six characters and ^G last.
            EXPECT_EQ(host.calls, (std::vector<std::string>{
                                      std::string("print:") + cases[symbol].sgr,
                                      "move " + std::to_string(column) + ",5",
                                      std::string("print:") + cases[symbol].text,
                                      "print:\x07",
                                  }));
            EXPECT_EQ(host.text_at(column, 5, 6), cases[symbol].text);
            for (int c = column; c < column + 6; ++c) EXPECT_EQ(host.cell(c, 5).sgr, cases[symbol].sgr);
            EXPECT_EQ(host.text_at(1, 5, column - 1), std::string(static_cast<std::size_t>(column - 1), '#'));
            // The count 75 - column runs from just after the cell to column 80: for column 50 that
            // is columns 56 to 80, 25 characters.
            EXPECT_EQ(host.text_at(column + 6, 5, 75 - column),
                      std::string(static_cast<std::size_t>(75 - column), '#'));
        }
    }
}

TEST(ReelCells, SymbolOutsideTheTableSendsNothingAndLeavesTheCursor) {
    for (int symbol : {NO_SYMBOL, 10, 99, INT_MIN}) {
        SCOPED_TRACE(symbol);
        ScriptedHost host;
        // Parks the cursor at a known spot, so that a stray move shows up even though nothing is
        // printed.
        host.move_cursor(7, 9);
        host.calls.clear();
        draw_reel_cell(host, 10, symbol);
        EXPECT_TRUE(host.calls.empty());
        EXPECT_EQ(host.cursor_column(), 7);
        EXPECT_EQ(host.cursor_line(), 9);
    }
}

TEST(ReelCells, BlankingTouchesOnlyTheEighteenCells) {
    ScriptedHost host;
    fill_line(host, 5);
    blank_reels(host);
    // The pieces add up to the full line: 29 + 6 + 4 + 6 + 4 + 6 + 25 = 80.
    EXPECT_EQ(host.line_text(5), std::string(29, '#') + "      " + "####" + "      " + "####" + "      " +
                                     std::string(25, '#'));
    // No colour of its own: the blanks go out in the colour in force.
    EXPECT_TRUE(host.transcript.find('\x1b') == std::string::npos);
    // An assertion, not an expectation, because back() on an empty vector is undefined.
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.back(), "print:\x07");
}

TEST(PullPrompt, CoversColumns22To62WhateverStoodThere) {
    ScriptedHost host;
    fill_line(host, 16);
    show_pull_prompt(host);
    // The text takes 15 columns and the blanks 26, together the 41 columns from 22 to 62.
    EXPECT_EQ(host.text_at(22, 16, 41), " PULL HANDLE .." + std::string(26, ' '));
    EXPECT_EQ(host.text_at(1, 16, 21), std::string(21, '#'));
    EXPECT_EQ(host.text_at(63, 16, 18), std::string(18, '#'));
    // The padding blanks carry the prompt's colour too, not only the letters.
    EXPECT_EQ(codes_at(host, 22, 16, 41), std::string(41, 'C'));
    EXPECT_EQ(host.cursor_column(), 63) << "no new line after the prompt";
    EXPECT_EQ(host.cursor_line(), 16);
}

TEST(StatusFields, PaddedToThreeColumnsAndRunningOnWhenWider) {
    struct Case {
        int value;
        const char* shown;
    } cases[] = {
        {5, "  5"},     {0, "  0"},       {42, " 42"},       {999, "999"},  {-7, " -7"},
        {-42, "-42"},   {-100, "-100"},   {1000, "1000"},    {32767, "32767"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ScriptedHost host;
        fill_line(host, 13);
        show_status_field(host, 13, c.value);
        // The width is that of the expected text, so a wide value is checked in full: 32767 takes
        // columns 4 to 8.
        const int width = static_cast<int>(std::string_view(c.shown).size());
        EXPECT_EQ(host.text_at(4, 13, width), c.shown);
        EXPECT_EQ(codes_at(host, 4, 13, width), std::string(static_cast<std::size_t>(width), 'B'));
        EXPECT_EQ(host.text_at(1, 13, 3), "###");
        // The column right after the number must keep its '#': a field wipes nothing beyond its
        // own digits.
        EXPECT_EQ(host.text_at(4 + width, 13, 1), "#");
    }
}

// ---- The game screen ---------------------------------------------------------------

struct GameScreen : ::testing::Test {
    GameScreen() {
        // The four fields get different numbers, so two fields swapped on the screen would fail
        // the test.
        host.minutes = 60;
        game.state.pulls_affordable = 30;
        game.settings.credits = 2;
        game.settings.maxturn = 7;
    }
    // Must stay declared before game: members are built in declaration order, and game is given
    // this host.
    ScriptedHost host;
    Game game{host};
};

TEST_F(GameScreen, FrameBannerScreenFileAndFieldsInOrder) {
    // Corner, 77 bars and corner make 79 columns, so column 80 stays blank and the newline alone
    // ends the line.
    const std::string top = "\x04" + cp437("╔") + repeat(cp437("═"), 77) + cp437("╗") + "\n";
    const std::string bottom = "\x04" + cp437("╙") + repeat(cp437("─"), 77) + cp437("╜") + "\n";
    // An \x escape swallows any hex digits after it, so text straight after a colour byte must not
    // begin with 0-9 or A-F: \x01B would be the single byte 1B.
    const std::string banner = "\x04" + cp437("║") + " \x01H\x07z\x04W \x03Zephyrmandolin \x07V1.30 \x03" +
                               std::string(51, ' ') + "\x04" + cp437("║") + "\n";
    draw_game_screen(game);
    EXPECT_EQ(host.calls, (std::vector<std::string>{
                              "move 1,1",
                              "print:\f",
                              "print:" + top,
                              "print:" + banner,
                              "move 29,2",
                              "print:\x01Test Board                \n",
                              "print:" + bottom,
                              "menu 5 SLOT_SCR",
                              "move 4,7",
                              "print:\x02 60",
                              "move 4,10",
                              "print:\x02 30",
                              "move 4,13",
                              "print:\x02  2",
                              "move 4,16",
                              "print:\x02  7",
                          }));
}

TEST_F(GameScreen, FrameAndBannerOnScreenWithTheirColours) {
    draw_game_screen(game);
    // The last blank in the expected line is column 80, outside the frame.
    EXPECT_EQ(host.line_text(1), "╔" + repeat("═", 77) + "╗ ");
    EXPECT_EQ(host.line_text(3), "╙" + repeat("─", 77) + "╜ ");
    EXPECT_EQ(host.line_text(2),
              "║ HzW Zephyrmandolin V1.30  Test Board" + std::string(16 + 24, ' ') + "║ ");
    EXPECT_EQ(codes_at(host, 1, 1, 79), std::string(79, 'D'));
    EXPECT_EQ(codes_at(host, 1, 3, 79), std::string(79, 'D'));
    // Columns 1-2 frame colour, H z W in three colours, the name, the version,
    // the blank stretch, the configuration name over it, the frame side.
    EXPECT_EQ(codes_at(host, 1, 2, 79), "DDAGDD" + std::string(15, 'C') + std::string(6, 'G') + "C" +
                                             std::string(26, 'A') + std::string(24, 'C') + "D");
}

TEST_F(GameScreen, ConfigurationNameCutOrPaddedTo26) {
    // The last two rows bracket the limit: 26 letters fit exactly, while with 30 characters the
    // digits 0123 are dropped.
    struct Case {
        const char* name;
        const char* shown;
    } cases[] = {
        {"", "                          "},
        {"Test Board", "Test Board                "},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHost h;
        h.config_name = c.name;
        Game g{h};
        draw_game_screen(g);
        // Columns 28 to 55 hold the 26 name columns with one banner blank on either side, which
        // shows that the name neither starts early nor runs over.
        EXPECT_EQ(h.text_at(28, 2, 28), std::string(" ") + c.shown + " ");
        EXPECT_EQ(h.text_at(79, 2, 1), "║") << "the banner line keeps its width";
        EXPECT_EQ(h.text_at(1, 3, 1), "╙") << "the bottom frame starts line 3";
    }
}

TEST_F(GameScreen, StatusFieldsFromTheHostAndTheRecordsAtDrawingTime) {
    host.minutes = 1000;
    // A stale value on purpose. Drawing works the pulls out afresh, 1000 minutes at 5 credits
    // being 200, so -5 must not appear.
    game.state.pulls_affordable = -5;
    game.settings.credits = 5;
    game.settings.maxturn = 12;
    draw_game_screen(game);
    EXPECT_EQ(host.text_at(4, 7, 4), "1000");
    EXPECT_EQ(host.text_at(4, 10, 3), "200") << "the pulls the time shown affords";
    EXPECT_EQ(host.text_at(4, 13, 3), "  5");
    EXPECT_EQ(host.text_at(4, 16, 3), " 12");
    EXPECT_EQ(codes_at(host, 4, 7, 4), "BBBB");

    host.minutes = 3;
    draw_game_screen(game);
    // Reads four columns because 1000 stood there before. The new field covers only columns 4 to
    // 6, so the old 0 in column 7 has to go with the screen clearing.
    EXPECT_EQ(host.text_at(4, 7, 4), "  3 ");
}

TEST_F(GameScreen, RedrawClearsTheReelsAndTheMessageLine) {
    draw_game_screen(game);
    // Puts something in a reel and on the prompt line first; without it the checks after the
    // redraw would pass on a screen that was empty anyway.
    draw_reel_cell(host, 0, 6);
    show_pull_prompt(host);
    draw_game_screen(game);
    EXPECT_EQ(host.trimmed_line(5), "");
    EXPECT_EQ(host.text_at(22, 16, 41), std::string(41, ' '));
}

}  // namespace
}  // namespace zm
