#include "terminal/wire_encoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "terminal/cp437.h"

namespace zm {

namespace {

// Positions where the caller's size is not known: the door's own layout.
constexpr int ASSUMED_COLUMNS = 80;
constexpr int ASSUMED_ROWS = 25;
constexpr int LARGEST_SIDE = 1000;        // a told size beyond this is not believed
constexpr std::size_t LONGEST_CSI = 64;   // longer is nothing the door sends
constexpr int LARGEST_PARAMETER = 9999;   // terminals differ beyond this
constexpr int MOST_BACKSPACES = 4;
// A row is entered at most this far left of its first change, to write
// the cells between again on the way: further costs more than any move.
constexpr int LONGEST_REWRITE = 8;
// Up to this many rows to change, the row the cursor ends on is tried last;
constexpr std::size_t MOST_ROWS_MOVED = 12;
// ... and up to this many others, these in every order.
constexpr std::size_t MOST_ROWS_REORDERED = 4;
// Up to this many pens, cells grouped by pen are tried in every order of the pens.
constexpr std::size_t MOST_PENS_REORDERED = 5;
// A row's blank end with this many cells to blank is erased when cells are grouped by pen.
constexpr int FEWEST_BLANKS_ERASED = 4;
// A screen file in hundreds of colours makes the planner's states (pens by
// erased looks, each column of each row) too many for a door that serves
// hundreds of callers: beyond this, cells grouped by pen only.
constexpr std::size_t MOST_STATES = std::size_t{1} << 19;
// The planner's steps for one flush, all orders tried together: orders
// stop there (a plan already found stands), a first one stopped there
// leaves cells grouped by pen.
constexpr std::size_t MOST_STEPS = 1'000'000;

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
Pen look_of(const Pen& pen) {
    if (pen.reverse || pen.underline) return pen;
    Pen look;
    look.bg = pen.bg;
    return look;
}

bool blanks_look_alike(const Pen& a, const Pen& b) { return look_of(a) == look_of(b); }

struct Cell {
    char32_t ch = ' ';  // code point, or the code page 437 byte
    Pen pen;
    bool known = false;
};

// Whether the terminal shows the same in both cells.
bool looks_same(const Cell& a, const Cell& b) {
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

    void forget() {
        for (Cell& c : cells) c.known = false;
        cursor = Cursor{};
        pen_known = false;
        outside_blank = false;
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

// The shortest SGR from one pen (not known: from) to another.
std::string sgr_between(const Pen& from, bool from_known, const Pen& to) {
    if (from_known && from == to) return {};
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
    if (!from_known) return reset;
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

std::string absolute(int row, int col) {
    if (row == 0 && col == 0) return "\x1b[H";
    if (col == 0) return "\x1b[" + std::to_string(row + 1) + "H";
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// The shortest way along a row, from column from to column to.
std::string along(int from, int to) {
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
    }
    if (to > 0 && from > 0) consider("\r" + csi(to, 'C'));
    return best;
}

// Where the cursor is for a move: a cell, or only known well enough to be
// left by an absolute move (after the last column, or not known at all).
struct Place {
    int row = 0;
    int col = 0;
    bool exact = false;
    bool after_last = false;  // written in row's last column, the wrap pending
};

// The shortest move between two cells (the cells on the way are not
// written: the planner below does that where it is shorter).
std::string move_between(const Place& from, int row, int col) {
    std::string best = absolute(row, col);
    if (!from.exact) return best;
    auto consider = [&best](std::string s) {
        if (s.size() < best.size()) best = std::move(s);
    };
    const int down = row - from.row;
    if (down == 0) consider(along(from.col, col));
    if (down < 0) consider(csi(-down, 'A') + along(from.col, col));
    if (down > 0) {
        consider(csi(down, 'B') + along(from.col, col));
        // CR first: a line feed is then the same on every terminal.
        if (down <= 8) {
            std::string feeds = (from.col == 0 ? "" : "\r") + std::string(static_cast<std::size_t>(down), '\n');
            consider(feeds + along(0, col));
        }
    }
    return best;
}

// The sizes of the moves above, without making them (the planner weighs
// thousands): each the size of what the function of the same name makes.
int digits(int n) { return n >= 1000 ? 4 : n >= 100 ? 3 : n >= 10 ? 2 : 1; }
long csi_size(int n) { return n == 1 ? 3 : 3 + digits(n); }
long absolute_size(int row, int col) {
    if (row == 0 && col == 0) return 3;
    if (col == 0) return 3 + digits(row + 1);
    return 4 + digits(row + 1) + digits(col + 1);
}
long along_size(int from, int to) {
    if (to == from) return 0;
    long best = std::numeric_limits<long>::max();
    if (to == 0) best = 1;
    if (to < from) {
        if (from - to <= MOST_BACKSPACES) best = std::min<long>(best, from - to);
        best = std::min(best, csi_size(from - to));
    } else {
        best = std::min(best, csi_size(to - from));
    }
    if (to > 0 && from > 0) best = std::min(best, 1 + csi_size(to));
    return best;
}
long move_size(const Place& from, int row, int col) {
    long best = absolute_size(row, col);
    if (!from.exact) return best;
    const int down = row - from.row;
    if (down == 0) best = std::min(best, along_size(from.col, col));
    if (down < 0) best = std::min(best, csi_size(-down) + along_size(from.col, col));
    if (down > 0) {
        best = std::min(best, csi_size(down) + along_size(from.col, col));
        if (down <= 8) best = std::min(best, (from.col == 0 ? 0 : 1) + down + along_size(0, col));
    }
    return best;
}

std::size_t char_size(Charset charset, char32_t ch) {
    if (charset == Charset::Cp437 || ch < 0x80) return 1;
    return ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

void put_bytes(std::string& out, Charset charset, char32_t ch) {
    if (charset == Charset::Cp437)
        out += static_cast<char>(ch);
    else
        append_utf8(out, ch);
}

// CSI finals that move the cursor or change cells but no mode: the encoder
// forgets the screen and goes on. Any other final may change how the
// terminal reads what follows.
constexpr std::string_view FORGETTABLE_FINALS = "@EFGILMPSTXZ`abcdegn";

// ---- The planner: the fewest bytes from one screen to another ----------------------
//
// The cells to change are written row by row, left to right; a shortest
// path through the states (column, pen in force, what an erase left to the
// row's end) of each row picks, at each cell, whether to write it (with an
// SGR first where the pen differs), to move on past cells that show what
// they must (a move, or writing them again where that is shorter), or to
// erase the rest of the row (ESC [ K, in a pen whose blank is the one
// wanted there). Rows are joined by the shortest moves between them.

class Planner {
public:
    // Where the size is not told, an erase of the planner's own reaches past
    // the cells modelled: it is made only where it leaves what lies there,
    // blank in the look of outside.
    Planner(Charset charset, int columns, int rows, bool size_known, const Screen& from, const Screen& to,
            const Cursor& saved)
        : charset_(charset), columns_(columns), rows_(rows), size_known_(size_known), from_(from), to_(to),
          saved_(saved) {
        may_erase_ = size_known || (from.outside_blank && to.outside_blank &&
                                    blanks_look_alike(from.outside_pen, to.outside_pen));
    }

    // The bytes, and the pen in force after them.
    std::string run(Pen& pen, bool& pen_known) {
        collect();
        std::string out;
        int out_pen = -1;
        bool planned = false;  // out holds a plan
        std::size_t states = 0;
        for (const Row& r : rows_planned_) states += states_per_column(r) * static_cast<std::size_t>(columns_ + 1);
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
        final_pen_ = out_pen;
        if (final_pen_ >= 0) {
            pen = pens_[static_cast<std::size_t>(final_pen_)];
            pen_known = final_pen_ > 0 || from_.pen_known;
        }
        return out;
    }

private:
    static constexpr long INF = std::numeric_limits<long>::max() / 4;
    enum Action : std::uint8_t { NONE, ENTER, WRITE, JUMP, ERASE };

    struct Back {
        int prev = -1;  // state index in the same row, or the exit's column for ENTER
        Action action = NONE;
    };

    struct Row {
        int row = 0;
        int first = 0;  // first column that must change
        int lowest = 0;  // the row is entered here at the furthest left
        int limit = 0;   // no cell written from here on
        std::vector<int> cell_pen;   // each cell's pen slot (-1: not known)
        std::vector<int> cell_look;  // ... and its blank's look
        std::vector<long> cost;
        std::vector<Back> back;
        std::vector<int> live;        // each column's states reached, a column's room each
        std::vector<int> live_count;  // ... how many in each column
        std::vector<int> looks;  // look indexes an erase may leave here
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

    void collect() {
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
        pen_looks_.clear();
        for (const Pen& p : pens_) pen_looks_.push_back(look_index(p));
        pens_with_look_.assign(looks_.size(), {});
        for (std::size_t q = 0; q < n; ++q)
            if (writable(q)) pens_with_look_[static_cast<std::size_t>(pen_looks_[q])].push_back(static_cast<int>(q));
    }

    // Whether the pen in slot q is one a cell may be written with.
    bool writable(std::size_t q) const { return q > 0 || from_.pen_known; }
    // The SGR from the pen in slot p to the one in q (none to slot 0 where
    // it is not known); its size kept once asked for, where tabled.
    std::string sgr(std::size_t p, std::size_t q) const {
        if (!writable(q)) return {};
        return sgr_between(pens_[p], p > 0 || from_.pen_known, pens_[q]);
    }
    void tabulate_sgr() { sgr_sizes_.assign(pens_.size() * pens_.size(), NOT_SIZED); }
    std::size_t sgr_size(std::size_t p, std::size_t q) const {
        if (sgr_sizes_.empty()) return sgr(p, q).size();
        std::uint8_t& size = sgr_sizes_[p * pens_.size() + q];
        if (size == NOT_SIZED) size = static_cast<std::uint8_t>(sgr(p, q).size());
        return size;
    }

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

    std::size_t states_per_column(const Row& r) const { return pens_.size() * (r.looks.size() + 1); }
    std::size_t state(const Row& r, int col, std::size_t pen, std::size_t erased) const {
        return static_cast<std::size_t>(col - r.lowest) * states_per_column(r) + pen * (r.looks.size() + 1) + erased;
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

    // False where it stopped at MOST_STEPS.
    bool solve() {
        const std::size_t n = pens_.size();
        const Place start = start_place();
        for (std::size_t k = 0; k < rows_planned_.size(); ++k) {
            Row& r = rows_planned_[order_[k]];
            const std::size_t per = states_per_column(r);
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
                    const std::size_t s = state(r, d, pen, 0);
                    if (c < r.cost[s]) {
                        if (r.cost[s] >= INF) add_live(r, s);
                        r.cost[s] = c;
                        r.back[s] = Back{from_col, ENTER};
                    }
                }
            };
            auto moves_from = [&](const Place& from) {
                for (int d = lowest; d <= r.first; ++d)
                    moves[static_cast<std::size_t>(d - lowest)] = move_cost(from, r.row, d);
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
                    for (std::size_t p = 0; p < n; ++p)
                        enter(c, p, before.exit_cost[static_cast<std::size_t>(c) * n + p]);
                }
            }
            relax_row(r);
            if (steps_ > MOST_STEPS) return false;
        }
        return true;
    }

    // A state reached for the first time, listed under its column.
    void add_live(Row& r, std::size_t s) const {
        const std::size_t per = states_per_column(r);
        const std::size_t column = s / per;
        r.live[column * per + static_cast<std::size_t>(r.live_count[column]++)] = static_cast<int>(s);
    }
    int live(const Row& r, int col, std::size_t i) const {
        return r.live[static_cast<std::size_t>(col - r.lowest) * states_per_column(r) + i];
    }
    std::size_t live_count(const Row& r, int col) const {
        return static_cast<std::size_t>(r.live_count[static_cast<std::size_t>(col - r.lowest)]);
    }

    void relax(Row& r, std::size_t to, long cost, int prev, Action action) {
        ++steps_;
        if (cost < r.cost[to]) {
            if (r.cost[to] >= INF) add_live(r, to);
            r.cost[to] = cost;
            r.back[to] = Back{prev, action};
        }
    }

    // The cheapest way through one row's cells.
    void relax_row(Row& r) {
        const std::size_t n = pens_.size();
        const std::size_t erasures = r.looks.size() + 1;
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
            const long bytes = static_cast<long>(char_size(charset_, w.ch));
            auto write_with = [&](std::size_t q) {
                relax(r, state(r, c + 1, q, e), base + static_cast<long>(sgr_size(p, q)) + bytes, prev, action);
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
            const std::size_t per = states_per_column(r);
            if (c < columns_ && may_erase_ && !unknown_from[static_cast<std::size_t>(c)]) {
                // Erased already or not, an erase here leaves its look on
                // the cells from here on: only the cheapest state of each
                // pen in force need erase.
                const std::size_t reached = live_count(r, c);
                erase_from.assign(n, -1);
                for (std::size_t i = 0; i < reached; ++i) {
                    const auto s = static_cast<std::size_t>(live(r, c, i));
                    const std::size_t p = (s % per) / erasures;
                    if (erase_from[p] < 0 || r.cost[s] < r.cost[static_cast<std::size_t>(erase_from[p])])
                        erase_from[p] = static_cast<int>(s);
                }
                for (std::size_t p = 0; p < n; ++p) {
                    if (erase_from[p] < 0) continue;
                    const auto s = static_cast<std::size_t>(erase_from[p]);
                    for (std::size_t e = 1; e < erasures; ++e) {
                        if (!size_known_ && looks_[static_cast<std::size_t>(r.looks[e - 1])] !=
                                                look_of(from_.outside_pen))
                            continue;
                        for (int q : pens_with_look_[static_cast<std::size_t>(r.looks[e - 1])])
                            relax(r, state(r, c, static_cast<std::size_t>(q), e),
                                  r.cost[s] + static_cast<long>(sgr_size(p, static_cast<std::size_t>(q))) + 3,
                                  static_cast<int>(s), ERASE);
                    }
                }
            }
            for (std::size_t i = 0; i < live_count(r, c); ++i) {
                    const auto s = static_cast<std::size_t>(live(r, c, i));
                    const std::size_t p = (s % per) / erasures;
                    const std::size_t e = s % erasures;
                    const long base = r.cost[s];
                    const int ahead = c < columns_ ? next[e][static_cast<std::size_t>(c)] : columns_;
                    if (ahead == columns_) {
                        const std::size_t x = static_cast<std::size_t>(c) * n + p;
                        if (base < r.exit_cost[x]) {
                            r.exit_cost[x] = base;
                            r.exit_state[x] = static_cast<int>(s);
                        }
                    }
                    if (c == columns_) continue;
                    write_from(c, p, e, base, static_cast<int>(s), WRITE);
                    if (ahead > c && ahead < columns_)
                        relax(r, state(r, ahead, p, e), base + along_size(c, ahead),
                              static_cast<int>(s), JUMP);
                }
        }
    }

    // The move to where the door's bytes leave the cursor, and the cell
    // after which it must wait, from an exit.
    std::string finish_from(const Place& place, std::size_t pen, std::size_t& final_pen) const {
        final_pen = pen;
        const Cursor& c = to_.cursor;
        if (!c.known) return {};
        if (!c.pending) {
            if (place.exact && place.row == c.row && place.col == c.col) return {};
            std::string best = move(place, c.row, c.col);
            if (place.exact && place.row == c.row && c.col > 0) {
                // The cells on the way written again, in the pen in force.
                std::string bytes;
                if (c.col > place.col && rewrite(c.row, place.col, c.col, pen, bytes) && bytes.size() < best.size())
                    best = bytes;
                if (rewrite(c.row, 0, c.col, pen, bytes) && bytes.size() + 1 < best.size()) best = "\r" + bytes;
            }
            return best;
        }
        const Cell& w = want(c.row, columns_ - 1);
        // There already, the cell as it must be (or as the door's bytes left it, not known).
        if (place.after_last && place.row == c.row && (!w.known || looks_same(had(c.row, columns_ - 1), w)))
            return {};
        std::string bytes;
        if (!(place.exact && place.row == c.row && place.col == columns_ - 1))
            bytes = move(place, c.row, columns_ - 1);
        std::size_t best = pens_.size();
        pens_for(w, [&](std::size_t q) {
            if (best == pens_.size() || sgr_size(pen, q) < sgr_size(pen, best)) best = q;
        });
        if (best == pens_.size()) return bytes;  // never so: the cell is known
        bytes += sgr(pen, best);
        put_bytes(bytes, charset_, w.ch);
        final_pen = best;
        return bytes;
    }

    // The shortest move, ESC [ u too where the terminal holds that place.
    std::string move(const Place& from, int row, int col) const {
        std::string best = move_between(from, row, col);
        if (saved_.known && saved_.row == row && saved_.col == col && best.size() > 3) best = "\x1b[u";
        return best;
    }
    long move_cost(const Place& from, int row, int col) const {
        const long best = move_size(from, row, col);
        if (saved_.known && saved_.row == row && saved_.col == col && best > 3) return 3;
        return best;
    }

    // The cells from..to-1 of a row as the door's bytes leave them, written
    // with the pen in force; false where one is not known or shows
    // another pen.
    // The size of finish_from's bytes, without making them.
    long finish_cost(const Place& place, std::size_t pen) const {
        const Cursor& c = to_.cursor;
        if (!c.known) return 0;
        if (!c.pending) {
            if (place.exact && place.row == c.row && place.col == c.col) return 0;
            long best = move_cost(place, c.row, c.col);
            if (place.exact && place.row == c.row && c.col > 0) {
                long n = c.col > place.col ? rewrite_size(c.row, place.col, c.col, pen) : -1;
                if (n >= 0 && n < best) best = n;
                n = rewrite_size(c.row, 0, c.col, pen);
                if (n >= 0 && n + 1 < best) best = n + 1;
            }
            return best;
        }
        const Cell& w = want(c.row, columns_ - 1);
        if (place.after_last && place.row == c.row && (!w.known || looks_same(had(c.row, columns_ - 1), w)))
            return 0;
        long bytes = place.exact && place.row == c.row && place.col == columns_ - 1 ? 0
                                                                                   : move_cost(place, c.row, columns_ - 1);
        long least = -1;
        pens_for(w, [&](std::size_t q) {
            const auto n = static_cast<long>(sgr_size(pen, q));
            if (least < 0 || n < least) least = n;
        });
        if (least < 0) return bytes;
        return bytes + least + static_cast<long>(char_size(charset_, w.ch));
    }
    long rewrite_size(int row, int from, int to, std::size_t pen) const {
        if (to - from > LONGEST_REWRITE || to >= columns_ || !writable(pen)) return -1;
        long n = 0;
        for (int col = from; col < to; ++col) {
            const Cell& w = want(row, col);
            if (!w.known || !shows_in(w, pen)) return -1;
            n += static_cast<long>(char_size(charset_, w.ch));
        }
        return n;
    }

    bool rewrite(int row, int from, int to, std::size_t pen, std::string& bytes) const {
        if (rewrite_size(row, from, to, pen) < 0) return false;
        bytes.clear();
        for (int col = from; col < to; ++col) put_bytes(bytes, charset_, want(row, col).ch);
        return true;
    }

    // The changed cells as runs of one pen each, every pen's runs drawn in
    // one go (row by row), the pens in the order they first come; empty
    // where a cell cannot be so drawn.
    std::string by_pen(std::size_t& end_pen, bool erasing) const {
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
                const bool outside_ok = size_known_ || (look >= 0 && looks_[static_cast<std::size_t>(look)] ==
                                                                        look_of(from_.outside_pen));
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
                } else if (before && before->row == r.row && before->pen == pen && col - before->to <= 3 &&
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
            const long size = draw_by_pen(erases, runs, owner, order, pen, nullptr);
            if (best < 0 || size < best) {
                best = size;
                best_order = order;
            }
        } while (order.size() <= MOST_PENS_REORDERED && std::next_permutation(order.begin(), order.end()));
        std::string out;
        draw_by_pen(erases, runs, owner, best_order, end_pen, &out);
        return out;
    }

    struct Run {
        int row, from, to;  // columns from..to-1
        std::size_t pen;
    };

    // The erases, then each pen's runs in order: its size, and its bytes
    // into out where out is given.
    long draw_by_pen(const std::vector<Run>& erases, const std::vector<Run>& runs, const std::vector<int>& owner,
                     const std::vector<std::size_t>& order, std::size_t& end_pen, std::string* out) const {
        long size = 0;
        std::vector<int> rank(pens_.size(), -1);  // a pen's place in the order
        for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<int>(i);
        Place place = start_place();
        std::size_t pen = 0;
        auto go = [&](int row, int col) {
            if (place.exact && place.row == row && place.col == col) return;
            if (out) {
                *out += move(place, row, col);
            } else {
                size += move_cost(place, row, col);
            }
        };
        auto set_pen = [&](std::size_t to) {
            if (out)
                *out += sgr(pen, to);
            else
                size += static_cast<long>(sgr_size(pen, to));
            pen = to;
        };
        for (const Run& erase : erases) {
            go(erase.row, erase.from);
            // The pen in force where its blank is the one wanted there.
            if (!(writable(pen) && pen_looks_[pen] == pen_looks_[erase.pen])) set_pen(erase.pen);
            if (out)
                *out += "\x1b[K";
            else
                size += 3;
            place = Place{erase.row, erase.from, true, false};
        }
        for (std::size_t group : order) {
            bool first = true;
            for (const Run& run : runs) {
                if (run.pen != group) continue;
                if (!first && place.exact && place.row == run.row && place.col < run.from) {
                    // To the next run of the row: across the cells between
                    // where that is shorter than a move.
                    const long bytes = across(run.row, place.col, run.from, group, owner, rank, nullptr);
                    if (bytes >= 0 && bytes < move_cost(place, run.row, run.from)) {
                        if (out)
                            across(run.row, place.col, run.from, group, owner, rank, out);
                        else
                            size += bytes;
                        place.col = run.from;
                    }
                }
                go(run.row, run.from);
                if (first) {
                    set_pen(group);
                    first = false;
                }
                for (int col = run.from; col < run.to; ++col) {
                    if (out)
                        put_bytes(*out, charset_, want(run.row, col).ch);
                    else
                        size += static_cast<long>(char_size(charset_, want(run.row, col).ch));
                }
                place = run.to < columns_ ? Place{run.row, run.to, true, false}
                                          : Place{run.row, columns_ - 1, false, size_known_};
            }
        }
        if (out) {
            *out += finish_from(place, pen, end_pen);
            return static_cast<long>(out->size());
        }
        return size + finish_cost(place, pen);
    }

    // The bytes that write the cells from..to-1 of a row in a pen, on the way
    // from one of its runs to the next, and into out where out is given: a
    // cell a later pen draws takes a blank, a cell that stands must show as
    // it is; -1 where one cannot.
    long across(int row, int from, int to, std::size_t pen, const std::vector<int>& owner,
                const std::vector<int>& rank, std::string* out) const {
        long size = 0;
        for (int col = from; col < to; ++col) {
            const int by = owner[cell_at(row, col)];
            if (by >= 0) {
                if (rank[static_cast<std::size_t>(by)] <= rank[pen]) return -1;
                if (out) *out += ' ';
                size += 1;
                continue;
            }
            const Cell& w = want(row, col);
            if (!w.known || is_final_cell(row, col) || changed(row, col, -1) || !shows_in(w, pen)) return -1;
            if (out) put_bytes(*out, charset_, w.ch);
            size += static_cast<long>(char_size(charset_, w.ch));
        }
        return size;
    }

    // Whether the cells from..to-1 of a row may be written again in a pen.
    bool rewritable(const Row& r, int from, int to, std::size_t pen) const {
        for (int col = from; col < to; ++col) {
            const Cell& w = want(r.row, col);
            if (!w.known || is_final_cell(r.row, col) || !shows_in(w, pen)) return false;
        }
        return true;
    }

    std::string emit() {
        const std::size_t n = pens_.size();
        // The cheapest end: an exit of the last row (or the start), and the last move.
        long best = INF;
        int best_col = -1;
        std::size_t best_pen = 0;
        std::size_t ignored = 0;
        if (rows_planned_.empty()) {
            std::string bytes = finish_from(start_place(), 0, ignored);
            final_pen_ = static_cast<int>(ignored);
            return bytes;
        }
        const Row& last = rows_planned_[order_.back()];
        for (int c = last.lowest; c <= columns_; ++c)
            for (std::size_t p = 0; p < n; ++p) {
                const long cost = last.exit_cost[static_cast<std::size_t>(c) * n + p];
                if (cost >= INF) continue;
                const long total = cost + finish_cost(exit_place(last.row, c), p);
                if (total < best) {
                    best = total;
                    best_col = c;
                    best_pen = p;
                }
            }
        // Back from the end, row by row: each row's bytes.
        std::vector<std::string> pieces(rows_planned_.size());
        int col = best_col;
        std::size_t pen = best_pen;
        for (std::size_t k = rows_planned_.size(); k-- > 0;) {
            const Row& r = rows_planned_[order_[k]];
            const std::size_t erasures = r.looks.size() + 1;
            std::vector<std::string> steps;
            int s = r.exit_state[static_cast<std::size_t>(col) * n + pen];
            int from_col = -1;
            std::size_t from_pen = 0;
            for (;;) {
                const Back b = r.back[static_cast<std::size_t>(s)];
                const std::size_t per = states_per_column(r);
                const int c = s / static_cast<int>(per) + r.lowest;
                const std::size_t p = (static_cast<std::size_t>(s) % per) / erasures;
                if (b.action == ENTER) {
                    from_col = b.prev;
                    from_pen = p;
                    const Place from = k == 0 ? start_place() : exit_place(rows_planned_[order_[k - 1]].row, from_col);
                    steps.push_back(move(from, r.row, c));
                    break;
                }
                const int ps = b.prev;
                const int pc = ps / static_cast<int>(per) + r.lowest;
                const std::size_t pp = (static_cast<std::size_t>(ps) % per) / erasures;
                if (b.action == WRITE) {
                    std::string w = sgr(pp, p);
                    put_bytes(w, charset_, want(r.row, pc).ch);
                    steps.push_back(std::move(w));
                } else if (b.action == JUMP) {
                    steps.push_back(along(pc, c));
                } else {  // ERASE
                    steps.push_back(sgr(pp, p) + "\x1b[K");
                }
                s = ps;
            }
            std::string piece;
            for (std::size_t i = steps.size(); i-- > 0;) piece += steps[i];
            pieces[k] = std::move(piece);
            col = from_col;
            pen = from_pen;
        }
        std::string out;
        for (const std::string& p : pieces) out += p;
        std::size_t end_pen = 0;
        out += finish_from(exit_place(last.row, best_col), best_pen, end_pen);
        final_pen_ = static_cast<int>(end_pen);
        return out;
    }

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
    std::vector<std::vector<int>> pens_with_look_;  // the writable pens of each look
    static constexpr std::uint8_t NOT_SIZED = 0xFF;  // longer than any SGR here
    mutable std::vector<std::uint8_t> sgr_sizes_;   // each SGR's size, slot by slot, where tabled
    std::size_t steps_ = 0;                // the path planner's, for MOST_STEPS
    std::vector<Row> rows_planned_;
    std::vector<std::size_t> order_;  // the order the rows are drawn in
    int final_pen_ = -1;
};

}  // namespace

struct WireEncoder::State {
    Charset charset;
    bool size_known;
    int columns;
    int rows;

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

    State(Charset set, ScreenSize size) : charset(set) {
        size_known = size.columns > 0 && size.rows > 0 && size.columns <= LARGEST_SIDE && size.rows <= LARGEST_SIDE;
        columns = size_known ? size.columns : ASSUMED_COLUMNS;
        rows = size_known ? size.rows : ASSUMED_ROWS;
        want.cells.resize(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
        term.cells = want.cells;
    }

    Cell& cell(Screen& s, int row, int col) {
        return s.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                       static_cast<std::size_t>(col)];
    }

    void forget_all() {
        want.forget();
        term.forget();
        saved = Cursor{};
        clear_waits = cursor_after_clear = false;
        blank_in_unknown_pen = false;
    }

    // ---- Sending what waits ----

    // The terminal brought to what the door's bytes left: its cells and
    // cursor, and the pen too where with_pen says.
    void settle(bool with_pen) {
        if (clear_waits) {
            clear_waits = false;
            if (cursor_after_clear) {
                // Nothing is drawn since the clear: it goes out as it came,
                // from where the door's cursor was.
                if (before_clear.known && !(term.cursor.known && term.cursor.row == before_clear.row &&
                                            term.cursor.col == before_clear.col &&
                                            term.cursor.pending == before_clear.pending)) {
                    const Place from{term.cursor.row, term.cursor.col, term.cursor.known && !term.cursor.pending};
                    *out += move_between(from, before_clear.row, before_clear.col);
                    // After the last column: a cell written there, which the clear blanks.
                    if (before_clear.pending) *out += ' ';
                }
                send_clear();
                take_cells_and_cursor(term.pen, term.pen_known);
            } else {
                settle_over_clear();
            }
            cursor_after_clear = false;
        } else {
            Planner planner(charset, columns, rows, size_known, term, want, saved);
            Pen pen = term.pen;
            bool pen_known = term.pen_known;
            *out += planner.run(pen, pen_known);
            take_cells_and_cursor(pen, pen_known);
        }
        if (with_pen && want.pen_known && (!term.pen_known || term.pen != want.pen)) {
            *out += sgr_between(term.pen, term.pen_known, want.pen);
            term.pen = want.pen;
            term.pen_known = true;
        }
    }

    void take_cells_and_cursor(Pen pen, bool pen_known) {  // by value: it may be term's own
        const Pen wanted_pen = want.pen;
        const bool wanted_known = want.pen_known;
        term = want;
        term.pen = pen;
        term.pen_known = pen_known;
        want.pen = wanted_pen;
        want.pen_known = wanted_known;
    }

    // The door's clear as it is, in a pen whose blank it leaves.
    void send_clear() {
        if (!term.pen_known || !blanks_look_alike(term.pen, clear_pen)) {
            *out += sgr_between(term.pen, term.pen_known, clear_pen);
            term.pen = clear_pen;
            term.pen_known = true;
        }
        *out += "\x1b[2J";
    }

    // The screen since the door's clear, drawn over what the terminal shows
    // or cleared and drawn afresh, whichever is shorter.
    void settle_over_clear() {
        // Over the old screen: where the size is not known, only if what
        // lies past the cells modelled is as the clear would leave it.
        std::string over;
        Pen over_pen = term.pen;
        bool over_pen_known = term.pen_known;
        const bool may_draw_over =
            size_known || (term.outside_blank && blanks_look_alike(term.outside_pen, clear_pen));
        if (may_draw_over) {
            over = Planner(charset, columns, rows, size_known, term, want, saved).run(over_pen, over_pen_known);
            // Cleared, every character costs a byte at least, and a row's
            // blanks in another look as many, up to the 3 of an erase:
            // where the plan over the old screen is no longer, the cleared
            // plan need not be made.
            long fewest_cleared = 4;
            for (int row = 0; row < rows; ++row) {
                long blanks = 0;
                for (int col = 0; col < columns; ++col) {
                    const Cell& c = cell(want, row, col);
                    if (!c.known || (c.ch == ' ' && blanks_look_alike(c.pen, clear_pen))) continue;
                    if (c.ch == ' ')
                        ++blanks;
                    else
                        ++fewest_cleared;
                }
                fewest_cleared += std::min(blanks, 3L);
            }
            if (static_cast<long>(over.size()) <= fewest_cleared) {
                *out += over;
                take_cells_and_cursor(over_pen, over_pen_known);
                return;
            }
        }
        std::string cleared;
        Screen blank = term;
        {
            std::string* real = out;
            out = &cleared;
            Screen kept = term;
            send_clear();
            blank = term;
            term = std::move(kept);
            out = real;
        }
        for (Cell& c : blank.cells) c = Cell{' ', clear_pen, true};
        blank.cursor = Cursor{};
        blank.outside_blank = true;
        blank.outside_pen = clear_pen;
        Pen pen_after_clear = blank.pen;
        bool known_after_clear = blank.pen_known;
        Planner afresh(charset, columns, rows, size_known, blank, want, saved);
        cleared += afresh.run(pen_after_clear, known_after_clear);

        if (may_draw_over && over.size() < cleared.size()) {
            *out += over;
            take_cells_and_cursor(over_pen, over_pen_known);
            return;
        }
        *out += cleared;
        take_cells_and_cursor(pen_after_clear, known_after_clear);
    }

    // ---- Sequences that go out as they came ----

    // The terminal brought to the door's state, then the sequence itself;
    // after it, what it did is applied to both models by the caller.
    void pass(bool with_pen = true) {
        settle(with_pen);
        *out += seq;
        passed_with_pen = with_pen;
    }
    void after_pass() {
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
    void pass_forgetting() {
        pass();
        forget_all();
    }
    void pass_tainting() {
        pass();
        forget_all();
        tainted = true;
    }
    // Sent as it came; the cursor is lost (and the cells, with cells_too).
    void pass_losing_cursor(bool cells_too) {
        pass(cells_too);  // a scroll's new line comes in the pen's background
        want.cursor = Cursor{};
        if (cells_too) {
            for (Cell& c : want.cells) c.known = false;
            want.outside_blank = false;
        }
        after_pass();
    }

    // ---- The door's bytes, read as a terminal reads them ----

    void scroll_up(Screen& s) {
        s.outside_blank = false;
        std::move(s.cells.begin() + columns, s.cells.end(), s.cells.begin());
        for (int col = 0; col < columns; ++col) cell(s, rows - 1, col).known = false;
    }

    void put_char(char32_t ch) {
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

    void control(unsigned char byte) {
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

    void erase(char final, int how) {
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

    void move_to(int row, int col) {  // 1-based, as the sequence says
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

    void move_by(char final, int n) {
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

    void sgr(const std::vector<int>& params) {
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

    void save_cursor() {
        const Cursor& at = want.cursor;
        if (at.known && !at.pending && saved.known && saved.row == at.row && saved.col == at.col)
            return;  // the terminal holds this already
        pass(false);
        saved = at.known && !at.pending ? at : Cursor{};  // terminals differ on a pending wrap
        after_pass();
    }

    // Only the place comes back, as on ANSI.SYS and the terminals after it.
    void restore_cursor() {
        if (saved.known) {
            want.cursor = saved;
            cursor_after_clear = false;
            return;
        }
        pass(false);
        want.cursor = Cursor{};
        after_pass();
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

    // A sequence or character is whole: what it does, and out it goes.
    template <class Handler>
    void complete(Handler handler) {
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

std::string WireEncoder::encode(std::string_view bytes, bool ansi, bool last) {
    State& s = *state_;
    if (!ansi) {
        // The door's colours of before go out first: its bytes from now on
        // show in them.
        std::string out;
        if (!s.tainted && s.parse == State::Parse::Ground && s.want.pen_known &&
            (!s.term.pen_known || s.term.pen != s.want.pen))
            out = sgr_between(s.term.pen, s.term.pen_known, s.want.pen);
        s.forget_all();
        s.parse = State::Parse::Ground;
        s.seq.clear();
        s.seq_sent = 0;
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
        s.settle(last || cut);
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

void WireEncoder::forget() {
    State& s = *state_;
    s.forget_all();
    s.parse = State::Parse::Ground;
    s.seq.clear();
    s.seq_sent = 0;
}

}  // namespace zm
