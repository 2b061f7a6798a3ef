// Turns the game's code page 437 texts, with their host colour codes, into
// the bytes the caller's terminal understands.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace zm {

// How code page 437 bytes reach the terminal.
enum class Charset {
    Cp437,  // as they are, for DOS-font clients
    Utf8,   // as UTF-8, for UTF-8 terminals
};

// One host colour code and the SGR sequence it selects.
struct PaletteEntry {
    char code;               // the code as its letter: 'A' for ^A ... 'Q' for ^Q
    unsigned char byte;      // the control byte in the game's texts
    std::string_view sgr;    // attributes reset first, so no earlier bold lingers
    std::string_view colour; // for the sysop's eye
};

// The host's palette: every code distinct and readable on black; ^G is the
// normal light grey text.
inline constexpr std::array<PaletteEntry, 7> PALETTE{{
    {'A', 0x01, "\x1b[0;1;33m", "yellow"},
    {'B', 0x02, "\x1b[0;1;36m", "bright cyan"},
    {'C', 0x03, "\x1b[0;1;32m", "bright green"},
    {'D', 0x04, "\x1b[0;1;34m", "bright blue"},
    {'F', 0x06, "\x1b[0;1;35m", "bright magenta"},
    {'G', 0x07, "\x1b[0;37m", "light grey"},
    {'Q', 0x11, "\x1b[0;1;31m", "bright red"},
}};

constexpr bool palette_is_distinct() {
    for (std::size_t i = 0; i < PALETTE.size(); ++i)
        for (std::size_t j = i + 1; j < PALETTE.size(); ++j)
            if (PALETTE[i].byte == PALETTE[j].byte || PALETTE[i].sgr == PALETTE[j].sgr) return false;
    return true;
}
static_assert(palette_is_distinct(), "two colour codes would look alike");

// The palette entry of a control byte, or nullptr when it is no colour code.
const PaletteEntry* palette_entry(unsigned char byte);

// The caller's terminal as the translation needs it; the ansi and
// clear_screen settings follow the caller's record, which the game changes.
struct TerminalMode {
    Charset charset = Charset::Utf8;
    bool ansi = true;          // host escape sequences allowed
    bool clear_screen = true;  // ^L clears the screen
};

class OutputTranslator {
public:
    // The terminal bytes for text. Colour codes become SGR sequences, ^L
    // clears the screen and homes the cursor, ^J is CR LF, ^M is CR, escape
    // sequences of the text pass unchanged (also when split across calls).
    // With ANSI off the host adds no escape sequence: colour codes are
    // dropped and ^L is a form feed. With screen clearing off ^L is dropped.
    std::string translate(std::string_view text, const TerminalMode& mode);
    // The sequence that puts the cursor at (column, line); empty with ANSI off.
    std::string move_cursor(int column, int line, const TerminalMode& mode);
    // Forget the colour in force (the terminal's state is unknown).
    void reset() { current_colour_ = 0; }
    // The colour code last sent ('A' for ^A ...), or 0 when unknown.
    char current_colour() const { return current_colour_; }
    // True once any escape sequence went out, the text's own included.
    bool sent_escapes() const { return sent_escapes_; }

private:
    bool in_escape_ = false;      // inside an escape sequence of the text
    std::size_t escape_length_ = 0;
    char current_colour_ = 0;     // code last sent, so repeats cost nothing
    bool sent_escapes_ = false;
};

}  // namespace zm
