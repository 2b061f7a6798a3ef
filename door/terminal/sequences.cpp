/*
 * Builds the cursor moves, erases and pen changes that the planner weighs and sends, writing each
 * to whatever sink it is given. Where several ways lead to the same end, they are offered to
 * shortest, which runs the offer once to weigh and, for an appending sink, once more to write. The
 * ways must therefore come in the same order with the same bytes on both runs. move_between builds
 * on cursor_to, csi and along; sgr_between deals with the pen alone.
 */
#include "sequences.h"

#include "terminal/cp437.h"

namespace zm::wire {

void ByteSink::append_number(int n) {
    // The size grows by what the string grew, which must equal the digits put_number counts when
    // there is no string.
    const std::size_t before = out_->size();
    *out_ += std::to_string(n);
    size_ += static_cast<long>(out_->size() - before);
}

void ByteSink::append_utf8(char32_t code_point) {
    const std::size_t before = out_->size();
    zm::append_utf8(*out_, code_point);
    size_ += static_cast<long>(out_->size() - before);
}

// Terminals read a count of 0 as 1, so a move needs n of at least 1.
void csi(ByteSink& out, int n, char final) {
    out.put("\x1b[");
    if (n != 1) out.put_number(n);
    out.put(final);
}

void cursor_to(ByteSink& out, int row, int col) {
    out.put("\x1b[");
    // A column needs the row before it: (0, 4) gives ESC [ 1 ; 5 H, (4, 0) gives ESC [ 5 H and (0,
    // 0) just ESC [ H.
    if (row > 0 || col > 0) out.put_number(row + 1);
    if (col > 0) {
        out.put(';');
        out.put_number(col + 1);
    }
    out.put('H');
}

void along(ByteSink& out, int from, int to) {
    if (to == from) return;
    shortest(out, [&](Choice& way) {
        if (to == 0) way([](ByteSink& s) { s.put('\r'); });
        if (to < from) {
            if (from - to <= MOST_BACKSPACES) way([&](ByteSink& s) { s.put_repeated(from - to, '\b'); });
            way([&](ByteSink& s) { csi(s, from - to, 'D'); });
        } else {
            way([&](ByteSink& s) { csi(s, to - from, 'C'); });
        }
        // Pays far from the left margin: from 70 to 1 this is 4 bytes, against 5 for ESC [ 69 D.
        if (to > 0 && from > 0)
            way([&](ByteSink& s) {
                s.put('\r');
                csi(s, to, 'C');
            });
    });
}

void move_between(ByteSink& out, const Place& from, int row, int col) {
    shortest(out, [&](Choice& way) {
        way([&](ByteSink& s) { cursor_to(s, row, col); });
        // From an inexact place a relative move would land anywhere, so the absolute one stands
        // alone.
        if (!from.exact) return;
        const int down = row - from.row;
        if (down == 0) way([&](ByteSink& s) { along(s, from.col, col); });
        if (down < 0)
            way([&](ByteSink& s) {
                csi(s, -down, 'A');
                along(s, from.col, col);
            });
        if (down > 0) {
            way([&](ByteSink& s) {
                csi(s, down, 'B');
                along(s, from.col, col);
            });
            // CR first: a line feed is then the same on every terminal.
            if (down <= MOST_LINE_FEEDS)
                way([&](ByteSink& s) {
                    // From (3, 10) to (5, 0) this is CR LF LF, 3 bytes against 4 for ESC [ 6 H.
                    if (from.col != 0) s.put('\r');
                    s.put_repeated(down, '\n');
                    along(s, 0, col);
                });
        }
    });
}

namespace {

// The attributes an SGR turns on, in the order they are sent, and their
// codes; a colour is its base and the colour's number.
struct Attribute {
    bool Pen::*on;
    int code;
};
constexpr Attribute ATTRIBUTES[] = {
    {&Pen::bold, 1}, {&Pen::underline, 4}, {&Pen::blink, 5}, {&Pen::reverse, 7}, {&Pen::conceal, 8},
};
constexpr int FOREGROUND = 30;
constexpr int BACKGROUND = 40;

}  // namespace

void sgr_between(ByteSink& out, const Pen& from, bool from_known, const Pen& to) {
    if (from_known && from == to) return;
    // A reset and all of to, or (where nothing goes off) only what differs.
    auto reset = [&](ByteSink& s) {
        s.put("\x1b[0");
        auto code = [&s](int c) {
            s.put(';');
            s.put_number(c);
        };
        for (const Attribute& a : ATTRIBUTES)
            if (to.*a.on) code(a.code);
        if (to.fg >= 0) code(FOREGROUND + to.fg);
        if (to.bg >= 0) code(BACKGROUND + to.bg);
        s.put('m');
    };
    if (!from_known) return reset(out);
    // The codes sent here can turn things on or change a colour, not take one away, so anything
    // that goes off needs the reset: bold on red to plain red is ESC [ 0 ; 31 m.
    bool goes_off = (from.fg >= 0 && to.fg < 0) || (from.bg >= 0 && to.bg < 0);
    for (const Attribute& a : ATTRIBUTES) goes_off = goes_off || (from.*a.on && !(to.*a.on));
    if (goes_off) return reset(out);
    // At least one code follows, as equal pens have returned above; an empty ESC [ m would be a
    // reset.
    auto changes = [&](ByteSink& s) {
        s.put("\x1b[");
        bool first = true;
        auto code = [&](int c) {
            if (!first) s.put(';');
            first = false;
            s.put_number(c);
        };
        for (const Attribute& a : ATTRIBUTES)
            if (to.*a.on && !(from.*a.on)) code(a.code);
        if (to.fg != from.fg) code(FOREGROUND + to.fg);
        if (to.bg != from.bg) code(BACKGROUND + to.bg);
        s.put('m');
    };
    shortest(out, [&](Choice& way) {
        way(changes);
        way(reset);
    });
}

void erase_to_end(ByteSink& out) { out.put(ERASE_TO_END); }
void clear_screen(ByteSink& out) { out.put(CLEAR_SCREEN); }
void restore_cursor(ByteSink& out) { out.put(RESTORE_CURSOR); }

}  // namespace zm::wire
