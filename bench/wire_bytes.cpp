// The bytes each screen of a game costs on the wire: the door host's bytes
// with the wire encoder off ("before") and on ("after"), and a lower bound
// on what any encoder must send to draw the same screen, from the grids a
// terminal emulator (libvterm) shows. The games are those of the wire
// screens test (tests/support/wire_games.h), in both character sets.
//
// The lower bound, for each flush of a screen (the door's pacing makes every
// flush a screen the caller must see: the reels' pauses split a pull), from
// the grid, cursor and pen before the flush to those after it:
//   - characters: every cell that looks different afterwards (blanks by
//     what the eye sees) and shows a character must have that character
//     written there: its bytes (one in code page 437, its UTF-8 length
//     otherwise). No sequence of the encoder's set moves cells (none of
//     these screens scrolls), so nothing else puts a character in a cell;
//   - blanks: k cells that become blank cost at least min(k, 3): written as
//     spaces, one byte each, or erased, and the shortest erase (ESC [ K,
//     ESC [ J) is 3 bytes;
//   - attributes: a cell takes the pen in force when it is written, and a
//     blank the background of the pen in force when it is erased; only SGR
//     changes the pen, one value per sequence. The shortest SGR is ESC [ m
//     (3 bytes), and it gives only the terminal's default pen; any other
//     needs a parameter (4 bytes at least, ESC [ 1 m). So every distinct
//     pen the written cells need (and the pen the flush leaves in force,
//     which the encoder must leave too), other than the one in force
//     before, costs 3 or 4 bytes; a blank whose look (background, reverse,
//     underline) no such pen gives costs 3 more for each such look;
//   - movement: writing moves the cursor right (and on to the next line
//     from the last column), and an erase moves it not at all. The first
//     cell of each run of cells that need a character must be reached, by
//     the bytes between the last character written before it and it. They
//     start where some writing left the cursor (just after a changed cell;
//     a changed blank's space is counted above already, so it may move the
//     cursor for free) or where the flush began, and cost at least the
//     cheapest way from the nearest such place: CR, LF, BS or rewriting a
//     cell of the line (its bytes) for one step, ESC [ n A/B/C/D for n
//     steps (3 bytes, and n's digits above 1), ESC [ r ; c H for any place
//     (3 to 8 bytes); the place the flush began counts as free to return
//     to (ESC [ u, its ESC [ s not counted). So does the cursor's place at
//     the end. Within a run, each place where the pen changes is passed by
//     a move or by an SGR right there; the SGRs the pens above count may
//     serve some of them, every other one costs at least a byte;
//   - a bell the door sends is one byte that draws nothing.
// Each part counts bytes no other part counts, so the sum is a lower bound;
// a real encoder pays more (an SGR's parameters, the order of its writes).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/wire_games.h"
#include "tests/support/vterm_grid.h"

namespace zm::test {
namespace {

long char_bytes(const std::u32string& chars, Charset charset) {
    long n = 0;
    for (char32_t ch : chars) n += charset == Charset::Cp437 || ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    return n;
}

// The pen in force, followed through the SGR sequences of the bytes (the
// grid shows the cells' attributes, not the terminal's pen).
class PenTracker {
public:
    void feed(std::string_view bytes) {
        for (char c : bytes) {
            if (sequence_.empty()) {
                if (c == '\x1b') sequence_ = c;
                continue;
            }
            sequence_ += c;
            const auto byte = static_cast<unsigned char>(c);
            if (sequence_.size() == 2 && c != '[') {
                sequence_.clear();
            } else if (sequence_.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
                if (c == 'm') apply(sequence_.substr(2, sequence_.size() - 3));
                sequence_.clear();
            }
        }
    }
    const GridCell& pen() const { return pen_; }

private:
    void apply(const std::string& parameters) {
        std::size_t at = 0;
        do {
            const std::size_t end = std::min(parameters.find(';', at), parameters.size());
            const int p = end > at ? std::atoi(parameters.substr(at, end - at).c_str()) : 0;
            if (p == 0) pen_ = GridCell{};
            else if (p == 1) pen_.bold = true;
            else if (p == 4) pen_.underline = true;
            else if (p == 5) pen_.blink = true;
            else if (p == 7) pen_.reverse = true;
            else if (p >= 30 && p <= 37) pen_.fg = p - 30;
            else if (p >= 40 && p <= 47) pen_.bg = p - 40;
            at = end + 1;
        } while (at <= parameters.size());
    }
    std::string sequence_;
    GridCell pen_;
};

// The whole pen, and what of it a blank shows.
using Pen = std::tuple<int, int, bool, bool, bool, bool>;
Pen pen_of(const GridCell& c) { return {c.fg, c.bg, c.bold, c.underline, c.blink, c.reverse}; }
// A blank shows its background alone, unless it is reversed or underlined.
using BlankLook = Pen;
BlankLook blank_look(const GridCell& c) {
    if (c.reverse || c.underline) return pen_of(c);
    return {0, c.bg, false, false, false, false};
}

constexpr int ROWS = 25, COLUMNS = 80;

struct Snapshot {
    std::vector<GridCell> cells;
    std::pair<int, int> cursor;
    GridCell pen;
};

Snapshot snapshot(const VtermGrid& grid, const PenTracker& pen) {
    Snapshot s;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) s.cells.push_back(grid.cell(r, c));
    const VTermPos cursor = grid.cursor();
    s.cursor = {cursor.row, cursor.col};
    s.pen = pen.pen();
    return s;
}

int digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The cheapest movement to each cell from the places writing may have left
// the cursor (see above): Dijkstra over CR, LF, BS, a cell rewritten and
// the relative moves; ESC [ r ; c H goes anywhere from anywhere, so it
// starts each cell's cost.
template <typename Changed>
std::vector<long> move_costs(const Snapshot& from, const Snapshot& to, const Changed& changed, Charset charset) {
    auto index = [](int r, int c) { return static_cast<std::size_t>(r * COLUMNS + c); };
    std::vector<long> cost(static_cast<std::size_t>(ROWS * COLUMNS));
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c)
            cost[index(r, c)] = r == 0 && c == 0 ? 3
                                : c == 0      ? 3 + digits(r + 1)
                                : r == 0      ? 4 + digits(c + 1)
                                              : 4 + digits(r + 1) + digits(c + 1);
    cost[index(from.cursor.first, from.cursor.second)] = 0;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            if (!changed(r, c)) continue;
            if (c + 1 < COLUMNS) cost[index(r, c + 1)] = 0;
            else {
                cost[index(r, c)] = 0;  // the pending wrap
                if (r + 1 < ROWS) cost[index(r + 1, 0)] = 0;
            }
        }
    using Item = std::pair<long, std::size_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (std::size_t i = 0; i < cost.size(); ++i) queue.push({cost[i], i});
    auto relax = [&](long d, int r, int c) {
        if (r < 0 || r >= ROWS || c < 0 || c >= COLUMNS) return;
        if (d < cost[index(r, c)]) {
            cost[index(r, c)] = d;
            queue.push({d, index(r, c)});
        }
    };
    while (!queue.empty()) {
        const auto [d, i] = queue.top();
        queue.pop();
        if (d != cost[i]) continue;
        const int r = static_cast<int>(i) / COLUMNS, c = static_cast<int>(i) % COLUMNS;
        relax(d + 1, r, 0);      // CR
        relax(d + 1, r + 1, c);  // LF
        relax(d + 1, r, c - 1);  // BS
        const GridCell& here = to.cells[i];
        relax(d + (here.blank() ? 1 : char_bytes(here.chars, charset)), r, c + 1);  // rewritten
        for (int n = 1; n < std::max(ROWS, COLUMNS); ++n) {
            const long move = 3 + (n > 1 ? digits(n) : 0);
            relax(d + move, r - n, c);
            relax(d + move, r + n, c);
            relax(d + move, r, c + n);
            relax(d + move, r, c - n);
        }
    }
    return cost;
}

// The fewest bytes that take the terminal from `from` to `to` (see above).
long lower_bound(const Snapshot& from, const Snapshot& to, const std::string& bytes, Charset charset) {
    auto changed = [&](int r, int c) {
        const std::size_t i = static_cast<std::size_t>(r * COLUMNS + c);
        return !cells_look_alike(from.cells[i], to.cells[i]);
    };
    long bound = 0;
    long blanks = 0;
    std::set<Pen> pens{pen_of(to.pen)};
    std::set<BlankLook> blank_looks;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            if (!changed(r, c)) continue;
            const GridCell& cell = to.cells[static_cast<std::size_t>(r * COLUMNS + c)];
            if (cell.blank()) {
                ++blanks;
                blank_looks.insert(blank_look(cell));
            } else {
                bound += char_bytes(cell.chars, charset);
                pens.insert(pen_of(cell));
            }
        }
    bound += std::min(blanks, 3L);
    pens.erase(pen_of(from.pen));
    for (const Pen& p : pens) bound += p == pen_of(GridCell{}) ? 3 : 4;
    std::set<BlankLook> given{blank_look(from.pen)};
    for (const Pen& p : pens) {
        GridCell c;
        std::tie(c.fg, c.bg, c.bold, c.underline, c.blink, c.reverse) = p;
        given.insert(blank_look(c));
    }
    for (const BlankLook& look : blank_looks)
        if (!given.count(look)) bound += 3;

    // Inside a run, a cell whose pen differs from its left neighbour's is
    // reached by a move or right after that neighbour with an SGR between:
    // each such switch needs an SGR of its own, but the pens above already
    // count one SGR each, so only the switches beyond their number count,
    // at a byte each (a move is the cheaper way past them).
    auto needs_char = [&](int r, int c) {
        return changed(r, c) && !to.cells[static_cast<std::size_t>(r * COLUMNS + c)].blank();
    };
    auto pen_at = [&](int r, int c) { return pen_of(to.cells[static_cast<std::size_t>(r * COLUMNS + c)]); };
    const std::vector<long> distance = move_costs(from, to, changed, charset);
    auto cost_to = [&](int r, int c) { return distance[static_cast<std::size_t>(r * COLUMNS + c)]; };
    long switches = 0;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            if (!needs_char(r, c)) continue;
            if (c > 0 && needs_char(r, c - 1)) {
                if (pen_at(r, c - 1) != pen_at(r, c)) ++switches;
                continue;
            }
            bound += cost_to(r, c);
        }
    bound += cost_to(to.cursor.first, to.cursor.second);
    bound += std::max(0L, switches - static_cast<long>(pens.size()));
    for (char b : bytes)
        if (b == '\a') ++bound;
    return bound;
}

struct Row {
    std::string screen;
    const char* charset;
    long before = 0, after = 0, bound = 0;
};

std::string bytes_of(const WireRun& run, std::size_t mark) {
    std::string out;
    for (std::size_t i = run.first_write(mark); i < run.first_write(mark + 1); ++i) out += run.writes[i].bytes;
    return out;
}

std::vector<Row> measure() {
    std::vector<Row> rows;
    for (Charset charset : {Charset::Utf8, Charset::Cp437}) {
        for (const WireGame& game : wire_games()) {
            const char* name = charset == Charset::Utf8 ? "utf8" : "cp437";
            const WireRun plain = play_wire_game(game, charset, false);
            const WireRun lean = play_wire_game(game, charset, true);
            VtermGrid grid(COLUMNS, ROWS, charset);
            PenTracker pen;
            Snapshot state = snapshot(grid, pen);
            for (std::size_t m = 0; m < plain.marks.size(); ++m) {
                Row row{plain.marks[m].screen, name};
                row.before = static_cast<long>(bytes_of(plain, m).size());
                row.after = static_cast<long>(bytes_of(lean, m).size());
                // One flush at a time: each is a screen the caller sees.
                for (std::size_t i = plain.first_write(m); i < plain.first_write(m + 1); ++i) {
                    grid.feed(plain.writes[i].bytes);
                    pen.feed(plain.writes[i].bytes);
                    Snapshot next = snapshot(grid, pen);
                    row.bound += lower_bound(state, next, plain.writes[i].bytes, charset);
                    state = std::move(next);
                }
                // A screen that several games draw alike is shown once.
                const bool again = std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
                    return r.screen == row.screen && r.charset == row.charset && r.before == row.before &&
                           r.after == row.after && r.bound == row.bound;
                });
                if (row.before > 0 && !again) rows.push_back(row);
            }
        }
    }
    return rows;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace
}  // namespace zm::test

int main() {
    using namespace zm::test;
    const std::vector<Row> rows = measure();
    std::printf("Bytes on the wire for each screen, the door's own (before) and through the wire encoder (after)\n\n");
    std::printf("| %-32s | %-7s | %7s | %7s | %8s | %7s | %11s |\n", "screen", "charset", "before", "after",
                "after %", "bound", "after/bound");
    std::printf("|%s|%s|%s|%s|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(9, '-').c_str(),
                std::string(9, '-').c_str(), std::string(9, '-').c_str(), std::string(10, '-').c_str(),
                std::string(9, '-').c_str(), std::string(13, '-').c_str());
    for (const Row& r : rows)
        std::printf("| %-32s | %-7s | %7ld | %7ld | %7.1f%% | %7ld | %11.2f |\n", r.screen.c_str(), r.charset,
                    r.before, r.after, 100.0 * static_cast<double>(r.after) / static_cast<double>(r.before),
                    r.bound, r.bound > 0 ? static_cast<double>(r.after) / static_cast<double>(r.bound) : 0.0);

    // The targets: a viewer page and a pull at most 60% of their bytes
    // before, in code page 437; every screen within 1.25 x its bound.
    std::printf("\nTargets\n");
    int missed = 0;
    auto verdict = [&](bool ok, const Row& r, const char* what) {
        if (!ok) ++missed;
        std::printf("  %-4s %-32s %-5s %s\n", ok ? "pass" : "FAIL", r.screen.c_str(), r.charset, what);
    };
    for (const Row& r : rows) {
        const bool page = starts_with(r.screen, "viewer: ") && std::strstr(r.screen.c_str(), "page");
        const bool pull = starts_with(r.screen, "pull: ");
        if ((page || pull) && std::strcmp(r.charset, "cp437") == 0) {
            char what[96];
            std::snprintf(what, sizeof what, "%s: after %ld <= 60%% of %ld", page ? "viewer page" : "pull", r.after,
                          r.before);
            verdict(r.after * 100 <= r.before * 60, r, what);
        }
    }
    for (const Row& r : rows) {
        char what[96];
        std::snprintf(what, sizeof what, "after %ld <= 1.25 x bound %ld", r.after, r.bound);
        verdict(r.after * 4 <= r.bound * 5, r, what);
    }
    // The door's own bytes draw each screen, so a bound above them is no
    // bound: the computation is wrong.
    for (const Row& r : rows)
        if (r.bound > r.before) {
            std::printf("  BOUND ABOVE THE DOOR'S OWN BYTES: %s %s (%ld > %ld)\n", r.screen.c_str(), r.charset,
                        r.bound, r.before);
            ++missed;
        }
    std::printf("\n%d target%s missed\n", missed, missed == 1 ? "" : "s");
    return 0;
}
