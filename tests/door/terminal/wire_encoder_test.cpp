// The wire encoder: what it sends for typical pieces of the door's output,
// and the proof that the caller's screen does not change: both streams go
// into libvterm, whose grids and cursors must be the same after every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vterm_grid.h"
#include "terminal/output_translator.h"
#include "terminal/wire_encoder.h"

namespace zm {
namespace {

using test::VtermGrid;

constexpr ScreenSize KNOWN{80, 25};
constexpr ScreenSize UNKNOWN{0, 0};

struct Case {
    const char* name;
    std::string setup;               // one call first: the screen it starts from
    std::vector<std::string> input;  // then these calls, one flush each
    std::string expected;            // what they send, all together ...
    std::size_t most = 0;            // ... or, where expected is empty, at most this many bytes
    ScreenSize size = KNOWN;
    Charset charset = Charset::Utf8;
    bool ansi = true;  // false: the first call goes with ANSI off
};

const std::string CLEAR = "\x1b[2J\x1b[H";
const std::string GREY = "\x1b[0;37m";
const std::string YELLOW = "\x1b[0;1;33m";
const std::string CYAN = "\x1b[0;1;36m";
// A clear in a known colour: every cell known blank.
const std::string SCREEN = GREY + CLEAR;

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"the same colour twice", SCREEN + YELLOW + "Yellow ", {YELLOW + "more"}, "more"},
        {"a reset then a colour, nothing to turn off", SCREEN + "ab", {YELLOW + "cd"}, "\x1b[1;33mcd"},
        {"only the colour changes", SCREEN + YELLOW + "ab", {CYAN + "cd"}, "\x1b[36mcd"},
        {"bold off needs a reset", SCREEN + YELLOW + "ab", {GREY + "cd"}, GREY + "cd"},
        {"colours with no text between", SCREEN + "ab", {YELLOW + CYAN + "\x1b[0;1;35mcd"}, "\x1b[1;35mcd"},
        {"a colour left at the end of a call waits for a cell", SCREEN + "ab", {YELLOW}, ""},
        {"... and goes out with the cell", SCREEN + "ab", {YELLOW, "c"}, "\x1b[1;33mc"},
        {"a move to where the cursor is", SCREEN + "\x1b[5;10Hab", {"\x1b[5;12Hcd"}, "cd"},
        {"a move one column right over a known cell", SCREEN + "\x1b[3;1Habc",
         {"\x1b[3;1Hx\x1b[3;3Hz"}, "\rxbz"},
        {"CR LF rather than CSI H", SCREEN + "\x1b[5;10Habc", {"\x1b[6;1Hdef"}, "\r\ndef"},
        {"a line further down", SCREEN + "\x1b[5;10Habc", {"\x1b[9;13Hdef"}, "\x1b[4Bdef"},
        {"a status field that changed in one place", SCREEN + YELLOW + "\x1b[2;10HCredits: 120",
         {"\x1b[2;10H" + YELLOW + "Credits: 125"}, "\b5"},
        {"a redraw of the same lines", SCREEN + "one\r\ntwo\r\nthree", {"\x1b[H" + GREY + "one\r\ntwo\r\nthree"},
         ""},
        {"a clear then spaces", GREY, {CLEAR + "     hello"}, GREY + "\x1b[2J\x1b[1;6Hhello"},
        {"a clear and the same screen again: only what changed", SCREEN + "\x1b[3;1Hone two",
         {CLEAR + GREY + "\x1b[3;1Hone twO"}, "\bO"},
        {"a second clear in a colour not known, from the top left corner, changes nothing", "",
         {"\x1b[2J\x1b[H\x1b[2J\x1b[Hab"}, "\x1b[2J\x1b[Hab"},
        {"... but one after a character does", "", {"\x1b[2J\x1b[Hx\x1b[H\x1b[2J\x1b[Hab"},
         "\x1b[2J\x1b[Hx\r\x1b[2J\x1b[Hab"},
        {"a clear that costs less than erasing", SCREEN + "\x1b[3;1Hone two", {CLEAR}, CLEAR},
        {"a clear and rows erased in another colour: cheaper cleared than over many short lines",
         SCREEN + [] {
             std::string words;
             for (int row = 1; row <= 24; ++row) words += "\x1b[" + std::to_string(row) + ";1Hab";
             return words;
         }(),
         {CLEAR + "\x1b[0;44m\x1b[K\x1b[2;1H\x1b[K\x1b[3;1H\x1b[K\x1b[4;1H\x1b[K\x1b[5;1H\x1b[K" + GREY + "\x1b[H"},
         "", 40},
        {"a clear and the same screen, the size not known", SCREEN + "\x1b[3;1Hone two",
         {CLEAR + GREY + "\x1b[3;1Hone twO"}, "\bO", 0, UNKNOWN},
        {"the size not known, and something past the door's screen: the clear stays",
         SCREEN + "\x1b[3;1Hone two\x1b[30;90Hfar", {CLEAR + GREY + "\x1b[3;1Hone twO"}, "\x1b[2J\x1b[3Hone twO", 0,
         UNKNOWN},
        {"an erase of what is blank already", SCREEN + "\x1b[4;1Hab", {"\x1b[4;3H\x1b[K\x1b[5;1H\x1b[K"}, "\r\n"},
        {"an erase that is needed", SCREEN + "\x1b[4;1Habcd", {"\x1b[4;3H\x1b[K"}, "\b\b\x1b[K"},
        {"text drawn over in the same call: only what it ends as", SCREEN + "\x1b[16;1HCoin Substracted",
         {"\x1b[16;1H" + YELLOW + "PULL HANDLE ..          \x1b[16;1HSorry You Lost"},
         "\r\x1b[K\x1b[1;33mSorry You Lost"},
        {"the line the cursor ends on drawn last", SCREEN + "\x1b[5;1Hone\x1b[9;1Htwo\x1b[1;1H",
         {"\x1b[5;1Hten\x1b[9;1Hsix\x1b[5;4H"}, "\x1b[9Hsix\x1b[5Hten"},
        {"no erase over cells a clear of an unknown colour left", "\x1b[2J" + GREY + "\x1b[3;1Habcdef",
         {"\x1b[3;1H\x1b[0;44m      \x1b[3;1H"}, "\r\x1b[0;44m      \r"},
        {"a row's end erased twice, in two colours", SCREEN + "\x1b[4;1H" + std::string(30, 'a'),
         {"\x1b[4;1H\x1b[0;37;40m" + std::string(20, ' ') + GREY + "X\x1b[K"},
         "\r\x1b[40m\x1b[K\x1b[20C\x1b[0;37m\x1b[KX"},
        {"a column of dates in two colours: the first colour runs on over the second's cells", SCREEN,
         {[] {
             std::string dates;
             for (int row = 5; row <= 10; ++row)
                 dates += "\x1b[" + std::to_string(row) +
                          ";10H\x1b[0;36m22\x1b[0;32m/\x1b[0;36m12\x1b[0;32m/\x1b[0;36m26";
             return dates;
         }()},
         "", 177},
        {"a reverse blank is no plain blank", SCREEN, {"\x1b[7m   \x1b[0;37m"}, "\x1b[7m   "},
        {"writing in the last column, the size known: the next row by a move all the same", SCREEN,
         {"\x1b[1;79Hxyz\x1b[2;2Hq"}, "\x1b[78Cxy\x1b[2Hzq"},
        {"writing in the last column, the size not known", SCREEN, {"\x1b[1;79Hxyz\x1b[2;2Hq"},
         "\x1b[78Cxyz\x1b[2;2Hq", 0, UNKNOWN},
        {"a full line, then CR LF", SCREEN, {std::string(80, '=') + "\r\nnext\x1b[3;1Hx"}, "", 94},
        {"a line feed on the bottom row scrolls", SCREEN + "\x1b[25;1Hbottom",
         {"\r\nnext\x1b[24;1Hbottom\x1b[25;5H"}, "\r\nnext"},
        {"a line feed on row 25, the size not known", SCREEN + "\x1b[25;1Hbottom",
         {"\r\nnext\x1b[24;1Hbottom"}, "\r\nnext\x1b[24Hbottom", 0, UNKNOWN},
        {"a move past the door's screen, the size not known", CLEAR + GREY,
         {"\x1b[30;90Hfar\x1b[2;1Hnear"}, "\x1b[30;90H" + GREY + "far\x1b[2Hnear", 0, UNKNOWN},
        {"ESC[s and ESC[u around a note", SCREEN + "\x1b[10;5Hab",
         {"\x1b[s\x1b[16;2H\x1b[0;1;31mWarn\x1b[u" + GREY + "cd"}, "\x1b[scd\x1b[16H \x1b[1;31mWarn\x1b[10;9H"},
        {"ESC[u in the same colour: only a move", SCREEN + "\x1b[10;5Hab",
         {"\x1b[s\x1b[16;2Hxy\x1b[u\x1b[10;7Hcd"}, "\x1b[s\x1b[16H xy\x1b[ucd"},
        {"an ESC[u cut from its ESC[s", SCREEN + "\x1b[10;5H",
         {"\x1b[s\x1b[16;2Hxy\x1b", "[ucd"}, "\x1b[s\x1b[16H xy\x1b[ucd"},
        {"an ESC[s of what is saved already", SCREEN + "\x1b[10;5H\x1b[s", {"\x1b[s\x1b[s"}, ""},
        {"an unknown sequence passes, and the screen is forgotten", SCREEN + "\x1b[5;5Habc",
         {"\x1b[2Lq\x1b[5;5Habc"}, "\x1b[2Lq\x1b[5;5Habc"},
        {"a mode change: all goes out as it came from then on", SCREEN + "ab",
         {"\x1b[?7l" + GREY + "\x1b[1;80Hxyz" + GREY + "xyz\x1b[4h\x1b[1;1Hab"},
         "\x1b[?7l" + GREY + "\x1b[1;80Hxyz" + GREY + "xyz\x1b[4h\x1b[1;1Hab"},
        {"a colour outside the set", SCREEN + "ab", {"\x1b[38;5;200mcd" + GREY + "ef" + GREY + "gh"},
         "\x1b[38;5;200mcd" + GREY + "efgh"},
        {"SGR off codes are passed, and the pen forgotten", SCREEN + YELLOW + "ab", {"\x1b[22mcd" + YELLOW + "ef"},
         "\x1b[22mcd" + YELLOW + "ef"},
        {"a tab loses the cursor", SCREEN + "\x1b[3;1Habcdefghijk", {"\x1b[3;1Hab\tc\x1b[3;1Habc"},
         "\rab\tc\x1b[3Habc"},
        {"a form feed forgets the screen", SCREEN + "ab", {"\f\x1b[Hab"}, "\f\x1b[Hab"},
        {"a stray byte", SCREEN + "ab", {std::string("\x0e") + "\x1b[Hab"}, std::string("\x0e") + "\x1b[Hab"},
        {"code page 437 text", SCREEN + "\x1b[3;1H\xb0\xb1\xb2", {"\x1b[3;1H\xb0\xb1\xb2\xdb"}, "\xdb", 0,
         KNOWN, Charset::Cp437},
        {"code page 437 bytes that are controls in Latin-1", SCREEN + "\x1b[3;1H\x80\x9b\x7f",
         {"\x1b[3;1H\x80\x9b\x7fq"}, "q", 0, KNOWN, Charset::Cp437},
        {"UTF-8 text", SCREEN + "\x1b[3;1H\u2591\u2592\u2593", {"\x1b[3;1H\u2591\u2592\u2593\u2588"},
         "\u2588"},
        {"UTF-8 rewritten to move right where it is as short", SCREEN + "\x1b[3;1H\u2591\u2592\u2593",
         {"\x1b[3;1Hx\x1b[3;3Hy"}, "\rx\u2592y"},
        {"a wide character forgets the screen", SCREEN + "ab", {"\x1b[H\u4e2dab"}, "\r\u4e2dab"},
        {"broken UTF-8 goes out as it came", SCREEN + "ab", {"\x1b[H\xe2\x96x\x1b[Hab"},
         "\r\xe2\x96x\x1b[Hab"},
        {"ansi off: the bytes as they are", SCREEN + "ab", {YELLOW + "abc" + YELLOW + "def\r\n"},
         YELLOW + "abc" + YELLOW + "def\r\n", 0, KNOWN, Charset::Utf8, false},
        {"after ansi off nothing is known", SCREEN + "ab", {"x", "\x1b[1;2Hab"}, "x\x1b[1;2Hab", 0, KNOWN,
         Charset::Utf8, false},
        {"a colour cut between two calls", SCREEN + "ab", {"\x1b[0;1;3", "3mcd"}, "\x1b[0;1;33mcd"},
        {"a move cut between two calls", SCREEN + "ab", {"\x1b", "[5;5Hc"}, "\x1b[5;5Hc"},
        {"a character cut between two calls", SCREEN + "ab", {"\x1b[5;5Hc\xe2\x96", "\x91" "d"},
         "\x1b[5;5Hc\xe2\x96\x91" "d"},
        {"a cut sequence that turns out unknown", SCREEN + "ab", {"\x1b[?2", "5l\x1b[Hab"},
         "\x1b[?25l\x1b[Hab"},
    };
    return all;
}

// The calls of a case into the encoder, both streams into a pair of grids
// after each; what the encoder sent.
std::string run(const Case& c, const std::vector<ScreenSize>& grids) {
    WireEncoder encoder(c.charset, c.size);
    std::vector<VtermGrid> raw, lean;
    for (ScreenSize size : grids) {
        raw.emplace_back(size.columns, size.rows, c.charset);
        lean.emplace_back(size.columns, size.rows, c.charset);
    }
    auto feed = [&](const std::string& bytes, const std::string& sent, const std::string& when) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i].feed(bytes);
            lean[i].feed(sent);
            EXPECT_EQ(raw[i].differences(lean[i]), "")
                << when << " on a " << raw[i].columns() << "x" << raw[i].rows() << " screen";
        }
    };
    feed(c.setup, encoder.encode(c.setup, true), "after the setup");
    std::string sent;
    for (std::size_t i = 0; i < c.input.size(); ++i) {
        const std::string out = encoder.encode(c.input[i], c.ansi || i > 0);
        feed(c.input[i], out, "after call " + std::to_string(i + 1));
        sent += out;
    }
    return sent;
}

std::string shown(const std::string& bytes) {
    std::string s;
    for (unsigned char b : bytes) {
        if (b == 0x1b)
            s += "\\e";
        else if (b < 0x20 || b >= 0x7f)
            s += "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
        else
            s += static_cast<char>(b);
    }
    return s;
}

TEST(WireEncoder, SendsOnlyWhatChangesTheScreenAndTheScreenStaysTheSame) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A size the encoder does not know may be any at least the door's.
        const std::vector<ScreenSize> grids =
            c.size.columns ? std::vector<ScreenSize>{c.size} : std::vector<ScreenSize>{{80, 25}, {100, 30}};
        const std::string sent = run(c, grids);
        if (c.most == 0)
            EXPECT_EQ(shown(sent), shown(c.expected));
        else
            EXPECT_LE(sent.size(), c.most) << shown(sent);
    }
}

// The door's own bytes for a screen of the game, then the same screen drawn
// again over it: the second costs a fraction of the first.
TEST(WireEncoder, TheTranslatorsColoursCostLittle) {
    OutputTranslator translator;
    const TerminalMode mode{Charset::Cp437, true, true};
    std::string page = translator.translate("\f", mode);
    for (int line = 0; line < 16; ++line) {
        page += translator.move_cursor(3, line + 4, mode);
        for (const char* piece : {"\x02" "12-22 ", "\x01" "Caller Name Here ", "\x03" "won ", "\x07" "120"}) {
            translator.reset();  // every piece its own colour sequence, as the door's pages have them
            page += translator.translate(piece, mode);
        }
    }
    WireEncoder encoder(Charset::Cp437, KNOWN);
    VtermGrid raw(80, 25, Charset::Cp437), lean(80, 25, Charset::Cp437);
    const std::string first = encoder.encode(page, true);
    raw.feed(page);
    lean.feed(first);
    EXPECT_EQ(raw.differences(lean), "");
    EXPECT_LE(first.size() * 100, page.size() * 85) << first.size() << " of " << page.size();

    // The same lines again without a clear: only the cursor's way back.
    const std::string again = page.substr(translator.translate("\f", mode).size());
    const std::string second = encoder.encode(again, true);
    raw.feed(again);
    lean.feed(second);
    EXPECT_EQ(raw.differences(lean), "");
    EXPECT_LE(second.size(), 16u) << shown(second);
}

// A sysop's screen file may use every pen there is, one a cell: the
// planner's work must stay within bounds (it once took gigabytes and
// seconds here), the screen the same and the bytes still fewer.
TEST(WireEncoder, ScreenFilesInHundredsOfColoursDrawTheSameScreen) {
    struct Art {
        const char* name;
        int rows;          // drawn from the top
        bool reversed;     // reversed blanks: a look of their own each
        int pens;          // the pens taken in turn
    };
    constexpr Art ARTS[] = {
        {"a full screen, every pen once, reversed", 25, true, 1296},
        {"a full screen in 128 colours", 25, false, 128},
        {"five rows in 256 colours", 5, false, 256},
    };
    for (const Art& art : ARTS) {
        SCOPED_TRACE(art.name);
        std::string page = "\x1b[2J";
        int k = 0;
        for (int row = 0; row < art.rows; ++row) {
            page += "\x1b[" + std::to_string(row + 1) + ";1H";
            for (int col = 0; col < (row == 24 ? 79 : 80); ++col, ++k) {
                const int p = k % art.pens;
                page += art.reversed ? "\x1b[0;7" : "\x1b[0";
                for (int bit = 0; bit < 4; ++bit)
                    if (p >> (6 + bit) & 1) page += std::string(";") + "1458"[bit];
                page += ";" + std::to_string(30 + p % 8) + ";" + std::to_string(40 + p / 8 % 8) + "m";
                page += col % 3 == 2 ? '\xdb' : ' ';
            }
        }
        page += "\x1b[0m";
        WireEncoder encoder(Charset::Cp437, KNOWN);
        VtermGrid raw(80, 25, Charset::Cp437), lean(80, 25, Charset::Cp437);
        const std::string start = SCREEN + "\x1b[3;1Hsome text\x1b[20;5Hmore";
        raw.feed(start);
        lean.feed(encoder.encode(start, true));
        const std::string sent = encoder.encode(page, true, true);
        raw.feed(page);
        lean.feed(sent);
        EXPECT_EQ(raw.differences(lean), "");
        EXPECT_LT(sent.size(), page.size());
    }
}

// The pen waits for a cell, but the door's last bytes leave the terminal in
// the door's colours for whatever the board sends next.
TEST(WireEncoder, TheLastBytesLeaveTheDoorsColours) {
    WireEncoder encoder(Charset::Utf8, KNOWN);
    encoder.encode(SCREEN + "ab", true);
    EXPECT_EQ(shown(encoder.encode(YELLOW, true)), "");
    EXPECT_EQ(shown(encoder.encode("\x1b[0m", true, true)), shown("\x1b[0m"));
    EXPECT_EQ(shown(encoder.encode(CYAN, true, true)), shown("\x1b[1;36m"));
}

TEST(WireEncoder, ForgetSendsTheNextMoveAndColourWhole) {
    WireEncoder encoder(Charset::Utf8, KNOWN);
    encoder.encode(SCREEN + "\x1b[3;4Hab", true);
    EXPECT_EQ(encoder.encode("\x1b[3;6H" + GREY + "c", true), "c");
    encoder.forget();
    EXPECT_EQ(shown(encoder.encode("\x1b[3;7H" + GREY + "d", true)), shown("\x1b[3;7H" + GREY + "d"));
}

// After a resize the encoder's redraw clears the caller's screen, whatever
// the terminal made of it, and draws the door's screen whole: as the door's
// own bytes draw it on a terminal of the new size, colours and cursor too.
// Where bytes it does not follow took the screen over, it draws nothing.
TEST(WireEncoder, ARedrawDrawsTheDoorsWholeScreenAfterAResize) {
    const std::string door = SCREEN + "\x1b[1;1H" + YELLOW + "top line" + "\x1b[12;30H" + CYAN + "middle" +
                             "\x1b[0;44m" + "\x1b[25;1Hbottom" + GREY + "\x1b[5;7H";
    for (const ScreenSize size : {ScreenSize{100, 30}, ScreenSize{80, 25}, ScreenSize{80, 24}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        WireEncoder encoder(Charset::Utf8, KNOWN);
        VtermGrid caller(KNOWN.columns, KNOWN.rows);
        caller.feed(encoder.encode(door, true));
        encoder.resize(size);
        caller.resize(size.columns, size.rows);
        caller.feed("\x1b[H\x1b[7m" + std::string(200, '#') + "\x1b[9;9H");  // a reflow's scribbles
        caller.feed(encoder.redraw());
        caller.feed(encoder.encode("x", true));  // and on from there
        VtermGrid expected(size.columns, size.rows);
        expected.feed(door + "x");
        if (size.rows < KNOWN.rows) {
            // The bottom line does not fit; the door's bytes scrolled it in.
            for (int row = 0; row < size.rows; ++row) EXPECT_EQ(caller.text(row).find('#'), std::string::npos);
            continue;
        }
        const std::string differ = caller.differences(expected);
        EXPECT_TRUE(differ.empty()) << differ;
    }
    WireEncoder taken_over(Charset::Utf8, KNOWN);
    taken_over.encode(SCREEN + "ab\x1b(0", true);  // another character set: not followed
    taken_over.resize({100, 30});
    EXPECT_EQ(taken_over.redraw(), "");
}

}  // namespace
}  // namespace zm
