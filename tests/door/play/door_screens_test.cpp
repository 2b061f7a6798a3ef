// The shipped screen files, drawn the way a terminal draws them: they fit an
// 80x24 screen and leave the game's own places free.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "play/screen_files.h"

namespace zm {
namespace {

constexpr int LINES = 24;
constexpr int COLUMNS = 80;

// What a file does on an 80x24 terminal, from a given cursor position.
struct Drawing {
    std::array<std::string, LINES + 1> text;       // [line], 80 characters, 1-based
    std::array<std::string, LINES + 1> written;    // 'x' where the file wrote a cell
    bool clears = false;          // ^L or ESC [ 2 J
    bool moves_cursor = false;    // any escape sequence other than SGR
    bool overflows = false;       // beyond column 79 or line 24
    int pauses = 0;               // ^A
    int last_line = 0;

    char at(int column, int line) const { return text[line][column - 1]; }
};

// The line passed in is the cursor's starting row and moves on as the bytes are read; the column
// starts at 1. Index 0 of both grids stays an empty string, so lines can be used as indexes
// directly.
Drawing draw(std::string_view bytes, int line) {
    Drawing d;
    for (int l = 1; l <= LINES; ++l) {
        d.text[l] = std::string(COLUMNS, ' ');
        d.written[l] = std::string(COLUMNS, ' ');
    }
    int column = 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail the printable test below.
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1B) {
            // Skips ESC and the byte after it, then the parameters up to the final byte. For ESC [
            // 0 m the scan stops at the m, and the loop goes on with the byte behind it. A
            // sequence cut off by the end of the file has no final byte and counts as a cursor
            // move.
            std::size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
            char final_byte = end < bytes.size() ? bytes[end] : 0;
            if (final_byte != 'm') d.moves_cursor = true;
            if (final_byte == 'J') d.clears = true;
            i = end;
        } else if (byte == '\r') {
            column = 1;
        } else if (byte == '\n') {
            // A line feed keeps the column, so only a carriage return brings the text back to the
            // left edge.
            ++line;
        } else if (byte == 0x0C) {
            d.clears = true;
            column = 1;
            line = 1;
        } else if (byte == SCREEN_PAUSE_CODE) {
            ++d.pauses;
        } else if (byte >= 0x20) {
            // This also keeps the indexes below inside the grids. The column stays at 80 once
            // reached, so the rest of that line is dropped too.
            if (column > COLUMNS - 1 || line > LINES) {
                d.overflows = true;
                continue;
            }
            d.text[line][column - 1] = static_cast<char>(byte);
            d.written[line][column - 1] = 'x';
            d.last_line = std::max(d.last_line, line);
            ++column;
        }
    }
    if (line > LINES) d.overflows = true;
    return d;
}

std::string shipped(const char* name) {
    return read_screen_file(std::string(ZM_SHIPPED_SCREENS) + "/" + name);
}

TEST(ShippedScreens, FitAnEightyByTwentyFourScreen) {
    for (const char* name : {"SLOT_SCR.ANS", "SLOT_PRC.ANS", "SLOT_HLP.ANS", "TOPSCORE.ANS"}) {
        SCOPED_TRACE(name);
        std::string bytes = shipped(name);
        // An empty drawing would pass the overflow check below.
        ASSERT_FALSE(bytes.empty());
        Drawing d = draw(bytes, std::string_view(name) == "SLOT_SCR.ANS" ? 4 : 1);
        EXPECT_FALSE(d.overflows) << "past column 79 or line 24";
        EXPECT_FALSE(bytes.ends_with("\r\n")) << "a last line end would scroll";
        EXPECT_TRUE(bytes.ends_with("\x1b[0m") || bytes.ends_with(SCREEN_PAUSE_CODE))
            << "colours are reset before the game writes again";
    }
}

TEST(ShippedScreens, SlotScreenLeavesTheGamesPlacesFree) {
    Drawing d = draw(shipped("SLOT_SCR.ANS"), 4);
    EXPECT_FALSE(d.clears);
    EXPECT_FALSE(d.moves_cursor);
    // Checks the touched cells, since spaces written here would wipe what is already on the
    // screen.
    for (int line = 1; line <= 3; ++line) EXPECT_EQ(d.written[line], std::string(COLUMNS, ' ')) << line;
    struct Place {
        const char* what;
        int column, line, width;
    };
    const std::vector<Place> places = {
        {"first reel", 30, 5, 6},    {"second reel", 40, 5, 6},    {"third reel", 50, 5, 6},
        {"time left", 4, 7, 3},      {"pulls affordable", 4, 10, 3}, {"stake", 4, 13, 3},
        {"turns left", 4, 16, 3},    {"turn under way", 4, 19, 3}, {"message line", 22, 16, 42},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        // Columns count from 1 and string positions from 0, so the first reel's columns 30 to 35
        // are positions 29 to 34. Blanks written by the file are allowed here.
        EXPECT_EQ(d.text[p.line].substr(p.column - 1, p.width), std::string(p.width, ' '));
        // Each status field has a label on the line above it.
        if (p.column == 4) {
            EXPECT_NE(d.text[p.line - 1].substr(2, 12), std::string(12, ' '));
        }
    }
}

TEST(ShippedScreens, PricesAndHelpClearTheScreenAndHaveNoPause) {
    for (const char* name : {"SLOT_PRC.ANS", "SLOT_HLP.ANS"}) {
        SCOPED_TRACE(name);
        std::string bytes = shipped(name);
        Drawing d = draw(bytes, 1);
        EXPECT_EQ(bytes.front(), '\x0c');
        EXPECT_EQ(d.pauses, 0) << "the game's own wait under the screen is the caller's one Enter";
        EXPECT_LE(d.last_line, 23) << "the bottom line is left to the game's prompt and the idle warning";
    }
    // Searching the drawn line instead of the bytes finds the text even if colour codes split it.
    EXPECT_NE(draw(shipped("SLOT_PRC.ANS"), 1).text[6].find("200 x stake"), std::string::npos);
}

}  // namespace
}  // namespace zm
