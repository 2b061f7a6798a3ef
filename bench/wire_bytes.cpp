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
//     from the last column), and an erase moves it not at all. A run of
//     cells that need a character is reached for free only when the cursor
//     is at its first cell already, or the cell before it is one that
//     changes to a blank (its space, counted above, may move the cursor
//     on), or it begins a line and the last cell of the line above
//     changes; every other run needs at least one byte of movement (CR,
//     LF, BS or a sequence). So does the cursor's end place, unless it is
//     where it was, or just after a changed cell;
//   - a bell the door sends is one byte that draws nothing.
// Each part counts bytes no other part counts, so the sum is a lower bound;
// a real encoder pays more (a sequence's parameters, a move's digits).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/wire_games.h"
#include "tests/support/wire_grid_stub.h"

namespace zm::test {
namespace {

int char_bytes(char32_t ch, Charset charset) {
    if (charset == Charset::Cp437 || ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    return 4;
}

// The whole pen, and what of it a blank shows.
using Pen = std::tuple<int, int, bool, bool, bool, bool>;
Pen pen_of(const GridCell& c) { return {c.fg, c.bg, c.bold, c.underline, c.blink, c.reverse}; }
using BlankLook = std::tuple<int, bool, bool, int>;
BlankLook blank_look(const GridCell& c) { return {c.bg, c.reverse, c.underline, c.reverse ? c.fg : 0}; }

struct Snapshot {
    std::vector<GridCell> cells;
    std::pair<int, int> cursor;
    GridCell pen;
};

Snapshot snapshot(const VtermGrid& grid) {
    Snapshot s;
    for (int r = 0; r < VtermGrid::ROWS; ++r)
        for (int c = 0; c < VtermGrid::COLUMNS; ++c) s.cells.push_back(grid.cell(r, c));
    s.cursor = grid.cursor();
    s.pen = grid.pen();
    return s;
}

// The fewest bytes that take the terminal from `from` to `to` (see above).
long lower_bound(const Snapshot& from, const Snapshot& to, const std::string& bytes, Charset charset) {
    constexpr int ROWS = VtermGrid::ROWS, COLUMNS = VtermGrid::COLUMNS;
    auto changed = [&](int r, int c) {
        const std::size_t i = static_cast<std::size_t>(r * COLUMNS + c);
        return !from.cells[i].looks_like(to.cells[i]);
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
                bound += char_bytes(cell.ch, charset);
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

    // Runs of cells that need a character: the first cell of each must be
    // reached. A changed blank to its left may be written as a space, and
    // that space's byte is counted with the blanks, so such a run is free.
    auto blank_changed = [&](int r, int c) {
        return changed(r, c) && to.cells[static_cast<std::size_t>(r * COLUMNS + c)].blank();
    };
    auto needs_char = [&](int r, int c) { return changed(r, c) && !blank_changed(r, c); };
    std::set<std::pair<int, int>> free_ends{from.cursor};
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            if (changed(r, c)) free_ends.insert({r, std::min(c + 1, COLUMNS - 1)});
            if (!needs_char(r, c) || (c > 0 && needs_char(r, c - 1))) continue;
            const bool reached = std::make_pair(r, c) == from.cursor || (c > 0 && blank_changed(r, c - 1)) ||
                                 (c == 0 && r > 0 && changed(r - 1, COLUMNS - 1));
            if (!reached) ++bound;
        }
    if (!free_ends.count(to.cursor)) ++bound;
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
            VtermGrid grid(charset);
            Snapshot state = snapshot(grid);
            for (std::size_t m = 0; m < plain.marks.size(); ++m) {
                Row row{plain.marks[m].screen, name};
                row.before = static_cast<long>(bytes_of(plain, m).size());
                row.after = static_cast<long>(bytes_of(lean, m).size());
                // One flush at a time: each is a screen the caller sees.
                for (std::size_t i = plain.first_write(m); i < plain.first_write(m + 1); ++i) {
                    grid.feed(plain.writes[i].bytes);
                    Snapshot next = snapshot(grid);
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
