// A libvterm screen of 25x80 to feed the door's bytes to: each cell's
// character and attributes, the cursor and the pen.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

#include "door/cp437.h"
#include "door/output_translator.h"

namespace zm::test {

// feed() sends bytes into libvterm, which keeps the screen. cell(), cursor() and pen() read its
// state at the moment of the call, and the values they return do not change with later feeds.
// diff() reads two grids cell by cell through looks_like().
struct GridCell {
    char32_t ch = ' ';
    int fg = -1;  // 0-7, -1 default
    int bg = -1;
    bool bold = false, underline = false, blink = false, reverse = false;
    bool blank() const { return ch == ' ' || ch == 0; }
    // Blanks compare by what the eye sees.
    bool looks_like(const GridCell& o) const {
        if (blank() != o.blank()) return false;
        // From here both cells are blank or neither is. These three count even without a character
        // to draw.
        if (bg != o.bg || reverse != o.reverse || underline != o.underline) return false;
        // A reversed blank is painted in its foreground colour: spaces with fg 1 and fg 2 on the
        // same background look alike until both are reversed.
        if (blank()) return !reverse || fg == o.fg;
        return ch == o.ch && fg == o.fg && bold == o.bold && blink == o.blink;
    }
};

class VtermGrid {
public:
    static constexpr int ROWS = 25, COLUMNS = 80;
    explicit VtermGrid(Charset charset) : charset_(charset), vt_(vterm_new(ROWS, COLUMNS), vterm_free) {
        vterm_set_utf8(vt_.get(), 1);
        // The screen belongs to the terminal and goes with it in vterm_free, so it is held as a
        // plain pointer.
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_reset(screen_, 1);
    }
    void feed(std::string_view bytes) {
        // Declared outside the branch because bytes may view it until the write at the end.
        std::string utf8;
        if (charset_ == Charset::Cp437) {
            for (char c : bytes) {
                auto b = static_cast<unsigned char>(c);
                // ASCII passes unchanged, control bytes included, so an ESC (0x1B) still starts a
                // sequence.
                if (b < 0x80) utf8 += c;
                else append_utf8(utf8, CP437_UNICODE[b]);
            }
            bytes = utf8;
        }
        vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    }
    GridCell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        GridCell g;
        // A cell never written holds 0 and reads as a space. Only the first code point is kept,
        // without combining marks.
        g.ch = c.chars[0] ? c.chars[0] : U' ';
        g.fg = colour(c.fg);
        g.bg = colour(c.bg);
        g.bold = c.attrs.bold;
        g.underline = c.attrs.underline != 0;
        g.blink = c.attrs.blink;
        g.reverse = c.attrs.reverse;
        return g;
    }
    std::pair<int, int> cursor() const {
        VTermPos p;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &p);
        return {p.row, p.col};
    }
    // The attributes the next character would be drawn with; ch stays a space. Each call refills
    // the same union, so its value is taken out, by the member that fits the attribute, before the
    // next call.
    GridCell pen() const {
        VTermState* state = vterm_obtain_state(vt_.get());
        VTermValue v;
        GridCell g;
        vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &v);
        g.bold = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
        g.underline = v.number != 0;
        vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &v);
        g.blink = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &v);
        g.reverse = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
        g.fg = colour(v.color);
        vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
        g.bg = colour(v.color);
        return g;
    }
    // A row's characters as UTF-8.
    std::string row_text(int row) const {
        std::string out;
        for (int c = 0; c < COLUMNS; ++c) append_utf8(out, cell(row, c).ch);
        return out;
    }
    std::string text() const {
        std::string out;
        for (int r = 0; r < ROWS; ++r) out += row_text(r) + "\n";
        return out;
    }
    // Empty when both show the same; else the first cells that differ.
    std::string diff(const VtermGrid& other) const {
        std::string out;
        int shown = 0;
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < COLUMNS; ++c)
                if (!cell(r, c).looks_like(other.cell(r, c)) && shown++ < 8)
                    out += "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": U+" +
                           std::to_string(cell(r, c).ch) + " vs U+" + std::to_string(other.cell(r, c).ch) + "\n";
        if (cursor() != other.cursor()) out += "cursor differs\n";
        return out;
    }

private:
    static int colour(const VTermColor& c) {
        // Tested first, because a default colour also carries an indexed or RGB type.
        if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
        return -2;
    }
    Charset charset_;
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_;
};

}  // namespace zm::test
