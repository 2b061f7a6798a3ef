// The planner's parts, shared by its two plans: the path through each
// row's cells (planner.cpp) and the cells grouped by pen (pen_groups.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "planner.h"
#include "sequences.h"

namespace zm::wire {

// A row is entered at most this far left of its first change, to write
// the cells between again on the way: further costs more than any move.
constexpr int LONGEST_REWRITE = 8;

// A state of a row's path: the column the cursor is at, the pen in force
// (a slot of the planner's pens), and what an erase left to the row's end
// (0: none, e: the row's look e - 1).
struct PathState {
    int col = 0;
    std::size_t pen = 0;
    std::size_t erased = 0;
};

// How a row's states are packed into the index of its tables: column by
// column from the row's lowest, in each the pens, in each pen the erasures.
struct StatePacking {
    int lowest = 0;
    std::size_t pens = 0;
    std::size_t erasures = 1;

    std::size_t per_column() const { return pens * erasures; }
    std::size_t pack(const PathState& s) const {
        return static_cast<std::size_t>(s.col - lowest) * per_column() + s.pen * erasures + s.erased;
    }
    PathState unpack(std::size_t index) const {
        const std::size_t in_column = index % per_column();
        return PathState{static_cast<int>(index / per_column()) + lowest, in_column / erasures, in_column % erasures};
    }
    std::size_t column_of(std::size_t index) const { return index / per_column(); }  // from lowest
};

// One plan from a screen to another (see planner.h): the pens and looks
// the cells need in slots, the rows to change, and both plans over them.
class Planner {
public:
    Planner(const Display& display, const Screen& from, const Screen& to, const Cursor& saved)
        : charset_(display.charset), columns_(display.columns), rows_(display.rows),
          size_known_(display.size_known), from_(from), to_(to), saved_(saved) {
        may_erase_ = size_known_ || (from.outside_blank && to.outside_blank &&
                                     blanks_look_alike(from.outside_pen, to.outside_pen));
    }

    // Both plans, and the row orders of the path: the shortest.
    Plan run();

private:
    static constexpr long INF = std::numeric_limits<long>::max() / 4;
    enum Action : std::uint8_t { NONE, ENTER, WRITE, JUMP, ERASE };

    struct Back {
        int prev = -1;  // state index in the same row, or the exit's column for ENTER
        Action action = NONE;
    };

    struct Row {
        int row = 0;
        int first = 0;   // first column that must change
        int lowest = 0;  // the row is entered here at the furthest left
        int limit = 0;   // no cell written from here on
        StatePacking packing;
        std::vector<int> cell_pen;   // each cell's pen slot (-1: not known)
        std::vector<int> cell_look;  // ... and its blank's look
        std::vector<long> cost;
        std::vector<Back> back;
        std::vector<int> live;        // each column's states reached, a column's room each
        std::vector<int> live_count;  // ... how many in each column
        std::vector<int> looks;       // look indexes an erase may leave here
        // Exit: the cheapest state at each (column, pen) with nothing left.
        std::vector<long> exit_cost;
        std::vector<int> exit_state;
    };

    std::size_t cell_at(int row, int col) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(col);
    }
    const Cell& want(int row, int col) const { return to_.cells[cell_at(row, col)]; }
    const Cell& had(int row, int col) const { return from_.cells[cell_at(row, col)]; }

    int pen_index(const Pen& pen) {
        for (std::size_t i = from_.pen_known ? 0 : 1; i < pens_.size(); ++i)
            if (pens_[i] == pen) return static_cast<int>(i);
        pens_.push_back(pen);
        return static_cast<int>(pens_.size() - 1);
    }
    int look_index(const Pen& pen) {
        const Pen look = look_of(pen);
        for (std::size_t i = 0; i < looks_.size(); ++i)
            if (looks_[i] == look) return static_cast<int>(i);
        looks_.push_back(look);
        return static_cast<int>(looks_.size() - 1);
    }

    // The last cell written when the cursor must end after the last column.
    bool is_final_cell(int row, int col) const {
        return to_.cursor.known && to_.cursor.pending && row == to_.cursor.row && col == columns_ - 1;
    }

    // Whether the cell must be written, with the row's end erased in a
    // look from some column before it (look -1: not erased).
    bool changed(int row, int col, int look) const {
        const Cell& w = want(row, col);
        if (!w.known || is_final_cell(row, col)) return false;
        if (look < 0) return !looks_same(had(row, col), w);
        return !(w.ch == ' ' && look_of(w.pen) == looks_[static_cast<std::size_t>(look)]);
    }

    // The rows to change, each cell's pen and look slot, the looks an erase may leave.
    void collect();

    // Whether the pen in slot q is one a cell may be written with.
    bool writable(std::size_t q) const { return q > 0 || from_.pen_known; }
    // The SGR from the pen in slot p to the one in q (none to slot 0 where
    // it is not known); its size kept once weighed, where tabled.
    void sgr(ByteSink& out, std::size_t p, std::size_t q) const {
        if (!writable(q)) return;
        auto write = [&](ByteSink& s) { sgr_between(s, pens_[p], p > 0 || from_.pen_known, pens_[q]); };
        if (out.appends() || sgr_sizes_.empty()) return write(out);
        std::uint8_t& size = sgr_sizes_[p * pens_.size() + q];
        if (size == NOT_SIZED) size = static_cast<std::uint8_t>(size_of(write));
        out.add_counted(size);
    }
    long sgr_size(std::size_t p, std::size_t q) const {
        return size_of([&](ByteSink& s) { sgr(s, p, q); });
    }
    void tabulate_sgr() { sgr_sizes_.assign(pens_.size() * pens_.size(), NOT_SIZED); }

    // The pens a cell may be written with, each once.
    template <class F>
    void pens_for(const Cell& w, F f) const {
        for (std::size_t q = 0; q < pens_.size(); ++q)
            if (writable(q) && shows_in(w, q)) f(q);
    }
    // Whether a cell written in pen q shows as w does.
    bool shows_in(const Cell& w, std::size_t q) const {
        return w.ch == ' ' ? blanks_look_alike(w.pen, pens_[q]) : w.pen == pens_[q];
    }

    // Where an exit of the row before leaves the cursor.
    Place exit_place(int row, int col) const {
        if (col >= columns_) return Place{row, columns_ - 1, false, size_known_};
        return Place{row, col, true, false};
    }
    Place start_place() const {
        const Cursor& c = from_.cursor;
        if (!c.known) return Place{};
        return Place{c.row, c.col, !c.pending, c.pending};
    }

    // The shortest move, ESC [ u too where the terminal holds that place.
    void move(ByteSink& out, const Place& from, int row, int col) const {
        if (!(saved_.known && saved_.row == row && saved_.col == col)) return move_between(out, from, row, col);
        shortest(out, [&](Choice& way) {
            way([&](ByteSink& s) { move_between(s, from, row, col); });
            way(restore_cursor);
        });
    }
    long move_size(const Place& from, int row, int col) const {
        return size_of([&](ByteSink& s) { move(s, from, row, col); });
    }

    // ---- The path through each row's cells (planner.cpp) ----

    // The rows in order_, each from the exits of the one before. False
    // where it stopped at MOST_STEPS.
    bool solve();
    void add_live(Row& r, std::size_t s) const;
    int live(const Row& r, int col, std::size_t i) const;
    std::size_t live_count(const Row& r, int col) const;
    void relax(Row& r, std::size_t to, long cost, int prev, Action action);
    void relax_row(Row& r);
    std::string emit();  // the bytes of the cheapest path solved

    // The move to where the door's bytes leave the cursor, and the cell
    // after which it must wait, from an exit.
    void finish(ByteSink& out, const Place& place, std::size_t pen, std::size_t& final_pen) const;
    long finish_size(const Place& place, std::size_t pen) const {
        std::size_t ignored = 0;
        return size_of([&](ByteSink& s) { finish(s, place, pen, ignored); });
    }
    bool rewrite(ByteSink& out, int row, int from, int to, std::size_t pen) const;

    // ---- Cells grouped by pen (pen_groups.cpp) ----

    struct Run {
        int row, from, to;  // columns from..to-1
        std::size_t pen;
    };
    std::string by_pen(std::size_t& end_pen, bool erasing) const;
    void draw_by_pen(ByteSink& out, const std::vector<Run>& erases, const std::vector<Run>& runs,
                     const std::vector<int>& owner, const std::vector<std::size_t>& order,
                     std::size_t& end_pen) const;
    bool across(ByteSink& out, int row, int from, int to, std::size_t pen, const std::vector<int>& owner,
                const std::vector<int>& rank) const;
    bool rewritable(const Row& r, int from, int to, std::size_t pen) const;

    Charset charset_;
    int columns_, rows_;
    bool size_known_;
    const Screen& from_;
    const Screen& to_;
    Cursor saved_;  // the place the terminal's ESC [ u goes back to
    bool may_erase_;
    std::vector<Pen> pens_;
    std::vector<Pen> looks_;
    std::vector<int> pen_looks_;
    std::vector<std::vector<int>> pens_with_look_;   // the writable pens of each look
    static constexpr std::uint8_t NOT_SIZED = 0xFF;  // longer than any SGR here
    mutable std::vector<std::uint8_t> sgr_sizes_;    // each SGR's size, slot by slot, where tabled
    std::size_t steps_ = 0;                          // the path planner's, for MOST_STEPS
    std::vector<Row> rows_planned_;
    std::vector<std::size_t> order_;  // the order the rows are drawn in
    int final_pen_ = -1;
};

}  // namespace zm::wire
