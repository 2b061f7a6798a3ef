// The encoder over its three parts: the terminal model reads the door's
// bytes (screen_model.h), the planner finds the bytes from the screen the
// terminal shows to the model's (planner.h), and the sequences write them
// (sequences.h). Here: what waits goes out (settle), and the interface.
#include "terminal/wire_encoder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "planner.h"
#include "screen_model.h"
#include "sequences.h"

namespace zm {

namespace wire {

namespace {

// The terminal takes the cells and cursor of want, and the pen given.
void take_cells_and_cursor(TerminalModel& m, Pen pen, bool pen_known) {  // by value: it may be term's own
    const Pen wanted_pen = m.want.pen;
    const bool wanted_known = m.want.pen_known;
    m.term = m.want;
    m.term.pen = pen;
    m.term.pen_known = pen_known;
    m.want.pen = wanted_pen;
    m.want.pen_known = wanted_known;
}

// The door's clear as it is, in a pen whose blank it leaves.
void send_clear(TerminalModel& m, ByteSink& out) {
    if (!m.term.pen_known || !blanks_look_alike(m.term.pen, m.clear_pen)) {
        sgr_between(out, m.term.pen, m.term.pen_known, m.clear_pen);
        m.term.pen = m.clear_pen;
        m.term.pen_known = true;
    }
    clear_screen(out);
}

// The screen since the door's clear, drawn over what the terminal shows
// or cleared and drawn afresh, whichever is shorter.
void settle_over_clear(TerminalModel& m) {
    // Over the old screen: where the size is not known, only if what
    // lies past the cells modelled is as the clear would leave it.
    Plan over;
    const bool may_draw_over =
        m.size_known || (m.term.outside_blank && blanks_look_alike(m.term.outside_pen, m.clear_pen));
    if (may_draw_over) {
        over = plan(m.display(), m.term, m.want, m.saved);
        // Cleared, every character costs a byte at least, and a row's
        // blanks in another look as many, up to an erase: where the plan
        // over the old screen is no longer, the cleared plan need not be
        // made.
        long fewest_cleared = CLEAR_SCREEN_SIZE;
        for (int row = 0; row < m.rows; ++row) {
            long blanks = 0;
            for (int col = 0; col < m.columns; ++col) {
                const Cell& c = m.cell(m.want, row, col);
                if (!c.known || (c.ch == ' ' && blanks_look_alike(c.pen, m.clear_pen))) continue;
                if (c.ch == ' ')
                    ++blanks;
                else
                    ++fewest_cleared;
            }
            fewest_cleared += std::min(blanks, ERASE_TO_END_SIZE);
        }
        if (static_cast<long>(over.bytes.size()) <= fewest_cleared) {
            *m.out += over.bytes;
            take_cells_and_cursor(m, over.pen, over.pen_known);
            return;
        }
    }
    std::string cleared;
    Screen blank = m.term;
    {
        ByteSink to(cleared);
        Screen kept = m.term;
        send_clear(m, to);
        blank = m.term;
        m.term = std::move(kept);
    }
    for (Cell& c : blank.cells) c = Cell{' ', m.clear_pen, true};
    blank.cursor = Cursor{};
    blank.outside_blank = true;
    blank.outside_pen = m.clear_pen;
    const Plan afresh = plan(m.display(), blank, m.want, m.saved);
    cleared += afresh.bytes;

    if (may_draw_over && over.bytes.size() < cleared.size()) {
        *m.out += over.bytes;
        take_cells_and_cursor(m, over.pen, over.pen_known);
        return;
    }
    *m.out += cleared;
    take_cells_and_cursor(m, afresh.pen, afresh.pen_known);
}

}  // namespace

void settle(TerminalModel& m, bool with_pen) {
    ByteSink out(*m.out);
    if (m.clear_waits) {
        m.clear_waits = false;
        if (m.cursor_after_clear) {
            // Nothing is drawn since the clear: it goes out as it came,
            // from where the door's cursor was.
            const Cursor& at = m.term.cursor;
            const Cursor& was = m.before_clear;
            if (was.known && !(at.known && at.row == was.row && at.col == was.col && at.pending == was.pending)) {
                move_between(out, Place{at.row, at.col, at.known && !at.pending}, was.row, was.col);
                // After the last column: a cell written there, which the clear blanks.
                if (was.pending) out.put(' ');
            }
            send_clear(m, out);
            take_cells_and_cursor(m, m.term.pen, m.term.pen_known);
        } else {
            settle_over_clear(m);
        }
        m.cursor_after_clear = false;
    } else {
        const Plan p = plan(m.display(), m.term, m.want, m.saved);
        out.put(p.bytes);
        take_cells_and_cursor(m, p.pen, p.pen_known);
    }
    if (with_pen && m.want.pen_known && (!m.term.pen_known || m.term.pen != m.want.pen)) {
        sgr_between(out, m.term.pen, m.term.pen_known, m.want.pen);
        m.term.pen = m.want.pen;
        m.term.pen_known = true;
    }
}

void redraw(TerminalModel& m) {
    ByteSink out(*m.out);
    m.term.pen_known = false;  // whatever the terminal did meanwhile
    send_clear(m, out);
    Screen blank = m.term;
    for (Cell& c : blank.cells) c = Cell{' ', m.clear_pen, true};
    blank.cursor = Cursor{};  // terminals differ on where a clear leaves it
    blank.outside_blank = true;
    blank.outside_pen = m.clear_pen;
    // What the door's screen did not reach (a window grown) is the clear's blank.
    for (std::size_t i = 0; i < m.want.cells.size(); ++i)
        if (!m.want.cells[i].known && m.size_known) m.want.cells[i] = blank.cells[i];
    const Plan p = plan(m.display(), blank, m.want, m.saved);
    out.put(p.bytes);
    take_cells_and_cursor(m, p.pen, p.pen_known);
}

}  // namespace wire

// The model and what is known of it; the encoder's half is settle above.
struct WireEncoder::State : wire::TerminalModel {
    using TerminalModel::TerminalModel;
    wire::Cell cells_of_want(int row, int col) const {
        return want.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                          static_cast<std::size_t>(col)];
    }
};

WireEncoder::WireEncoder(Charset charset, ScreenSize size) : state_(std::make_unique<State>(charset, size)) {}
WireEncoder::~WireEncoder() = default;
WireEncoder::WireEncoder(WireEncoder&&) noexcept = default;
WireEncoder& WireEncoder::operator=(WireEncoder&&) noexcept = default;

std::string WireEncoder::encode(std::string_view bytes, bool ansi, bool last) {
    State& s = *state_;
    if (!ansi) {
        // The door's colours of before go out first: its bytes from now on
        // show in them.
        std::string out;
        if (!s.tainted && s.parse == State::Parse::Ground && s.want.pen_known &&
            (!s.term.pen_known || s.term.pen != s.want.pen)) {
            wire::ByteSink to(out);
            wire::sgr_between(to, s.term.pen, s.term.pen_known, s.want.pen);
        }
        s.forget_all();
        s.reset_parse();
        return out + std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    s.out = &out;
    for (char c : bytes) s.step(static_cast<unsigned char>(c));
    if (!s.tainted) {
        // Nothing waits past this call but the pen, which nothing shows
        // until a cell needs it; a sequence cut here goes out as far as it
        // goes, the terminal then as the door's bytes leave it.
        const bool cut = s.parse != State::Parse::Ground;
        wire::settle(s, last || cut);
        if (cut) {
            out += s.seq.substr(s.seq_sent);
            s.seq_sent = s.seq.size();
        }
    }
    s.out = nullptr;
    return out;
}

void WireEncoder::resize(ScreenSize size) {
    const State& s = *state_;
    auto fresh = std::make_unique<State>(s.charset, size);
    if (fresh->size_known == s.size_known && fresh->columns == s.columns && fresh->rows == s.rows) return;
    // The door's screen where it still fits; the terminal's is not known
    // (the fresh model's term), so what is drawn next is drawn whole.
    if (!s.tainted && s.parse == State::Parse::Ground) {
        for (int row = 0; row < std::min(s.rows, fresh->rows); ++row)
            for (int col = 0; col < std::min(s.columns, fresh->columns); ++col)
                fresh->cell(fresh->want, row, col) = s.cells_of_want(row, col);
        const wire::Cursor& at = s.want.cursor;
        if (at.known && at.row < fresh->rows && at.col < fresh->columns) fresh->want.cursor = at;
        if (s.saved.known && s.saved.row < fresh->rows && s.saved.col < fresh->columns) fresh->saved = s.saved;
        fresh->clear_pen = s.clear_pen;
    }
    // How the terminal reads bytes, and a sequence half read, stay.
    fresh->tainted = s.tainted;
    fresh->parse = s.parse;
    fresh->seq = s.seq;
    fresh->seq_sent = s.seq_sent;
    fresh->utf8_length = s.utf8_length;
    // The pen waits to be sent until a cell needs it: it stays too, as it
    // does on the terminal.
    fresh->want.pen = s.want.pen;
    fresh->want.pen_known = s.want.pen_known;
    fresh->term.pen = s.term.pen;
    fresh->term.pen_known = s.term.pen_known;
    state_ = std::move(fresh);
}

std::string WireEncoder::redraw() {
    State& s = *state_;
    if (s.tainted || s.parse != State::Parse::Ground) return {};
    std::string out;
    s.out = &out;
    wire::redraw(s);
    s.out = nullptr;
    return out;
}

void WireEncoder::lose_caller_screen() { state_->term.forget(); }

void WireEncoder::forget() {
    State& s = *state_;
    s.forget_all();
    s.reset_parse();
}

}  // namespace zm
