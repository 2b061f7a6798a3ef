#include "door/wire_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "door/cp437.h"

namespace zm {

namespace {

// Positions where the caller's size is not known: the door's own layout.
constexpr int ASSUMED_COLUMNS = 80;
constexpr int ASSUMED_ROWS = 25;
constexpr int LARGEST_SIDE = 1000;        // a told size beyond this is not believed
constexpr std::size_t LONGEST_CSI = 64;   // longer is nothing the door sends
constexpr int LARGEST_PARAMETER = 9999;   // terminals differ beyond this
constexpr int LONGEST_REWRITE = 6;        // cells rewritten to move right, at most
constexpr int MOST_BACKSPACES = 4;

// The attributes of a cell or the pen; fg and bg -1 for the terminal's own.
struct Pen {
    std::int8_t fg = -1;
    std::int8_t bg = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool conceal = false;
    bool operator==(const Pen&) const = default;
};

// A blank shows only its background, unless reversed or underlined: then
// all of it shows.
bool blanks_look_alike(const Pen& a, const Pen& b) {
    if (a.bg != b.bg || a.reverse != b.reverse || a.underline != b.underline) return false;
    if (a.reverse || a.underline) return a == b;
    return true;
}

struct Cell {
    char32_t ch = ' ';  // code point, or the code page 437 byte
    Pen pen;
    bool known = false;
};

struct Cursor {
    int row = 0;
    int col = 0;
    bool known = false;
    bool pending = false;  // written in the last column: the next character wraps
    bool at(const Cursor& other) const {
        return known && other.known && row == other.row && col == other.col && pending == other.pending;
    }
};

// The code points that code page 437 text becomes in UTF-8: the only
// characters whose width the encoder is sure of.
const std::vector<char32_t>& cp437_code_points() {
    static const std::vector<char32_t> points = [] {
        std::vector<char32_t> all;
        for (int c = 0x20; c < 0x7F; ++c) all.push_back(static_cast<char32_t>(c));
        for (int b = 0x7F; b <= 0xFF; ++b) all.push_back(CP437_UNICODE[static_cast<std::size_t>(b)]);
        std::sort(all.begin(), all.end());
        return all;
    }();
    return points;
}

bool is_cp437_code_point(char32_t c) {
    const auto& points = cp437_code_points();
    return std::binary_search(points.begin(), points.end(), c);
}

std::string csi(int n, char final) {
    if (n == 1) return std::string("\x1b[") + final;
    return "\x1b[" + std::to_string(n) + final;
}

// CSI finals that move the cursor or change cells but no mode: the encoder
// forgets the screen and goes on. Any other final may change how the
// terminal reads what follows.
constexpr std::string_view FORGETTABLE_FINALS = "@EFGILMPSTXZ`abcdegn";

}  // namespace

struct WireEncoder::State {
    Charset charset;
    bool size_known;
    int columns;
    int rows;
    std::vector<Cell> cells;

    // want: the terminal as the door's own bytes leave it; term: as the
    // bytes sent so far leave it. Where want is unknown, term is too, and
    // the terminal is where the door's bytes put it.
    Cursor want, term, saved;
    Pen want_pen, term_pen, saved_pen;
    bool want_pen_known = false;
    bool term_pen_known = false;
    bool saved_pen_known = false;
    // Something was sent that may change how the terminal reads bytes (a
    // mode, a character set): from then on all goes out as it comes.
    bool tainted = false;

    enum class Parse { Ground, Esc, Csi, Utf8 };
    Parse parse = Parse::Ground;
    std::string seq;           // the sequence or character being read
    std::size_t seq_sent = 0;  // ... of which this much went out at the end of an earlier call
    std::size_t utf8_length = 0;
    std::string* out = nullptr;
    bool scratch = false;  // out is thrown away: the bytes went out already

    // The model as it was before the call's first ESC[2J, and where its
    // bytes began: when the rest of the call is plain drawing, the screen
    // may cost less drawn over what it showed than cleared and drawn again.
    std::shared_ptr<const State> before_clear;
    std::size_t before_clear_at = 0;
    bool plain_since_clear = false;
    // Where the size is not told, the screen may go on past the cells
    // modelled: blank there since the last ESC[2J, in outside_pen, while
    // outside_blank holds.
    bool outside_blank = false;
    Pen outside_pen;

    State(Charset set, ScreenSize size) : charset(set) {
        size_known = size.columns > 0 && size.rows > 0 && size.columns <= LARGEST_SIDE && size.rows <= LARGEST_SIDE;
        columns = size_known ? size.columns : ASSUMED_COLUMNS;
        rows = size_known ? size.rows : ASSUMED_ROWS;
        cells.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    }

    Cell& cell(int row, int col) {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(col)];
    }
    const Cell& cell(int row, int col) const {
        return cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(col)];
    }

    void forget_cells() {
        for (Cell& c : cells) c.known = false;
        outside_blank = false;
    }
    void forget_cursor() {
        want = term = Cursor{};
        outside_blank = false;
    }
    void forget_pen() { want_pen_known = term_pen_known = false; }
    void forget_all() {
        forget_cells();
        forget_cursor();
        forget_pen();
        saved = Cursor{};
        saved_pen_known = false;
    }

    void emit_char(char32_t ch) {
        if (charset == Charset::Cp437)
            *out += static_cast<char>(ch);
        else
            append_utf8(*out, ch);
    }
    std::size_t char_size(char32_t ch) const {
        if (charset == Charset::Cp437 || ch < 0x80) return 1;
        return ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    }

    // ---- Bringing the terminal to what the door's bytes left ----

    std::string sgr_to(const Pen& to) const {
        std::string reset = "\x1b[0";
        auto add = [](std::string& s, int code) { s += ';' + std::to_string(code); };
        if (to.bold) add(reset, 1);
        if (to.underline) add(reset, 4);
        if (to.blink) add(reset, 5);
        if (to.reverse) add(reset, 7);
        if (to.conceal) add(reset, 8);
        if (to.fg >= 0) add(reset, 30 + to.fg);
        if (to.bg >= 0) add(reset, 40 + to.bg);
        reset += 'm';
        if (!term_pen_known) return reset;
        const Pen& from = term_pen;
        const bool goes_off = (from.bold && !to.bold) || (from.underline && !to.underline) ||
                              (from.blink && !to.blink) || (from.reverse && !to.reverse) ||
                              (from.conceal && !to.conceal) || (from.fg >= 0 && to.fg < 0) ||
                              (from.bg >= 0 && to.bg < 0);
        if (goes_off) return reset;
        std::string codes;
        if (to.bold && !from.bold) add(codes, 1);
        if (to.underline && !from.underline) add(codes, 4);
        if (to.blink && !from.blink) add(codes, 5);
        if (to.reverse && !from.reverse) add(codes, 7);
        if (to.conceal && !from.conceal) add(codes, 8);
        if (to.fg != from.fg) add(codes, 30 + to.fg);
        if (to.bg != from.bg) add(codes, 40 + to.bg);
        std::string changes = "\x1b[" + codes.substr(1) + 'm';
        return changes.size() <= reset.size() ? changes : reset;
    }

    void sync_pen() {
        if (!want_pen_known || (term_pen_known && term_pen == want_pen)) return;
        *out += sgr_to(want_pen);
        term_pen = want_pen;
        term_pen_known = true;
    }
    // Enough for blanks: their foreground does not show.
    void sync_pen_for_blanks() {
        if (want_pen_known && term_pen_known && blanks_look_alike(term_pen, want_pen)) return;
        sync_pen();
    }

    std::string absolute(int row, int col) const {
        if (row == 0 && col == 0) return "\x1b[H";
        if (col == 0) return "\x1b[" + std::to_string(row + 1) + "H";
        return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    }

    // The cells from..to-1 of row written again with the pen in force: they
    // show what they show, and the cursor ends at to. Empty when not known.
    bool rewrite(int row, int from, int to, std::string& bytes) {
        if (to - from > LONGEST_REWRITE || !term_pen_known || to >= columns) return false;
        std::string* kept = out;
        std::string s;
        out = &s;
        bool fits = true;
        for (int col = from; col < to && fits; ++col) {
            const Cell& c = cell(row, col);
            fits = c.known && (c.ch == ' ' ? blanks_look_alike(c.pen, term_pen) : c.pen == term_pen);
            if (fits) emit_char(c.ch);
        }
        out = kept;
        if (fits) bytes = std::move(s);
        return fits;
    }

    // The shortest way along a row, from column from to column to.
    std::string along(int row, int from, int to) {
        if (to == from) return {};
        std::string best;
        auto consider = [&best](std::string s) {
            if (best.empty() || s.size() < best.size()) best = std::move(s);
        };
        if (to == 0) consider("\r");
        if (to < from) {
            if (from - to <= MOST_BACKSPACES) consider(std::string(static_cast<std::size_t>(from - to), '\b'));
            consider(csi(from - to, 'D'));
        } else {
            consider(csi(to - from, 'C'));
            std::string bytes;
            if (rewrite(row, from, to, bytes)) consider(bytes);
        }
        if (to > 0 && from > 0) {
            std::string bytes;
            if (rewrite(row, 0, to, bytes)) consider("\r" + bytes);
            consider("\r" + csi(to, 'C'));
        }
        return best;
    }

    void sync_cursor() {
        if (!want.known || want.at(term)) return;
        const int row = want.row, col = want.col;
        std::string best = absolute(row, col);
        auto consider = [&best](std::string s) {
            if (s.size() < best.size()) best = std::move(s);
        };
        if (term.known && !term.pending) {
            const int down = row - term.row;
            if (down == 0) consider(along(row, term.col, col));
            if (down < 0) consider(csi(-down, 'A') + along(row, term.col, col));
            if (down > 0) {
                consider(csi(down, 'B') + along(row, term.col, col));
                // CR first: a line feed is then the same on every terminal.
                std::string feeds = (term.col == 0 ? "" : "\r") + std::string(static_cast<std::size_t>(down), '\n');
                consider(feeds + along(row, 0, col));
            }
        }
        if (saved.known && saved.row == row && saved.col == col && !saved.pending && term_pen_known &&
            saved_pen_known && term_pen == saved_pen)
            consider("\x1b[u");
        // Cells rewritten on the way show what they showed: their pens stay.
        *out += best;
        term = want;
    }

    void sync_all() {
        sync_cursor();
        sync_pen();
    }

    void pass_seq() {
        *out += seq;
        plain_since_clear = false;
    }

    // Sent as it came; what it may have changed is not known any more.
    void pass_forgetting() {
        sync_all();
        pass_seq();
        forget_all();
    }
    void pass_tainting() {
        sync_all();
        pass_seq();
        forget_all();
        tainted = true;
    }

    // ---- The door's bytes, read as a terminal reads them ----

    void scroll_up() {
        plain_since_clear = false;
        outside_blank = false;
        std::move(cells.begin() + columns, cells.end(), cells.begin());
        for (int col = 0; col < columns; ++col) cell(rows - 1, col).known = false;
    }

    void put_char(char32_t ch) {
        const bool blank = ch == ' ';
        if (!want.known) {
            if (blank)
                sync_pen_for_blanks();
            else
                sync_pen();
            pass_seq();
            forget_cells();
            return;
        }
        // From here on the character is one the model knows: sent as its
        // own bytes (which are the door's).
        if (!want.pending) {
            Cell& c = cell(want.row, want.col);
            const bool last = want.col == columns - 1;
            if (!last && want_pen_known && c.known && c.ch == ch &&
                (blank ? blanks_look_alike(c.pen, want_pen) : c.pen == want_pen)) {
                ++want.col;  // it shows that already
                return;
            }
        }
        sync_cursor();
        if (blank)
            sync_pen_for_blanks();
        else
            sync_pen();
        emit_char(ch);
        int row = want.row, col = want.col;
        if (want.pending) {
            row = want.row + 1;
            col = 0;
            if (row == rows) {
                scroll_up();
                row = rows - 1;
            }
        }
        cell(row, col) = Cell{ch, term_pen, term_pen_known};
        if (col < columns - 1) {
            want = Cursor{row, col + 1, true, false};
        } else if (size_known) {
            want = Cursor{row, col, true, true};
        } else {
            want = Cursor{};  // wrapped, or on a wider screen
            outside_blank = false;
        }
        term = want;
    }

    // Sent as it came from where the door's bytes are; the cursor is lost.
    void pass_losing_cursor(bool cells_too) {
        sync_cursor();
        pass_seq();
        forget_cursor();
        if (cells_too) forget_cells();
    }

    void control(unsigned char byte) {
        switch (byte) {
            case '\a':
                pass_seq();
                return;
            case '\r':
                if (!want.known) return pass_seq();
                if (want.pending) return pass_losing_cursor(false);  // terminals differ here
                want.col = 0;
                return;
            case '\n':
                if (want.known && !want.pending && want.row + 1 < rows) {
                    ++want.row;
                    return;
                }
                // It may scroll: the new line comes blank in the pen's background.
                sync_pen_for_blanks();
                if (!want.known || want.pending || !size_known) return pass_losing_cursor(true);
                sync_cursor();
                pass_seq();
                scroll_up();
                return;
            case '\b':
                if (!want.known) return pass_seq();
                if (want.pending || want.col == 0) return pass_losing_cursor(false);
                --want.col;
                return;
            case '\t':
                return pass_losing_cursor(false);
            case '\0':
            case '\v':
            case '\f':  // some terminals clear the screen on it
                return pass_forgetting();
            default:
                return pass_tainting();
        }
    }

    // Blanks the cells of row from..to-1 with the pen in force, unless they
    // are blank already; false when they were, and nothing need go out.
    bool all_blank(int first, int last) {  // cell indexes, last excluded
        if (!want_pen_known) return false;
        for (int i = first; i < last; ++i) {
            const Cell& c = cells[static_cast<std::size_t>(i)];
            if (!c.known || c.ch != ' ' || !blanks_look_alike(c.pen, want_pen)) return false;
        }
        return true;
    }

    void erase(char final, int how) {
        if (final == 'J' && how == 2) {
            if (!before_clear && !scratch) {
                auto copy = std::make_shared<State>(*this);
                copy->before_clear.reset();
                before_clear = std::move(copy);
                before_clear_at = out->size();
                plain_since_clear = true;
            }
            sync_cursor();  // terminals differ on where it leaves the cursor
            sync_pen_for_blanks();
            *out += "\x1b[2J";
            for (Cell& c : cells) c = Cell{' ', term_pen, term_pen_known};
            forget_cursor();
            outside_blank = term_pen_known;
            outside_pen = term_pen;
            return;
        }
        if (!want.known || want.pending) {
            sync_pen_for_blanks();
            pass_seq();
            forget_cells();
            if (want.pending) forget_cursor();
            return;
        }
        const int here = want.row * columns + want.col;
        int first = 0, last = 0;
        if (final == 'J') {
            first = how == 0 ? here : 0;
            last = how == 0 ? rows * columns : here + 1;
        } else {
            const int line = want.row * columns;
            first = how == 0 ? here : line;
            last = how == 1 ? here + 1 : line + columns;
        }
        if (all_blank(first, last)) return;
        sync_cursor();
        sync_pen_for_blanks();
        *out += "\x1b[";
        if (how != 0) *out += static_cast<char>('0' + how);
        *out += final;
        // On a screen wider than modelled the erase reaches past it.
        if (!term_pen_known || !blanks_look_alike(term_pen, outside_pen)) outside_blank = false;
        for (int i = first; i < last; ++i) cells[static_cast<std::size_t>(i)] = Cell{' ', term_pen, term_pen_known};
    }

    void move_to(int row, int col) {  // 1-based, as the sequence says
        row = std::max(row, 1);
        col = std::max(col, 1);
        if (size_known) {
            row = std::min(row, rows);
            col = std::min(col, columns);
        } else if (row > rows || col > columns) {
            return pass_losing_cursor(false);
        }
        want = Cursor{row - 1, col - 1, true, false};
    }

    void move_by(char final, int n) {
        n = std::max(n, 1);
        if (!want.known) return pass_seq();
        if (want.pending) return pass_losing_cursor(false);
        switch (final) {
            case 'A':
                want.row = std::max(0, want.row - n);
                return;
            case 'D':
                want.col = std::max(0, want.col - n);
                return;
            case 'B':
                if (!size_known && want.row + n >= rows) return pass_losing_cursor(false);
                want.row = std::min(rows - 1, want.row + n);
                return;
            default:
                if (!size_known && want.col + n >= columns) return pass_losing_cursor(false);
                want.col = std::min(columns - 1, want.col + n);
                return;
        }
    }

    void sgr(const std::vector<int>& params) {
        Pen pen = want_pen;
        bool known = want_pen_known;
        for (int p : params) {
            if (p < 0) p = 0;
            if (p == 0) {
                pen = Pen{};
                known = true;
            } else if (p == 1) {
                pen.bold = true;
            } else if (p == 4) {
                pen.underline = true;
            } else if (p == 5) {
                pen.blink = true;
            } else if (p == 7) {
                pen.reverse = true;
            } else if (p == 8) {
                pen.conceal = true;
            } else if (p >= 30 && p <= 37) {
                pen.fg = static_cast<std::int8_t>(p - 30);
            } else if (p >= 40 && p <= 47) {
                pen.bg = static_cast<std::int8_t>(p - 40);
            } else {
                sync_pen();
                pass_seq();
                forget_pen();
                return;
            }
        }
        if (!known) return pass_seq();  // on a pen not known: as it came
        want_pen = pen;
        want_pen_known = true;
    }

    void save_cursor() {
        const bool plain = want.known && !want.pending;
        if (plain && saved.known && saved.row == want.row && saved.col == want.col && want_pen_known &&
            saved_pen_known && saved_pen == want_pen)
            return;  // the terminal holds this already
        sync_all();
        pass_seq();
        saved = plain ? want : Cursor{};
        saved_pen = want_pen;
        saved_pen_known = want_pen_known;
    }

    void restore_cursor() {
        // Some terminals take the pen back too: it is known when the same.
        const bool pen_stays = want_pen_known && saved_pen_known && want_pen == saved_pen;
        if (saved.known && pen_stays) {
            want = saved;
            return;
        }
        sync_pen();
        pass_seq();
        want = term = saved;
        if (!pen_stays) forget_pen();
    }

    void handle_csi() {
        const char final = seq.back();
        const std::string_view body = std::string_view(seq).substr(2, seq.size() - 3);
        std::vector<int> params;
        bool too_big = false;
        if (!body.empty()) {
            params.push_back(-1);
            for (char c : body) {
                if (c == ';') {
                    params.push_back(-1);
                } else if (c >= '0' && c <= '9') {
                    int& p = params.back();
                    p = (p < 0 ? 0 : p) * 10 + (c - '0');
                    if (p > LARGEST_PARAMETER) {
                        too_big = true;
                        p = LARGEST_PARAMETER;
                    }
                } else {
                    return pass_tainting();  // private or intermediate bytes
                }
            }
        }
        auto param = [&params](std::size_t i) { return i < params.size() ? params[i] : -1; };
        const bool modelled = std::string_view("HfABCDJKmsu").find(final) != std::string_view::npos;
        if (!modelled) {
            if (FORGETTABLE_FINALS.find(final) != std::string_view::npos) return pass_forgetting();
            return pass_tainting();
        }
        if (final == 's' || final == 'u') {
            if (!body.empty()) return pass_tainting();
            return final == 's' ? save_cursor() : restore_cursor();
        }
        if (too_big) return pass_forgetting();
        switch (final) {
            case 'H':
            case 'f':
                if (params.size() > 2) return pass_forgetting();
                return move_to(param(0), param(1));
            case 'A':
            case 'B':
            case 'C':
            case 'D':
                if (params.size() > 1) return pass_forgetting();
                return move_by(final, param(0));
            case 'J':
            case 'K': {
                const int how = std::max(param(0), 0);
                if (params.size() > 1 || how > 2) return pass_forgetting();
                return erase(final, how);
            }
            default:
                if (params.empty()) params.push_back(0);
                return sgr(params);
        }
    }

    void handle_esc(unsigned char byte) {
        if (std::string_view("78DMEc").find(static_cast<char>(byte)) != std::string_view::npos)
            return pass_forgetting();
        pass_tainting();
    }

    void handle_utf8() {
        const auto* b = reinterpret_cast<const unsigned char*>(seq.data());
        char32_t cp = 0;
        if (utf8_length == 2) cp = ((b[0] & 0x1Fu) << 6) | (b[1] & 0x3Fu);
        if (utf8_length == 3) cp = ((b[0] & 0x0Fu) << 12) | ((b[1] & 0x3Fu) << 6) | (b[2] & 0x3Fu);
        if (utf8_length == 4)
            cp = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
        const bool overlong = (utf8_length == 3 && cp < 0x800) || (utf8_length == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0xA0) return pass_tainting();
        if (is_cp437_code_point(cp)) return put_char(cp);
        // Its width is not known (wide, combining, or not in the font).
        pass_forgetting();
    }

    // The screen of target drawn over this model's (which went out), from
    // the top, each cell its own character and pen, a row's blank end
    // erased, then the cursor and pen of target.
    void draw(const State& target) {
        for (int row = 0; row < rows; ++row) {
            const Pen& tail_pen = target.cell(row, columns - 1).pen;
            int end = columns;  // the row's blank end starts here
            // An erase reaches past the cells modelled on a wider screen.
            const bool erase_tail = size_known || blanks_look_alike(tail_pen, outside_pen);
            while (erase_tail && end > 0 && target.cell(row, end - 1).ch == ' ' &&
                   blanks_look_alike(target.cell(row, end - 1).pen, tail_pen))
                --end;
            for (int col = 0; col < end; ++col) {
                const Cell& c = target.cell(row, col);
                want = Cursor{row, col, true, false};
                want_pen = c.pen;
                want_pen_known = true;
                put_char(c.ch);
            }
            if (end < columns) {
                want = Cursor{row, end, true, false};
                want_pen = tail_pen;
                want_pen_known = true;
                erase('K', 0);
            }
        }
        want = target.want;
        want_pen = target.want_pen;
        want_pen_known = true;
        sync_all();
    }

    // At the end of a call: the bytes since its first ESC[2J replaced by
    // the screen drawn over what it showed before, where that is shorter.
    void try_without_clear(std::string& sent) {
        const std::shared_ptr<const State> before = std::move(before_clear);
        before_clear.reset();
        if (!before || !plain_since_clear || tainted || parse != Parse::Ground) return;
        // A screen of a size not told may go on past the cells modelled:
        // there it must stay as the clear would leave it.
        if (!size_known && !(before->outside_blank && outside_blank &&
                             blanks_look_alike(before->outside_pen, outside_pen)))
            return;
        if (!want.known || want.pending || !want_pen_known || !term_pen_known) return;
        for (const Cell& c : cells)
            if (!c.known) return;
        State other = *before;
        std::string bytes;
        other.out = &bytes;
        other.draw(*this);
        if (bytes.size() >= sent.size() - before_clear_at) return;
        sent.resize(before_clear_at);
        sent += bytes;
        other.out = out;
        other.parse = Parse::Ground;
        other.seq.clear();
        other.seq_sent = 0;
        *this = std::move(other);
    }

    // A sequence or character is whole: what it does, and out it goes.
    template <class Handler>
    void complete(Handler handler) {
        if (seq_sent == 0) {
            handler();
        } else {
            // Its start went out already, the terminal then as the door's
            // bytes left it: the rest goes out as it came.
            std::string* real = out;
            std::string thrown;
            out = &thrown;
            scratch = true;
            handler();
            sync_all();
            scratch = false;
            out = real;
            *out += seq.substr(seq_sent);
        }
        seq.clear();
        seq_sent = 0;
        parse = Parse::Ground;
    }

    void step(unsigned char byte) {
        if (tainted) {
            *out += static_cast<char>(byte);
            return;
        }
        switch (parse) {
            case Parse::Ground:
                seq.assign(1, static_cast<char>(byte));
                if (byte == 0x1B) {
                    parse = Parse::Esc;
                } else if (byte < 0x20) {
                    complete([&] { control(byte); });
                } else if (charset == Charset::Cp437 || byte < 0x7F) {
                    complete([&] { put_char(byte); });
                } else if (byte >= 0xC2 && byte <= 0xF4) {
                    parse = Parse::Utf8;
                    utf8_length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
                } else {
                    complete([&] { pass_tainting(); });
                }
                return;
            case Parse::Utf8:
                if ((byte & 0xC0) != 0x80) {
                    complete([&] { pass_tainting(); });
                    step(byte);
                    return;
                }
                seq += static_cast<char>(byte);
                if (seq.size() == utf8_length) complete([&] { handle_utf8(); });
                return;
            case Parse::Esc:
                seq += static_cast<char>(byte);
                if (byte == '[')
                    parse = Parse::Csi;
                else
                    complete([&] { handle_esc(byte); });
                return;
            case Parse::Csi:
                seq += static_cast<char>(byte);
                if (byte >= 0x40 && byte <= 0x7E)
                    complete([&] { handle_csi(); });
                else if (byte < 0x20 || byte > 0x7E || seq.size() > LONGEST_CSI)
                    complete([&] { pass_tainting(); });
                return;
        }
    }
};

WireEncoder::WireEncoder(Charset charset, ScreenSize size) : state_(std::make_unique<State>(charset, size)) {}
WireEncoder::~WireEncoder() = default;
WireEncoder::WireEncoder(WireEncoder&&) noexcept = default;
WireEncoder& WireEncoder::operator=(WireEncoder&&) noexcept = default;

std::string WireEncoder::encode(std::string_view bytes, bool ansi) {
    State& s = *state_;
    std::string out;
    out.reserve(bytes.size());
    s.out = &out;
    for (char c : bytes) s.step(static_cast<unsigned char>(c));
    if (!s.tainted) {
        // Nothing waits past this call: the terminal is left as the door's
        // bytes leave it, a sequence cut here sent as far as it goes.
        s.sync_all();
        if (ansi) s.try_without_clear(out);
        if (s.parse != State::Parse::Ground) {
            out += s.seq.substr(s.seq_sent);
            s.seq_sent = s.seq.size();
        }
    }
    s.before_clear.reset();
    s.out = nullptr;
    if (!ansi) {
        s.forget_all();
        return std::string(bytes);
    }
    return out;
}

void WireEncoder::resize(ScreenSize size) {
    const State& s = *state_;
    auto fresh = std::make_unique<State>(s.charset, size);
    if (fresh->size_known == s.size_known && fresh->columns == s.columns && fresh->rows == s.rows) return;
    // How the terminal reads bytes, and a sequence half read, stay.
    fresh->tainted = s.tainted;
    fresh->parse = s.parse;
    fresh->seq = s.seq;
    fresh->seq_sent = s.seq_sent;
    fresh->utf8_length = s.utf8_length;
    state_ = std::move(fresh);
}

void WireEncoder::forget() {
    State& s = *state_;
    s.forget_all();
    s.parse = State::Parse::Ground;
    s.seq.clear();
    s.seq_sent = 0;
}

}  // namespace zm
