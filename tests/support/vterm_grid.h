// A real terminal emulator's screen for the tests: bytes go into libvterm,
// and out come the grid of characters and attributes and the cursor, to
// prove that two byte streams draw the same screen.
//
// Two grids are the same when every cell looks the same to the eye: a
// blank (nothing written, or a space) shows its background only, so its
// foreground and bold do not count, unless it is reversed or underlined,
// where they show; any other cell counts whole. The door's wire encoder
// compares cells by the same rule.
//
// Code page 437 bytes are shown as a DOS-font terminal shows them: each
// byte from 0x7F up is its own glyph (libvterm is fed its UTF-8).
//
// ESC[s and ESC[u save and restore the cursor, as on the callers' BBS
// terminals; libvterm 0.1.4 reads ESC[s as a margin setting that homes the
// cursor, so the wrapper does these two itself.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "terminal/cp437.h"
#include "terminal/output_translator.h"

namespace zm::test {

struct GridCell {
    std::u32string chars;  // empty: nothing written there
    int width = 1;
    int fg = -1;  // -1 the terminal's own, 0-255 a palette index, else 0x1000000 | RGB
    int bg = -1;
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    int font = 0;

    bool blank() const { return chars.empty() || chars == U" "; }
    bool operator==(const GridCell&) const = default;
};

// The blank rule above.
inline bool cells_look_alike(const GridCell& a, const GridCell& b) {
    if (a.blank() != b.blank()) return false;
    if (!a.blank()) return a == b;
    if (a.bg != b.bg || a.reverse != b.reverse || a.underline != b.underline) return false;
    if (!a.reverse && !a.underline) return true;
    GridCell x = a, y = b;
    x.chars = y.chars = U" ";
    return x == y;
}

class VtermGrid {
public:
    explicit VtermGrid(int columns = 80, int rows = 25, Charset charset = Charset::Utf8)
        : vt_(vterm_new(rows, columns), vterm_free), columns_(columns), rows_(rows), charset_(charset) {
        vterm_set_utf8(vt_.get(), 1);
        // Replies (to a status request, ESC [ 6n) are kept for take_replies.
        vterm_output_set_callback(
            vt_.get(), [](const char* bytes, size_t size, void* to) { static_cast<std::string*>(to)->append(bytes, size); },
            replies_.get());
        screen_ = vterm_obtain_screen(vt_.get());
        vterm_screen_reset(screen_, 1);
    }

    void feed(std::string_view bytes) {
        std::string now;
        for (char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (escape_.empty()) {
                if (byte == 0x1B)
                    escape_ = c;
                else
                    now += c;
                continue;
            }
            escape_ += c;
            if (escape_.size() == 2 && byte != '[') {
                now += escape_;
                escape_.clear();
            } else if (escape_.size() > 2 && (byte < 0x20 || byte > 0x7E)) {
                now += escape_;  // not a sequence this wrapper takes
                escape_.clear();
            } else if (escape_.size() > 2 && byte >= 0x40) {
                if (escape_ == "\x1b[s" || escape_ == "\x1b[u") {
                    write(now);
                    now.clear();
                    if (byte == 's') {
                        saved_ = cursor();
                    } else {
                        write("\x1b[" + std::to_string(saved_.row + 1) + ";" + std::to_string(saved_.col + 1) + "H");
                    }
                } else {
                    now += escape_;
                }
                escape_.clear();
            }
        }
        write(now);
    }

    // A window made another size, as a terminal does it: the pen in force
    // stays, the cells are kept where they still fit.
    void resize(int columns, int rows) {
        vterm_set_size(vt_.get(), rows, columns);
        columns_ = columns;
        rows_ = rows;
    }

    // What the terminal answered since the last call, as it would send it.
    std::string take_replies() { return std::exchange(*replies_, std::string()); }

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    GridCell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        GridCell g;
        // The right half of a wide character: it shows the left half's
        // attributes, whatever the cell kept from before.
        if (c.chars[0] == static_cast<uint32_t>(-1)) {
            // One character, not a string assigned: GCC 12's -Wrestrict
            // misreads that at -O2.
            g.chars.assign(1, U'\uFFFC');
            g.width = 0;
            return g;
        }
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
            g.chars += static_cast<char32_t>(c.chars[i]);
        g.width = c.width;
        g.fg = colour(c.fg, true);
        g.bg = colour(c.bg, false);
        g.bold = c.attrs.bold;
        g.underline = c.attrs.underline != 0;
        g.italic = c.attrs.italic;
        g.blink = c.attrs.blink;
        g.reverse = c.attrs.reverse;
        g.strike = c.attrs.strike;
        g.font = static_cast<int>(c.attrs.font);
        return g;
    }

    // The cursor, 0-based.
    VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
        return pos;
    }

    // A row's characters as UTF-8, blanks as spaces.
    std::string text(int row) const {
        std::string line;
        for (int col = 0; col < columns_; ++col) {
            GridCell c = cell(row, col);
            if (c.chars.empty()) line += ' ';
            for (char32_t ch : c.chars) append_utf8(line, ch);
        }
        return line;
    }

    // Empty when both show the same screen and cursor; else where they
    // differ first, and both rows there.
    std::string differences(const VtermGrid& other) const {
        std::string found;
        if (rows_ != other.rows_ || columns_ != other.columns_) return "the sizes differ";
        for (int row = 0; row < rows_ && found.empty(); ++row) {
            for (int col = 0; col < columns_; ++col) {
                const GridCell a = cell(row, col), b = other.cell(row, col);
                if (cells_look_alike(a, b)) continue;
                found = "row " + std::to_string(row + 1) + " column " + std::to_string(col + 1) + ": " +
                        describe(a) + " against " + describe(b) + "\n  " + text(row) + "\n  " +
                        other.text(row) + "\n";
                break;
            }
        }
        const VTermPos p = cursor(), q = other.cursor();
        if (p.row != q.row || p.col != q.col)
            found += "cursor at " + std::to_string(p.row + 1) + ";" + std::to_string(p.col + 1) + " against " +
                     std::to_string(q.row + 1) + ";" + std::to_string(q.col + 1) + "\n";
        return found;
    }

private:
    // A byte at a time: libvterm 0.1.4 does not always draw the same text
    // the same when it comes in other pieces, and a terminal must.
    void write(std::string_view bytes) {
        std::string utf8;
        if (charset_ == Charset::Cp437) {
            for (char c : bytes) {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x7F)
                    utf8 += c;
                else
                    append_utf8(utf8, CP437_UNICODE[byte]);
            }
            bytes = utf8;
        }
        for (char c : bytes) vterm_input_write(vt_.get(), &c, 1);
        vterm_screen_flush_damage(screen_);
    }

    static int colour(const VTermColor& c, bool foreground) {
        if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
        if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
        return 0x1000000 | (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue;
    }

    static std::string describe(const GridCell& c) {
        std::string s = "'";
        if (c.chars.empty()) s += "(none)";
        for (char32_t ch : c.chars) append_utf8(s, ch);
        s += "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg);
        if (c.bold) s += " bold";
        if (c.underline) s += " underline";
        if (c.italic) s += " italic";
        if (c.blink) s += " blink";
        if (c.reverse) s += " reverse";
        if (c.strike) s += " strike";
        return s;
    }

    std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
    VTermScreen* screen_ = nullptr;
    int columns_;
    int rows_;
    Charset charset_;
    std::string escape_;  // an escape sequence begun, not yet passed on
    VTermPos saved_{0, 0};
    // Where libvterm's callback appends, the same after a move of the grid.
    std::unique_ptr<std::string> replies_ = std::make_unique<std::string>();
};

}  // namespace zm::test
