// The output translator: the game's texts to terminal bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/output_translator.h"

namespace zm {
namespace {

// Runs game texts through OutputTranslator and compares the exact bytes meant for the terminal.
// Colour codes become palette sequences, line feeds become CR LF, code page 437 glyphs come out as
// UTF-8 or unchanged, and escape sequences already in a text pass through. The table gives every
// text a fresh translator; the tests after it cover a sequence cut between two calls, cursor moves
// and the rules the palette keeps.
const TerminalMode UTF8{Charset::Utf8, true, true};
const TerminalMode CP437{Charset::Cp437, true, true};
// With the second member false, colour codes vanish and ^L becomes a form feed, but raw sequences
// in the text still pass.
const TerminalMode NO_ANSI{Charset::Utf8, false, true};
const TerminalMode NO_CLEAR{Charset::Utf8, true, false};
// The clearing switch wins over the form feed: with both off, ^L yields nothing.
const TerminalMode NO_ANSI_NO_CLEAR{Charset::Cp437, false, false};

// A code is its letter's place in the alphabet: 'G' - 'A' + 1 is 7. The lookup is dereferenced
// unchecked, so pass only letters that have a palette entry; 'E' (0x05) has none.
std::string sgr(char code) { return std::string(palette_entry(code == 'Q' ? 0x11 : code - 'A' + 1)->sgr); }

struct Case {
    const char* what;
    std::string text;
    TerminalMode mode;
    std::string expected;
};

// Some literals are cut in two, as in "a\x05" "b", because a hex escape swallows every hex digit
// after it.
const std::vector<Case> CASES = {
    // Colour codes.
    {"^A", "\x01Hey", UTF8, sgr('A') + "Hey"},
    {"^G is light grey", "\x07z", UTF8, "\x1b[0;37mz"},
    {"^Q", "\x11!", CP437, sgr('Q') + "!"},
    {"a repeated code is sent once", "\x02 1\x02 2", UTF8, sgr('B') + " 1 2"},
    {"every code", "\x01\x02\x03\x04\x06\x07\x11",
     UTF8, sgr('A') + sgr('B') + sgr('C') + sgr('D') + sgr('F') + sgr('G') + sgr('Q')},
    {"^E is no colour code and shows nothing", "a\x05" "b", UTF8, "ab"},
    {"colour codes dropped with ANSI off", "\x02 60\x07.", NO_ANSI, " 60."},

    // Clearing, lines.
    {"^L clears and homes", "\x0cX", UTF8, "\x1b[2J\x1b[HX"},
    {"^L is a form feed with ANSI off", "\x0cX", NO_ANSI, "\fX"},
    {"^L clears nothing with screen clearing off", "\x0cX", NO_CLEAR, "X"},
    {"^L with both off", "\x0cX", NO_ANSI_NO_CLEAR, "X"},
    {"^J is CR LF", "a\nb", UTF8, "a\r\nb"},
    {"^M is CR", "a\rb", CP437, "a\rb"},
    {"^J with ANSI off", "a\n", NO_ANSI, "a\r\n"},

    // Code page 437.
    {"box characters as UTF-8", "\xc9\xcd\xbb", UTF8, "╔═╗"},
    {"box characters as they are", "\xc9\xcd\xbb", CP437, "\xc9\xcd\xbb"},
    {"the arrow of the Enter prompt", "<\xc4\xd9", UTF8, "<─┘"},
    {"middle dot and house", "\xfa\x7f", UTF8, "·⌂"},
    {"ASCII is the same in both", "Zephyrmandolin 1.30", CP437, "Zephyrmandolin 1.30"},

    // The game's own escape sequences pass unchanged.
    {"reel colour", "\x1b[0;33mCOINS ", UTF8, "\x1b[0;33mCOINS "},
    {"reel colour in code page 437", "\x1b[1;37mSKULLS", CP437, "\x1b[1;37mSKULLS"},
    {"ESC is not the arrow glyph", "\x1b[1;30m DICE \x07", UTF8, "\x1b[1;30m DICE \x1b[0;37m"},
    {"a code after a raw sequence is sent again", "\x07" "a\x1b[0;31m\x07" "b", UTF8,
     "\x1b[0;37ma\x1b[0;31m\x1b[0;37mb"},
    {"the game's sequences pass with ANSI off too", "\x1b[0;31mX", NO_ANSI, "\x1b[0;31mX"},
};

TEST(OutputTranslator, TurnsGameTextsIntoTerminalBytes) {
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        const Case& c = CASES[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
        // The translator remembers the last colour sent; a shared one could drop a code that the
        // next case expects.
        OutputTranslator translator;
        EXPECT_EQ(translator.translate(c.text, c.mode), c.expected);
    }
}

TEST(OutputTranslator, EscapeSequenceSplitAcrossTexts) {
    OutputTranslator translator;
    EXPECT_EQ(translator.translate("\x1b[0;3", UTF8), "\x1b[0;3");
    // Still inside the sequence: "1m" is its end, not text; then box text.
    EXPECT_EQ(translator.translate("1m\xcd", UTF8), "1m═");
}

TEST(OutputTranslator, CursorMoves) {
    OutputTranslator translator;
    // The arguments are column, row; the sequence wants the row first.
    EXPECT_EQ(translator.move_cursor(4, 7, UTF8), "\x1b[7;4H");
    EXPECT_EQ(translator.move_cursor(22, 16, NO_CLEAR), "\x1b[16;22H");
    EXPECT_EQ(translator.move_cursor(4, 7, NO_ANSI), "");
}

TEST(OutputTranslator, PaletteIsReadableOnBlack) {
    for (const PaletteEntry& entry : PALETTE) {
        SCOPED_TRACE(std::string(1, entry.code));
        EXPECT_EQ(entry.sgr.substr(0, 4), "\x1b[0;") << "attributes are reset first";
        // The search also catches bold black, such as 1;30m.
        EXPECT_EQ(entry.sgr.find("30m"), std::string_view::npos) << "black on black";
        EXPECT_EQ(entry.sgr.find("[0;34m"), std::string_view::npos) << "dark blue is hard to read";
        // Compared by address: the lookup must return the table's own entry, so no two entries may
        // share a byte.
        EXPECT_EQ(palette_entry(entry.byte), &entry);
    }
    EXPECT_EQ(palette_entry(0x05), nullptr);
}

}  // namespace
}  // namespace zm
