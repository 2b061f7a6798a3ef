// The wire encoder's model of the caller's terminal: the cells, cursor and
// pen a screen shows, and the reader that takes the door's bytes into it as
// a terminal reads them. What the reader does not follow goes out as it
// came, after what waits (settle, the encoder's part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "terminal/connection.h"
#include "terminal/output_translator.h"

namespace zm::wire {

// Positions where the caller's size is not known: the door's own layout.
constexpr int ASSUMED_COLUMNS = 80;
constexpr int ASSUMED_ROWS = 25;
constexpr int LARGEST_SIDE = 1000;  // a told size beyond this is not believed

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

// What a blank shows of its pen: only the background, unless reversed or
// underlined: then all of it.
inline Pen look_of(const Pen& pen) {
    if (pen.reverse || pen.underline) return pen;
    Pen look;
    look.bg = pen.bg;
    return look;
}
inline bool blanks_look_alike(const Pen& a, const Pen& b) { return look_of(a) == look_of(b); }

struct Cell {
    char32_t ch = ' ';  // code point, or the code page 437 byte
    Pen pen;
    bool known = false;
};

// Whether the terminal shows the same in both cells.
inline bool looks_same(const Cell& a, const Cell& b) {
    if (!a.known || !b.known || a.ch != b.ch) return false;
    return a.ch == ' ' ? blanks_look_alike(a.pen, b.pen) : a.pen == b.pen;
}

struct Cursor {
    int row = 0;
    int col = 0;
    bool known = false;
    bool pending = false;  // written in the last column: the next character wraps
};

// A screen as some bytes leave it.
struct Screen {
    std::vector<Cell> cells;
    Cursor cursor;
    Pen pen;
    bool pen_known = false;
    // Where the size is not told, the screen may go on past the cells
    // modelled: blank there, in outside_pen, while outside_blank holds.
    bool outside_blank = false;
    Pen outside_pen;

    void forget();
};

// The caller's terminal as the encoder knows it: how the bytes carry
// characters, and the size (assumed where not told).
struct Display {
    Charset charset = Charset::Utf8;
    int columns = ASSUMED_COLUMNS;
    int rows = ASSUMED_ROWS;
    bool size_known = false;
};

// The door's bytes read as a terminal reads them: the screen they draw
// (want) beside the one the bytes sent so far draw (term).
struct TerminalModel {
    TerminalModel(Charset set, ScreenSize size);

    Charset charset;
    bool size_known;
    int columns;
    int rows;
    Display display() const { return Display{charset, columns, rows, size_known}; }

    // want: the terminal as the door's own bytes leave it; term: as the
    // bytes sent so far leave it. The two differ only by what waits to be
    // sent: changes of cells and the cursor until a call ends, the pen
    // until a cell or an erase needs it. What want does not know, term
    // does not know either, and the terminal is where the door's bytes put
    // it.
    Screen want, term;
    // The door's ESC [ s, which goes out as it comes (so the terminal holds
    // what the door saved, also where the encoder forgets it): the place
    // it saved. ESC [ u comes back to it by a move of the encoder's own.
    Cursor saved;
    // The door's ESC [ 2J waits to go out: the planner may draw over what
    // the terminal shows instead. Until the door's next move the cursor is
    // where the clear left it, which terminals differ on.
    bool clear_waits = false;
    bool cursor_after_clear = false;
    Cursor before_clear;  // where the door's cursor was when it cleared
    Pen clear_pen;
    // Something was sent that may change how the terminal reads bytes (a
    // mode, a character set): from then on all goes out as it comes.
    bool tainted = false;
    // All the terminal shows is a clear in the pen in force, which is not
    // known, with nothing since but moves: a second such clear changes
    // nothing. keep_blank: the sequence being handled leaves it so.
    bool blank_in_unknown_pen = false;
    bool keep_blank = false;
    bool passed_with_pen = true;  // the last sequence sent as it came went in the door's pen

    enum class Parse { Ground, Esc, Csi, Utf8 };
    Parse parse = Parse::Ground;
    std::string seq;           // the sequence or character being read
    std::size_t seq_sent = 0;  // ... of which this much went out at the end of an earlier call
    std::size_t utf8_length = 0;
    std::string* out = nullptr;

    Cell& cell(Screen& s, int row, int col) {
        return s.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                       static_cast<std::size_t>(col)];
    }

    void forget_all();
    // A sequence half read is dropped.
    void reset_parse();

    // One byte of the door's, read as a terminal reads it.
    void step(unsigned char byte);

private:
    // ---- Sequences that go out as they came ----
    void pass(bool with_pen = true);
    void after_pass();
    void pass_forgetting();
    void pass_tainting();
    void pass_losing_cursor(bool cells_too);

    // ---- What the door's bytes do ----
    void scroll_up(Screen& s);
    void put_char(char32_t ch);
    void control(unsigned char byte);
    void erase(char final, int how);
    void move_to(int row, int col);
    void move_by(char final, int n);
    void sgr(const std::vector<int>& params);
    void save_cursor();
    void restore_cursor();
    void handle_csi();
    void handle_esc(unsigned char byte);
    void handle_utf8();
    template <class Handler>
    void complete(Handler handler);
};

// The terminal brought to what the door's bytes left so far: its cells and
// cursor, and the pen too where with_pen says (the encoder's part, through
// the planner; the reader calls it before what it sends as it came).
void settle(TerminalModel& model, bool with_pen);
// The terminal cleared and given the whole of want (the encoder's part).
void redraw(TerminalModel& model);

}  // namespace zm::wire
