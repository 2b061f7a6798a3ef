// The planner's second plan (planner.h): the changed cells grouped by pen.
#include <algorithm>
#include <vector>

#include "planner_parts.h"

namespace zm::wire {

namespace {

// Up to this many pens, cells grouped by pen are tried in every order of the pens.
constexpr std::size_t MOST_PENS_REORDERED = 5;
// A row's blank end with this many cells to blank is erased when cells are grouped by pen.
constexpr int FEWEST_BLANKS_ERASED = 4;
// Cells grouped by pen: a gap of up to this many cells in a pen's run on a
// row is written again, fewer bytes than the move over it (ESC [ n C).
constexpr int MOST_CELLS_BRIDGED = static_cast<int>(ONE_DIGIT_CSI_SIZE) - 1;

}  // namespace

// The changed cells as runs of one pen each, every pen's runs drawn in
// one go (row by row), the pens in the order they first come; empty
// where a cell cannot be so drawn.
std::string Planner::by_pen(std::size_t& end_pen, bool erasing) const {
    std::vector<Run> runs;
    std::vector<std::size_t> pen_order;
    std::vector<Run> erases;  // a row's blank end, erased in a pen of its look
    for (const Row& r : rows_planned_) {
        int tail = columns_;
        if (erasing && may_erase_) {
            const int look = r.cell_look[static_cast<std::size_t>(columns_ - 1)];
            while (tail > r.lowest && want(r.row, tail - 1).known && want(r.row, tail - 1).ch == ' ' &&
                   r.cell_look[static_cast<std::size_t>(tail - 1)] == look && !is_final_cell(r.row, tail - 1))
                --tail;
            int changes = 0;
            for (int col = tail; col < columns_; ++col) changes += changed(r.row, col, -1) ? 1 : 0;
            const bool outside_ok =
                size_known_ || (look >= 0 && looks_[static_cast<std::size_t>(look)] == look_of(from_.outside_pen));
            if (look < 0 || changes < FEWEST_BLANKS_ERASED || !outside_ok ||
                pens_with_look_[static_cast<std::size_t>(look)].empty())
                tail = columns_;
            else
                erases.push_back(Run{r.row, tail, columns_,
                                     static_cast<std::size_t>(pens_with_look_[static_cast<std::size_t>(look)][0])});
        }
        int col = r.first;
        while (col < tail) {
            if (!changed(r.row, col, -1)) {
                ++col;
                continue;
            }
            const Cell& w = want(r.row, col);
            const int own = r.cell_pen[static_cast<std::size_t>(col)];
            if (own < 0 || !writable(static_cast<std::size_t>(own))) return {};
            // A blank goes with the run before it where its look is that run's.
            std::size_t pen = static_cast<std::size_t>(own);
            Run* before = runs.empty() ? nullptr : &runs.back();
            const bool joins = before && before->row == r.row && before->to == col;
            if (w.ch == ' ' && joins && pen_looks_[before->pen] == r.cell_look[static_cast<std::size_t>(col)])
                pen = before->pen;
            if (joins && before->pen == pen) {
                ++before->to;
            } else if (before && before->row == r.row && before->pen == pen && col - before->to <= MOST_CELLS_BRIDGED &&
                       rewritable(r, before->to, col, pen)) {
                before->to = col + 1;  // the cells between written again: shorter than a move
            } else {
                runs.push_back(Run{r.row, col, col + 1, pen});
                if (std::find(pen_order.begin(), pen_order.end(), pen) == pen_order.end()) pen_order.push_back(pen);
            }
            ++col;
        }
    }
    if (runs.empty() && erases.empty()) return {};
    // Which pen's run writes each changed cell: a run may cross cells a
    // pen drawn after it writes again.
    std::vector<int> owner(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(columns_), -1);
    for (const Run& run : runs)
        for (int col = run.from; col < run.to; ++col) owner[cell_at(run.row, col)] = static_cast<int>(run.pen);
    // The pens in the order they come, or in every order where they are few.
    // Each order weighed by its size alone; only the best is made.
    std::vector<std::size_t> order = pen_order, best_order = pen_order;
    long best = -1;
    if (order.size() <= MOST_PENS_REORDERED) std::sort(order.begin(), order.end());
    do {
        std::size_t pen = 0;
        const long size = size_of([&](ByteSink& s) { draw_by_pen(s, erases, runs, owner, order, pen); });
        if (best < 0 || size < best) {
            best = size;
            best_order = order;
        }
    } while (order.size() <= MOST_PENS_REORDERED && std::next_permutation(order.begin(), order.end()));
    std::string bytes;
    ByteSink out(bytes);
    draw_by_pen(out, erases, runs, owner, best_order, end_pen);
    return bytes;
}

// The erases, then each pen's runs in order.
void Planner::draw_by_pen(ByteSink& out, const std::vector<Run>& erases, const std::vector<Run>& runs,
                          const std::vector<int>& owner, const std::vector<std::size_t>& order,
                          std::size_t& end_pen) const {
    std::vector<int> rank(pens_.size(), -1);  // a pen's place in the order
    for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
    Place place = start_place();
    std::size_t pen = 0;
    auto set_pen = [&](std::size_t to) {
        sgr(out, pen, to);
        pen = to;
    };
    for (const Run& erase : erases) {
        if (!(place.exact && place.row == erase.row && place.col == erase.from))
            move(out, place, erase.row, erase.from);
        // The pen in force where its blank is the one wanted there.
        if (!(writable(pen) && pen_looks_[pen] == pen_looks_[erase.pen])) set_pen(erase.pen);
        erase_to_end(out);
        place = Place{erase.row, erase.from, true, false};
    }
    for (std::size_t group : order) {
        bool first = true;
        for (const Run& run : runs) {
            if (run.pen != group) continue;
            if (!(place.exact && place.row == run.row && place.col == run.from)) {
                // To the next run of the row: across the cells between
                // where that is shorter than a move.
                const bool may_cross = !first && place.exact && place.row == run.row && place.col < run.from;
                shortest(out, [&](Choice& way) {
                    way([&](ByteSink& s) { move(s, place, run.row, run.from); });
                    if (may_cross)
                        way([&](ByteSink& s) { return across(s, run.row, place.col, run.from, group, owner, rank); });
                });
            }
            if (first) {
                set_pen(group);
                first = false;
            }
            for (int col = run.from; col < run.to; ++col) character(out, charset_, want(run.row, col).ch);
            place = run.to < columns_ ? Place{run.row, run.to, true, false}
                                      : Place{run.row, columns_ - 1, false, size_known_};
        }
    }
    finish(out, place, pen, end_pen);
}

// The cells from..to-1 of a row written in a pen, on the way from one of
// its runs to the next: a cell a later pen draws takes a blank, a cell that
// stands must show as it is; false where one cannot.
bool Planner::across(ByteSink& out, int row, int from, int to, std::size_t pen, const std::vector<int>& owner,
                     const std::vector<int>& rank) const {
    for (int col = from; col < to; ++col) {
        const int by = owner[cell_at(row, col)];
        if (by >= 0) {
            if (rank[static_cast<std::size_t>(by)] <= rank[pen]) return false;
            continue;
        }
        const Cell& w = want(row, col);
        if (!w.known || is_final_cell(row, col) || changed(row, col, -1) || !shows_in(w, pen)) return false;
    }
    for (int col = from; col < to; ++col) {
        if (owner[cell_at(row, col)] >= 0)
            out.put(' ');
        else
            character(out, charset_, want(row, col).ch);
    }
    return true;
}

// Whether the cells from..to-1 of a row may be written again in a pen.
bool Planner::rewritable(const Row& r, int from, int to, std::size_t pen) const {
    for (int col = from; col < to; ++col) {
        const Cell& w = want(r.row, col);
        if (!w.known || is_final_cell(r.row, col) || !shows_in(w, pen)) return false;
    }
    return true;
}

}  // namespace zm::wire
