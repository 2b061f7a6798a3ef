// The wire encoder's planner on its own, over small screens made by hand
// (ten columns, three rows): the bytes it sends from one to the other. And
// its sequences: each one's bytes, and a counted size that is always the
// length of the bytes appended.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "planner.h"
#include "sequences.h"

namespace zm::wire {
namespace {

constexpr int COLUMNS = 10;
constexpr int ROWS = 3;
constexpr std::int8_t RED = 1;
constexpr std::int8_t GREEN = 2;

using Rows = std::vector<std::string>;

Pen fg(std::int8_t colour) {
    Pen pen;
    pen.fg = colour;
    return pen;
}

// A screen of rows of text (blank where a row is short), every cell known;
// pens gives a cell's pen by a letter: r red, g green, else the default.
Screen screen(const Rows& rows, Cursor cursor, const Rows& pens = {}) {
    Screen s;
    s.cells.assign(static_cast<std::size_t>(COLUMNS * ROWS), Cell{' ', Pen{}, true});
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            s.cells[r * COLUMNS + c].ch = static_cast<unsigned char>(rows[r][c]);
    for (std::size_t r = 0; r < pens.size(); ++r)
        for (std::size_t c = 0; c < pens[r].size(); ++c)
            if (pens[r][c] == 'r' || pens[r][c] == 'g')
                s.cells[r * COLUMNS + c].pen = fg(pens[r][c] == 'r' ? RED : GREEN);
    s.cursor = cursor;
    s.pen_known = true;
    return s;
}

Cursor at(int row, int col) { return Cursor{row, col, true, false}; }

struct PlanCase {
    const char* name = "";
    Rows had = {};   // what the terminal shows
    Rows want = {};  // what it must show
    Rows pens = {};  // ... in these pens
    Cursor from = at(0, 0);
    Cursor to = at(0, 0);
    std::string bytes = {};
    std::int8_t fg_after = -1;  // the pen in force after the bytes
    bool pen_known = true;      // the terminal's pen before them
    std::int8_t fg_before = -1;
    bool size_known = true;
    Cursor saved = {};
};

const PlanCase PLANS[] = {
    {.name = "nothing changes", .had = {"hello"}, .want = {"hello"}, .bytes = ""},
    // LF where the column is 0 already, then along: shorter than ESC [ 2 ; 3 H.
    {.name = "the cursor moved only", .had = {"hello"}, .want = {"hello"}, .to = at(1, 2), .bytes = "\n\x1b[2C"},
    {.name = "back by backspaces", .had = {"hello"}, .want = {"hello"}, .from = at(0, 6), .to = at(0, 4),
     .bytes = "\b\b"},
    // To the cursor's place the cells on the way written again: 2 bytes where ESC [ 2 C is 4.
    {.name = "cells written again on the way", .had = {"hello"}, .want = {"jello"}, .to = at(0, 3), .bytes = "jel"},
    {.name = "a row's end erased", .had = {"", "abcdefghij"}, .want = {"", "ab"}, .from = at(1, 2), .to = at(1, 2),
     .bytes = "\x1b[K"},
    // An erase would reach past the cells modelled: blanks written, then back.
    {.name = "no erase where the size is not known", .had = {"", "abcdefghij"}, .want = {"", "ab"}, .from = at(1, 2),
     .to = at(1, 2), .bytes = "        \x1b[2;3H", .size_known = false},
    {.name = "a cell in another pen", .want = {"x"}, .pens = {"r"}, .to = at(0, 1), .bytes = "\x1b[31mx",
     .fg_after = RED},
    {.name = "back to the default pen", .had = {"x"}, .want = {"y"}, .to = at(0, 1), .bytes = "\x1b[0my",
     .fg_before = RED},
    {.name = "the pen not known: a reset first", .want = {"x"}, .to = at(0, 1), .bytes = "\x1b[0mx",
     .pen_known = false},
    {.name = "the cursor not known: an absolute move", .want = {"     x"}, .from = Cursor{}, .to = at(0, 6),
     .bytes = "\x1b[1;6Hx"},
    {.name = "back to the saved place", .had = {"hello"}, .want = {"hello"}, .to = at(2, 9), .bytes = "\x1b[u",
     .saved = at(2, 9)},
    // The cursor waits after the last column: that cell is written last,
    // after a move there.
    {.name = "the last cell written last", .had = {"hello"}, .want = {"hello    z"}, .from = at(0, 7),
     .to = Cursor{0, 9, true, true}, .bytes = "\x1b[2Cz"},
    // A column of red and one of green: each colour's cells in one go, two
    // SGRs where row by row takes six.
    {.name = "cells grouped by pen", .want = {"a        b", "a        b", "a        b"},
     .pens = {"r........g", "r........g", "r........g"},
     .bytes = "\x1b[31ma\r\na\r\na\x1b[1;10H\x1b[32mb\x1b[2;10Hb\x1b[3;10Hb\x1b[H", .fg_after = GREEN},
};

TEST(WirePlanner, SendsTheFewestBytesBetweenSmallScreens) {
    for (const PlanCase& c : PLANS) {
        SCOPED_TRACE(c.name);
        Screen from = screen(c.had, c.from);
        from.pen = fg(c.fg_before);
        from.pen_known = c.pen_known;
        const Screen to = screen(c.want, c.to, c.pens);
        const Plan p = plan(Display{Charset::Utf8, COLUMNS, ROWS, c.size_known}, from, to, c.saved);
        EXPECT_EQ(p.bytes, c.bytes);
        EXPECT_EQ(p.pen.fg, c.fg_after);
        EXPECT_TRUE(p.pen_known);
    }
}

// ---- The sequences ----

using Write = std::function<void(ByteSink&)>;

std::string appended(const Write& write) {
    std::string bytes;
    ByteSink sink(bytes);
    write(sink);
    EXPECT_EQ(sink.size(), static_cast<long>(bytes.size()));
    return bytes;
}

long counted(const Write& write) {
    ByteSink sink;
    write(sink);
    return sink.size();
}

Place exact(int row, int col) { return Place{row, col, true, false}; }

struct SequenceCase {
    const char* name;
    Write write;
    std::string bytes;
};

const std::vector<SequenceCase>& sequence_cases() {
    static const std::vector<SequenceCase> cases = [] {
        Pen bold_red = fg(RED);
        bold_red.bold = true;
        Pen on_blue = bold_red;
        on_blue.bg = 4;
        Pen all;
        all.bold = all.underline = all.blink = all.reverse = all.conceal = true;
        all.fg = 7;
        all.bg = 4;
        return std::vector<SequenceCase>{
            {"csi of 1", [](ByteSink& s) { csi(s, 1, 'A'); }, "\x1b[A"},
            {"csi of 12", [](ByteSink& s) { csi(s, 12, 'B'); }, "\x1b[12B"},
            {"home", [](ByteSink& s) { cursor_to(s, 0, 0); }, "\x1b[H"},
            {"a row's start", [](ByteSink& s) { cursor_to(s, 4, 0); }, "\x1b[5H"},
            {"a cell", [](ByteSink& s) { cursor_to(s, 4, 9); }, "\x1b[5;10H"},
            {"along to the start", [](ByteSink& s) { along(s, 5, 0); }, "\r"},
            {"along back a little", [](ByteSink& s) { along(s, 6, 4); }, "\b\b"},
            {"along back further", [](ByteSink& s) { along(s, 9, 3); }, "\x1b[6D"},
            {"along on", [](ByteSink& s) { along(s, 3, 7); }, "\x1b[4C"},
            {"along back far", [](ByteSink& s) { along(s, 150, 2); }, "\r\x1b[2C"},
            {"along nowhere", [](ByteSink& s) { along(s, 2, 2); }, ""},
            {"down by line feeds", [](ByteSink& s) { move_between(s, exact(2, 5), 4, 0); }, "\r\n\n"},
            {"up", [](ByteSink& s) { move_between(s, exact(4, 3), 1, 3); }, "\x1b[3A"},
            // Down 20: ESC [ 2 0 B as long as ESC [ 2 1 H, which comes first.
            {"far down", [](ByteSink& s) { move_between(s, exact(0, 0), 20, 0); }, "\x1b[21H"},
            {"from a place not exact", [](ByteSink& s) { move_between(s, Place{1, 9, false, true}, 2, 0); }, "\x1b[3H"},
            {"a colour on", [](ByteSink& s) { sgr_between(s, Pen{}, true, fg(RED)); }, "\x1b[31m"},
            {"a colour off", [](ByteSink& s) { sgr_between(s, fg(RED), true, Pen{}); }, "\x1b[0m"},
            {"from a pen not known", [](ByteSink& s) { sgr_between(s, Pen{}, false, fg(RED)); }, "\x1b[0;31m"},
            {"only what differs", [=](ByteSink& s) { sgr_between(s, bold_red, true, on_blue); }, "\x1b[44m"},
            {"everything on", [=](ByteSink& s) { sgr_between(s, Pen{}, true, all); }, "\x1b[1;4;5;7;8;37;44m"},
            {"the same pen", [](ByteSink& s) { sgr_between(s, fg(RED), true, fg(RED)); }, ""},
            {"erase", [](ByteSink& s) { erase_to_end(s); }, "\x1b[K"},
            {"clear", [](ByteSink& s) { clear_screen(s); }, "\x1b[2J"},
            {"restore", [](ByteSink& s) { restore_cursor(s); }, "\x1b[u"},
            {"a block, code page 437", [](ByteSink& s) { character(s, Charset::Cp437, 0xDB); }, "\xdb"},
            {"a block, UTF-8", [](ByteSink& s) { character(s, Charset::Utf8, 0x2588); }, "\xe2\x96\x88"},
        };
    }();
    return cases;
}

TEST(WireSequences, WriteTheirBytesAndCountAsMany) {
    for (const SequenceCase& c : sequence_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appended(c.write), c.bytes);
        EXPECT_EQ(counted(c.write), static_cast<long>(c.bytes.size()));
    }
}

// The planner weighs ways by their counted size and writes the one it
// picks: over a sweep of inputs, the two never disagree.
TEST(WireSequences, CountedSizeIsTheAppendedLengthOverASweep) {
    const int places[] = {0, 1, 2, 5, 8, 9, 10, 11, 79, 98, 99, 100, 998, 999};
    std::vector<Write> writes;
    for (int n : places) writes.push_back([n](ByteSink& s) { csi(s, n + 1, 'C'); });
    for (int a : places)
        for (int b : places) {
            writes.push_back([a, b](ByteSink& s) { cursor_to(s, a, b); });
            writes.push_back([a, b](ByteSink& s) { along(s, a, b); });
            for (int row : {0, 3, 12})
                for (bool is_exact : {true, false})
                    writes.push_back([=](ByteSink& s) { move_between(s, Place{row, a, is_exact, false}, b, a); });
        }
    std::vector<Pen> pens = {Pen{}, fg(RED), fg(GREEN)};
    for (Pen p : std::vector<Pen>(pens)) {
        p.bold = true;
        pens.push_back(p);
        p.bg = 4;
        p.reverse = true;
        pens.push_back(p);
    }
    for (const Pen& a : pens)
        for (const Pen& b : pens)
            for (bool known : {true, false}) writes.push_back([=](ByteSink& s) { sgr_between(s, a, known, b); });
    for (char32_t ch : {U'A', U'\u00e9', U'\u2500', U'\U0001F600'})
        for (Charset charset : {Charset::Utf8, Charset::Cp437})
            writes.push_back([=](ByteSink& s) { character(s, charset, ch); });
    for (std::size_t i = 0; i < writes.size(); ++i)
        ASSERT_EQ(counted(writes[i]), static_cast<long>(appended(writes[i]).size())) << "input " << i;
}

}  // namespace
}  // namespace zm::wire
