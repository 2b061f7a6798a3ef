#include "planner.h"

#include <algorithm>
#include <vector>

#include "planner_parts.h"

namespace zm::wire {

namespace {

// Up to this many rows to change, the row the cursor ends on is tried last;
constexpr std::size_t MOST_ROWS_MOVED = 12;
// ... and up to this many others, these in every order.
constexpr std::size_t MOST_ROWS_REORDERED = 4;
// A screen file in hundreds of colours makes the planner's states (pens by
// erased looks, each column of each row) too many for a door that serves
// hundreds of callers: beyond this, cells grouped by pen only.
constexpr std::size_t MOST_STATES = std::size_t{1} << 19;
// The planner's steps for one flush, all orders tried together: orders
// stop there (a plan already found stands), a first one stopped there
// leaves cells grouped by pen.
constexpr std::size_t MOST_STEPS = 1'000'000;

}  // namespace

Plan Planner::run() {
    collect();
    std::string out;
    int out_pen = -1;
    bool planned = false;  // out holds a plan
    std::size_t states = 0;
    for (const Row& r : rows_planned_) states += r.packing.per_column() * static_cast<std::size_t>(columns_ + 1);
    if (states <= MOST_STATES) {
        tabulate_sgr();
        if (solve()) {
            out = emit();
            out_pen = final_pen_;
            planned = true;
        }
    }
    auto consider = [&] {
        if (!solve()) return;
        std::string other = emit();
        if (other.size() < out.size()) {
            out = std::move(other);
            out_pen = final_pen_;
        }
    };
    if (!planned) {
        // Cells grouped by pen below.
    } else if (order_.size() > 1 && order_.size() <= MOST_ROWS_MOVED) {
        // The row the cursor ends on drawn last, where the cursor then
        // need not come back to it; and with few rows (a pull, a
        // message) the others in every order too, for the pens and moves
        // between them.
        const Cursor& end = to_.cursor;
        const auto last_row = std::find_if(order_.begin(), order_.end(),
                                           [&](std::size_t k) { return rows_planned_[k].row == end.row; });
        const bool ends_on_one = end.known && last_row != order_.end();
        if (ends_on_one && last_row + 1 != order_.end()) {
            std::rotate(last_row, last_row + 1, order_.end());
            consider();
        }
        const auto others_end = ends_on_one ? order_.end() - 1 : order_.end();
        if (others_end - order_.begin() <= static_cast<std::ptrdiff_t>(MOST_ROWS_REORDERED)) {
            std::sort(order_.begin(), others_end);
            while (steps_ <= MOST_STEPS && std::next_permutation(order_.begin(), others_end)) consider();
        }
    }
    // Cells grouped by pen instead, each group in one go: columns of
    // figures in their own colours cost moves, not SGRs, that way.
    for (bool erasing : {false, true}) {
        std::size_t grouped_pen = 0;
        std::string grouped = by_pen(grouped_pen, erasing);
        if (!grouped.empty() && (!planned || grouped.size() < out.size())) {
            out = std::move(grouped);
            out_pen = static_cast<int>(grouped_pen);
            planned = true;
        }
    }
    Plan plan{std::move(out), from_.pen, from_.pen_known};
    if (out_pen >= 0) {
        plan.pen = pens_[static_cast<std::size_t>(out_pen)];
        plan.pen_known = out_pen > 0 || from_.pen_known;
    }
    return plan;
}

void Planner::collect() {
    pens_.push_back(from_.pen);  // slot 0: the pen in force, known or not
    for (int row = 0; row < rows_; ++row) {
        int first = -1;
        for (int col = 0; col < columns_ && first < 0; ++col)
            if (changed(row, col, -1)) first = col;
        if (first < 0) continue;
        Row r;
        r.row = row;
        r.first = first;
        r.cell_pen.assign(static_cast<std::size_t>(columns_), -1);
        r.cell_look.assign(static_cast<std::size_t>(columns_), -1);
        for (int col = std::max(0, first - LONGEST_REWRITE); col < columns_; ++col) {
            const Cell& w = want(row, col);
            if (!w.known) continue;
            r.cell_pen[static_cast<std::size_t>(col)] = pen_index(w.pen);
            const int look = look_index(w.pen);
            r.cell_look[static_cast<std::size_t>(col)] = look;
            if (w.ch == ' ' && std::find(r.looks.begin(), r.looks.end(), look) == r.looks.end())
                r.looks.push_back(look);
        }
        // Past the last cell to change (also after an erase), cells are
        // written again only to move on: never further than a move costs.
        int last = first;
        for (int col = columns_ - 1; col > last; --col) {
            bool any = changed(row, col, -1);
            for (std::size_t e = 0; e < r.looks.size() && !any; ++e) any = changed(row, col, r.looks[e]);
            if (any) last = col;
        }
        r.limit = std::min(columns_, last + 1 + LONGEST_REWRITE);
        r.lowest = std::max(0, first - LONGEST_REWRITE);
        rows_planned_.push_back(std::move(r));
    }
    order_.resize(rows_planned_.size());
    for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = k;
    if (to_.cursor.known && to_.cursor.pending) {
        const Cell& w = want(to_.cursor.row, columns_ - 1);
        if (w.known) pen_index(w.pen);
    }
    const std::size_t n = pens_.size();
    for (Row& r : rows_planned_) r.packing = StatePacking{r.lowest, n, r.looks.size() + 1};
    pen_looks_.clear();
    for (const Pen& p : pens_) pen_looks_.push_back(look_index(p));
    pens_with_look_.assign(looks_.size(), {});
    for (std::size_t q = 0; q < n; ++q)
        if (writable(q)) pens_with_look_[static_cast<std::size_t>(pen_looks_[q])].push_back(static_cast<int>(q));
}

// ---- The path through each row's cells ----

bool Planner::solve() {
    const std::size_t n = pens_.size();
    const Place start = start_place();
    for (std::size_t k = 0; k < rows_planned_.size(); ++k) {
        Row& r = rows_planned_[order_[k]];
        const std::size_t per = r.packing.per_column();
        const auto span = static_cast<std::size_t>(r.limit - r.lowest + 1);
        r.cost.assign(per * span, INF);
        r.back.resize(r.cost.size());
        r.live.resize(r.cost.size());
        r.live_count.assign(span, 0);
        // Entering: from each exit of the row before (or the start) by a move.
        const int lowest = r.lowest;
        std::vector<long> moves(static_cast<std::size_t>(r.first - lowest + 1));
        // After the last column a row is never written on by the wrap:
        // a terminal that does not wrap there, or that shows some byte in
        // no cell (code page 437 on a terminal that takes UTF-8), would
        // run every full row into the next; a move costs two bytes more.
        auto enter = [&](int from_col, std::size_t pen, long base) {
            if (base >= INF) return;
            for (int d = lowest; d <= r.first; ++d) {
                const long c = base + moves[static_cast<std::size_t>(d - lowest)];
                const std::size_t s = r.packing.pack({d, pen, 0});
                if (c < r.cost[s]) {
                    if (r.cost[s] >= INF) add_live(r, s);
                    r.cost[s] = c;
                    r.back[s] = Back{from_col, ENTER};
                }
            }
        };
        auto moves_from = [&](const Place& from) {
            for (int d = lowest; d <= r.first; ++d)
                moves[static_cast<std::size_t>(d - lowest)] = move_size(from, r.row, d);
        };
        if (k == 0) {
            moves_from(start);
            enter(-1, 0, 0);
        } else {
            const Row& before = rows_planned_[order_[k - 1]];
            for (int c = before.lowest; c <= columns_; ++c) {
                if (c > before.limit && c < columns_) continue;  // no state there
                bool any = false;
                for (std::size_t p = 0; p < n && !any; ++p)
                    any = before.exit_cost[static_cast<std::size_t>(c) * n + p] < INF;
                if (!any) continue;
                moves_from(exit_place(before.row, c));
                for (std::size_t p = 0; p < n; ++p) enter(c, p, before.exit_cost[static_cast<std::size_t>(c) * n + p]);
            }
        }
        relax_row(r);
        if (steps_ > MOST_STEPS) return false;
    }
    return true;
}

// A state reached for the first time, listed under its column.
void Planner::add_live(Row& r, std::size_t s) const {
    const std::size_t column = r.packing.column_of(s);
    r.live[column * r.packing.per_column() + static_cast<std::size_t>(r.live_count[column]++)] = static_cast<int>(s);
}
int Planner::live(const Row& r, int col, std::size_t i) const {
    return r.live[static_cast<std::size_t>(col - r.lowest) * r.packing.per_column() + i];
}
std::size_t Planner::live_count(const Row& r, int col) const {
    return static_cast<std::size_t>(r.live_count[static_cast<std::size_t>(col - r.lowest)]);
}

void Planner::relax(Row& r, std::size_t to, long cost, int prev, Action action) {
    ++steps_;
    if (cost < r.cost[to]) {
        if (r.cost[to] >= INF) add_live(r, to);
        r.cost[to] = cost;
        r.back[to] = Back{prev, action};
    }
}

// The cheapest way through one row's cells.
void Planner::relax_row(Row& r) {
    const std::size_t n = pens_.size();
    const std::size_t erasures = r.packing.erasures;
    // next[e][c]: the first column from c that must change, erased in look e-1.
    const auto ends = static_cast<std::size_t>(columns_ + 1);
    std::vector<std::vector<int>> next(erasures, std::vector<int>(ends, columns_));
    for (std::size_t e = 0; e < erasures; ++e) {
        const int look = e == 0 ? -1 : r.looks[e - 1];
        for (int c = columns_ - 1; c >= 0; --c)
            next[e][static_cast<std::size_t>(c)] =
                changed(r.row, c, look) ? c : next[e][static_cast<std::size_t>(c + 1)];
    }
    // An erase must not reach a cell the door's bytes left unknown.
    std::vector<bool> unknown_from(static_cast<std::size_t>(columns_ + 1), false);
    for (int c = columns_ - 1; c >= 0; --c)
        unknown_from[static_cast<std::size_t>(c)] =
            !want(r.row, c).known || unknown_from[static_cast<std::size_t>(c + 1)];
    const bool bottom_right_row = r.row == rows_ - 1;
    auto write_from = [&](int c, std::size_t p, std::size_t e, long base, int prev, Action action) {
        if (c >= r.limit) return;
        const Cell& w = want(r.row, c);
        const int own = r.cell_pen[static_cast<std::size_t>(c)];
        if (own < 0 || is_final_cell(r.row, c)) return;
        const int look = e == 0 ? -1 : r.looks[e - 1];
        // The bottom right cell scrolls some terminals: written only when it must be.
        if (bottom_right_row && c == columns_ - 1 && !changed(r.row, c, look)) return;
        const long bytes = size_of([&](ByteSink& s) { character(s, charset_, w.ch); });
        auto write_with = [&](std::size_t q) {
            relax(r, r.packing.pack({c + 1, q, e}), base + sgr_size(p, q) + bytes, prev, action);
        };
        if (w.ch != ' ') {
            if (writable(static_cast<std::size_t>(own))) write_with(static_cast<std::size_t>(own));
            return;
        }
        // A blank: in the pen in force where it has the blank's look
        // (a change of pen costs the same at the next cell as here),
        // else in any pen of its look (one a cell after it needs).
        const int look_here = r.cell_look[static_cast<std::size_t>(c)];
        if (writable(p) && pen_looks_[p] == look_here) return write_with(p);
        for (int q : pens_with_look_[static_cast<std::size_t>(look_here)]) write_with(static_cast<std::size_t>(q));
    };

    r.exit_cost.assign(static_cast<std::size_t>(columns_ + 1) * n, INF);
    r.exit_state.assign(r.exit_cost.size(), -1);
    std::vector<int> erase_from;  // the state each pen in force erases from
    for (int c = r.lowest; c <= r.limit && steps_ <= MOST_STEPS; ++c) {
        // Erasing the rest of the row first: it may make cells changed.
        if (c < columns_ && may_erase_ && !unknown_from[static_cast<std::size_t>(c)]) {
            // Erased already or not, an erase here leaves its look on
            // the cells from here on: only the cheapest state of each
            // pen in force need erase.
            const std::size_t reached = live_count(r, c);
            erase_from.assign(n, -1);
            for (std::size_t i = 0; i < reached; ++i) {
                const auto s = static_cast<std::size_t>(live(r, c, i));
                const std::size_t p = r.packing.unpack(s).pen;
                if (erase_from[p] < 0 || r.cost[s] < r.cost[static_cast<std::size_t>(erase_from[p])])
                    erase_from[p] = static_cast<int>(s);
            }
            for (std::size_t p = 0; p < n; ++p) {
                if (erase_from[p] < 0) continue;
                const auto s = static_cast<std::size_t>(erase_from[p]);
                for (std::size_t e = 1; e < erasures; ++e) {
                    const std::size_t look = static_cast<std::size_t>(r.looks[e - 1]);
                    if (!size_known_ && looks_[look] != look_of(from_.outside_pen)) continue;
                    for (int q : pens_with_look_[look])
                        relax(r, r.packing.pack({c, static_cast<std::size_t>(q), e}),
                              r.cost[s] + sgr_size(p, static_cast<std::size_t>(q)) + ERASE_TO_END_SIZE,
                              static_cast<int>(s), ERASE);
                }
            }
        }
        for (std::size_t i = 0; i < live_count(r, c); ++i) {
            const auto s = static_cast<std::size_t>(live(r, c, i));
            const PathState at = r.packing.unpack(s);
            const long base = r.cost[s];
            const int ahead = c < columns_ ? next[at.erased][static_cast<std::size_t>(c)] : columns_;
            if (ahead == columns_) {
                const std::size_t x = static_cast<std::size_t>(c) * n + at.pen;
                if (base < r.exit_cost[x]) {
                    r.exit_cost[x] = base;
                    r.exit_state[x] = static_cast<int>(s);
                }
            }
            if (c == columns_) continue;
            write_from(c, at.pen, at.erased, base, static_cast<int>(s), WRITE);
            if (ahead > c && ahead < columns_)
                relax(r, r.packing.pack({ahead, at.pen, at.erased}),
                      base + size_of([&](ByteSink& b) { along(b, c, ahead); }), static_cast<int>(s), JUMP);
        }
    }
}

// The bytes of the cheapest path: back from its end, row by row.
std::string Planner::emit() {
    const std::size_t n = pens_.size();
    // The cheapest end: an exit of the last row (or the start), and the last move.
    if (rows_planned_.empty()) {
        std::string bytes;
        ByteSink out(bytes);
        std::size_t end_pen = 0;
        finish(out, start_place(), 0, end_pen);
        final_pen_ = static_cast<int>(end_pen);
        return bytes;
    }
    long best = INF;
    int best_col = -1;
    std::size_t best_pen = 0;
    const Row& last = rows_planned_[order_.back()];
    for (int c = last.lowest; c <= columns_; ++c)
        for (std::size_t p = 0; p < n; ++p) {
            const long cost = last.exit_cost[static_cast<std::size_t>(c) * n + p];
            if (cost >= INF) continue;
            const long total = cost + finish_size(exit_place(last.row, c), p);
            if (total < best) {
                best = total;
                best_col = c;
                best_pen = p;
            }
        }
    std::vector<std::string> pieces(rows_planned_.size());
    int col = best_col;
    std::size_t pen = best_pen;
    for (std::size_t k = rows_planned_.size(); k-- > 0;) {
        const Row& r = rows_planned_[order_[k]];
        std::vector<std::string> steps;
        int s = r.exit_state[static_cast<std::size_t>(col) * n + pen];
        for (;;) {
            const Back b = r.back[static_cast<std::size_t>(s)];
            const PathState at = r.packing.unpack(static_cast<std::size_t>(s));
            std::string step;
            ByteSink out(step);
            if (b.action == ENTER) {
                col = b.prev;
                pen = at.pen;
                const Place from = k == 0 ? start_place() : exit_place(rows_planned_[order_[k - 1]].row, col);
                move(out, from, r.row, at.col);
                steps.push_back(std::move(step));
                break;
            }
            const PathState before = r.packing.unpack(static_cast<std::size_t>(b.prev));
            if (b.action == WRITE) {
                sgr(out, before.pen, at.pen);
                character(out, charset_, want(r.row, before.col).ch);
            } else if (b.action == JUMP) {
                along(out, before.col, at.col);
            } else {  // ERASE
                sgr(out, before.pen, at.pen);
                erase_to_end(out);
            }
            steps.push_back(std::move(step));
            s = b.prev;
        }
        std::string piece;
        for (std::size_t i = steps.size(); i-- > 0;) piece += steps[i];
        pieces[k] = std::move(piece);
    }
    std::string bytes;
    for (const std::string& p : pieces) bytes += p;
    ByteSink out(bytes);
    std::size_t end_pen = 0;
    finish(out, exit_place(last.row, best_col), best_pen, end_pen);
    final_pen_ = static_cast<int>(end_pen);
    return bytes;
}

// ---- The end: where the cursor must wait ----

void Planner::finish(ByteSink& out, const Place& place, std::size_t pen, std::size_t& final_pen) const {
    final_pen = pen;
    const Cursor& c = to_.cursor;
    if (!c.known) return;
    if (!c.pending) {
        if (place.exact && place.row == c.row && place.col == c.col) return;
        const bool on_the_row = place.exact && place.row == c.row && c.col > 0;
        shortest(out, [&](Choice& way) {
            way([&](ByteSink& s) { move(s, place, c.row, c.col); });
            if (!on_the_row) return;
            // The cells on the way written again, in the pen in force.
            if (c.col > place.col) way([&](ByteSink& s) { return rewrite(s, c.row, place.col, c.col, pen); });
            way([&](ByteSink& s) {
                s.put('\r');
                return rewrite(s, c.row, 0, c.col, pen);
            });
        });
        return;
    }
    const Cell& w = want(c.row, columns_ - 1);
    // There already, the cell as it must be (or as the door's bytes left it, not known).
    if (place.after_last && place.row == c.row && (!w.known || looks_same(had(c.row, columns_ - 1), w))) return;
    if (!(place.exact && place.row == c.row && place.col == columns_ - 1)) move(out, place, c.row, columns_ - 1);
    std::size_t best = pens_.size();
    pens_for(w, [&](std::size_t q) {
        if (best == pens_.size() || sgr_size(pen, q) < sgr_size(pen, best)) best = q;
    });
    if (best == pens_.size()) return;  // never so: the cell is known
    sgr(out, pen, best);
    character(out, charset_, w.ch);
    final_pen = best;
}

// The cells from..to-1 of a row as the door's bytes leave them, written
// with the pen in force; false where one is not known or shows another pen.
bool Planner::rewrite(ByteSink& out, int row, int from, int to, std::size_t pen) const {
    if (to - from > LONGEST_REWRITE || to >= columns_ || !writable(pen)) return false;
    for (int col = from; col < to; ++col) {
        const Cell& w = want(row, col);
        if (!w.known || !shows_in(w, pen)) return false;
    }
    for (int col = from; col < to; ++col) character(out, charset_, want(row, col).ch);
    return true;
}

Plan plan(const Display& display, const Screen& from, const Screen& to, const Cursor& saved) {
    return Planner(display, from, to, saved).run();
}

}  // namespace zm::wire
