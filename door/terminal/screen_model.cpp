#include "screen_model.h"

#include <algorithm>
#include <string_view>

#include "terminal/cp437.h"

namespace zm::wire {

namespace {

constexpr std::size_t LONGEST_CSI = 64;  // longer is nothing the door sends
constexpr int LARGEST_PARAMETER = 9999;  // terminals differ beyond this

// CSI finals that move the cursor or change cells but no mode: the encoder
// forgets the screen and goes on. Any other final may change how the
// terminal reads what follows.
constexpr std::string_view FORGETTABLE_FINALS = "@EFGILMPSTXZ`abcdegn";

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

}  // namespace

void Screen::forget() {
    for (Cell& c : cells) c.known = false;
    cursor = Cursor{};
    pen_known = false;
    outside_blank = false;
}

TerminalModel::TerminalModel(Charset set, ScreenSize size) : charset(set) {
    size_known = size.columns > 0 && size.rows > 0 && size.columns <= LARGEST_SIDE && size.rows <= LARGEST_SIDE;
    columns = size_known ? size.columns : ASSUMED_COLUMNS;
    rows = size_known ? size.rows : ASSUMED_ROWS;
    want.cells.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
    term.cells = want.cells;
}

void TerminalModel::forget_all() {
    want.forget();
    term.forget();
    saved = Cursor{};
    clear_waits = cursor_after_clear = false;
    blank_in_unknown_pen = false;
}

void TerminalModel::reset_parse() {
    parse = Parse::Ground;
    seq.clear();
    seq_sent = 0;
}

// ---- Sequences that go out as they came ----

// The terminal brought to the door's state, then the sequence itself;
// after it, what it did is applied to both models by the caller.
void TerminalModel::pass(bool with_pen) {
    settle(*this, with_pen);
    *out += seq;
    passed_with_pen = with_pen;
}
void TerminalModel::after_pass() {
    // A pen not sent stays the terminal's.
    const Pen pen = term.pen;
    const bool pen_known = term.pen_known;
    term = want;
    if (!passed_with_pen) {
        term.pen = pen;
        term.pen_known = pen_known;
    }
}

// Sent as it came; what it may have changed is not known any more.
void TerminalModel::pass_forgetting() {
    pass();
    forget_all();
}
void TerminalModel::pass_tainting() {
    pass();
    forget_all();
    tainted = true;
}
// Sent as it came; the cursor is lost (and the cells, with cells_too).
void TerminalModel::pass_losing_cursor(bool cells_too) {
    pass(cells_too);  // a scroll's new line comes in the pen's background
    want.cursor = Cursor{};
    if (cells_too) {
        for (Cell& c : want.cells) c.known = false;
        want.outside_blank = false;
    }
    after_pass();
}

// ---- The door's bytes, read as a terminal reads them ----

void TerminalModel::scroll_up(Screen& s) {
    s.outside_blank = false;
    std::move(s.cells.begin() + columns, s.cells.end(), s.cells.begin());
    for (int col = 0; col < columns; ++col) cell(s, rows - 1, col).known = false;
}

void TerminalModel::put_char(char32_t ch) {
    Cursor& at = want.cursor;
    if (!at.known) {
        // Somewhere not known: so is what it covers.
        pass();
        for (Cell& c : want.cells) c.known = false;
        want.outside_blank = false;
        return after_pass();
    }
    int row = at.row, col = at.col;
    if (at.pending) {
        row += 1;
        col = 0;
    }
    const bool scrolls = row == rows;
    const bool wraps_unknown = !size_known && col == columns - 1;
    if (scrolls || wraps_unknown || !want.pen_known) {
        pass();
        if (scrolls) {
            scroll_up(want);
            row = rows - 1;
        }
        cell(want, row, col) = Cell{ch, want.pen, want.pen_known};
        if (wraps_unknown)
            at = Cursor{};  // wrapped, or on a wider screen
        else
            at = col < columns - 1 ? Cursor{row, col + 1, true, false} : Cursor{row, col, true, true};
        return after_pass();
    }
    cell(want, row, col) = Cell{ch, want.pen, true};
    at = col < columns - 1 ? Cursor{row, col + 1, true, false} : Cursor{row, col, true, true};
}

void TerminalModel::control(unsigned char byte) {
    Cursor& at = want.cursor;
    switch (byte) {
        case '\a':
            *out += '\a';  // nothing to draw: out at once
            return;
        case '\r':
            if (!at.known) {
                pass(false);
                return after_pass();
            }
            if (at.pending) return pass_losing_cursor(false);  // terminals differ here
            at.col = 0;
            return;
        case '\n':
            if (at.known && !at.pending && at.row + 1 < rows) {
                ++at.row;
                return;
            }
            // It may scroll: the new line comes blank in the pen's background.
            if (!at.known || at.pending || !size_known) return pass_losing_cursor(true);
            pass();
            scroll_up(want);
            return after_pass();
        case '\b':
            if (!at.known) {
                pass(false);
                return after_pass();
            }
            if (at.pending || at.col == 0) return pass_losing_cursor(false);
            --at.col;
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

void TerminalModel::erase(char final, int how) {
    Cursor& at = want.cursor;
    if (final == 'J' && how == 2) {
        if (!want.pen_known) {
            keep_blank = true;
            // At the top left corner a clear leaves the cursor there on
            // every terminal, and the cells as they are.
            if (blank_in_unknown_pen && at.known && !at.pending && at.row == 0 && at.col == 0) return;
            pass();
            want.forget();
            after_pass();
            blank_in_unknown_pen = true;
            return;
        }
        for (Cell& c : want.cells) c = Cell{' ', want.pen, true};
        want.outside_blank = true;
        want.outside_pen = want.pen;
        if (!cursor_after_clear) before_clear = at;
        at = Cursor{};
        clear_waits = cursor_after_clear = true;
        clear_pen = want.pen;
        return;
    }
    if (!at.known || at.pending) {
        pass();
        for (Cell& c : want.cells) c.known = false;
        want.outside_blank = false;
        if (at.pending) at = Cursor{};
        return after_pass();
    }
    const int here = at.row * columns + at.col;
    int first = 0, last = 0;
    if (final == 'J') {
        first = how == 0 ? here : 0;
        last = how == 0 ? rows * columns : here + 1;
    } else {
        const int line = at.row * columns;
        first = how == 0 ? here : line;
        last = how == 1 ? here + 1 : line + columns;
    }
    // On a screen wider than modelled the erase reaches past it: it
    // waits only where it leaves what is there.
    const bool outside_stays =
        size_known || (want.outside_blank && want.pen_known && blanks_look_alike(want.outside_pen, want.pen));
    const bool waits = want.pen_known && outside_stays;
    if (!waits) pass();
    for (int i = first; i < last; ++i)
        want.cells[static_cast<std::size_t>(i)] = Cell{' ', want.pen, want.pen_known};
    if (!outside_stays) want.outside_blank = false;
    if (!waits) after_pass();
}

void TerminalModel::move_to(int row, int col) {  // 1-based, as the sequence says
    row = std::max(row, 1);
    col = std::max(col, 1);
    if (size_known) {
        row = std::min(row, rows);
        col = std::min(col, columns);
    } else if (row > rows || col > columns) {
        return pass_losing_cursor(false);
    }
    want.cursor = Cursor{row - 1, col - 1, true, false};
    cursor_after_clear = false;
}

void TerminalModel::move_by(char final, int n) {
    n = std::max(n, 1);
    Cursor& at = want.cursor;
    if (!at.known) {
        pass(false);
        return after_pass();
    }
    if (at.pending) return pass_losing_cursor(false);
    switch (final) {
        case 'A':
            at.row = std::max(0, at.row - n);
            return;
        case 'D':
            at.col = std::max(0, at.col - n);
            return;
        case 'B':
            if (!size_known && at.row + n >= rows) return pass_losing_cursor(false);
            at.row = std::min(rows - 1, at.row + n);
            return;
        default:
            if (!size_known && at.col + n >= columns) return pass_losing_cursor(false);
            at.col = std::min(columns - 1, at.col + n);
            return;
    }
}

void TerminalModel::sgr(const std::vector<int>& params) {
    Pen pen = want.pen;
    bool known = want.pen_known;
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
            pass();
            want.pen_known = false;
            return after_pass();
        }
    }
    if (!known) {  // on a pen not known: as it came
        pass();
        return after_pass();
    }
    want.pen = pen;
    want.pen_known = true;
}

void TerminalModel::save_cursor() {
    const Cursor& at = want.cursor;
    if (at.known && !at.pending && saved.known && saved.row == at.row && saved.col == at.col)
        return;  // the terminal holds this already
    pass(false);
    saved = at.known && !at.pending ? at : Cursor{};  // terminals differ on a pending wrap
    after_pass();
}

// Only the place comes back, as on ANSI.SYS and the terminals after it.
void TerminalModel::restore_cursor() {
    if (saved.known) {
        want.cursor = saved;
        cursor_after_clear = false;
        return;
    }
    pass(false);
    want.cursor = Cursor{};
    after_pass();
}

void TerminalModel::handle_csi() {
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
    // A move changes no cell.
    keep_blank = std::string_view("HfABCD").find(final) != std::string_view::npos;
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

void TerminalModel::handle_esc(unsigned char byte) {
    if (std::string_view("78DMEc").find(static_cast<char>(byte)) != std::string_view::npos)
        return pass_forgetting();
    pass_tainting();
}

void TerminalModel::handle_utf8() {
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

// A sequence or character is whole: what it does, and out it goes.
template <class Handler>
void TerminalModel::complete(Handler handler) {
    if (seq_sent == 0) {
        handler();
    } else {
        // Its start went out already, with the terminal as the door's
        // bytes left it: the rest goes out as it came, and it did to
        // the terminal what it does to the model.
        std::string* real = out;
        std::string thrown;
        out = &thrown;
        handler();
        out = real;
        if (!tainted) {
            const bool was_clear = clear_waits;
            clear_waits = cursor_after_clear = false;
            if (was_clear) want.cursor = Cursor{};
            term = want;
        }
        *out += seq.substr(seq_sent);
    }
    if (!keep_blank) blank_in_unknown_pen = false;
    keep_blank = false;
    seq.clear();
    seq_sent = 0;
    parse = Parse::Ground;
}

void TerminalModel::step(unsigned char byte) {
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

}  // namespace zm::wire
