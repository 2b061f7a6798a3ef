// The bytes each screen of a game costs on the wire: the door host's bytes
// with the wire encoder off ("before") and on ("after"), and a lower bound
// on what any encoder must send to draw the same screen, from the grids a
// terminal emulator (libvterm) shows. The games are those of the wire
// screens test (tests/support/wire_games.h), in both character sets.
//
// The lower bound, for each flush of a screen (the door's pacing makes every
// flush a screen the caller must see: the reels' pauses split a pull): the
// fewest bytes of the encoder's set (printable characters, CR, LF, BS, BEL,
// ESC [ n A/B/C/D, ESC [ r ; c H, ESC [ J and ESC [ K with 0, 1, 2, SGR,
// ESC [ s/u) that take the terminal from the cells and cursor before the
// flush to those after it. The pen and the place ESC [ s saved are not seen,
// so each flush may find whatever an encoder left there: the bound takes the
// most favourable. It splits every way of drawing the flush into bytes of
// kinds no two parts count twice, and bounds each kind:
//   - scrolls: a LF on the last row (or a character written past its end)
//     moves every row up. For each number of scrolls s the cells the flush
//     finds are the rows moved up, the s rows brought in blank in a look the
//     encoder may choose, and places count where they end up; the bound is
//     the least over s. Each scroll costs a byte but those a character of
//     the first column may trigger, and before the first the cursor goes to
//     the last row (see the moves);
//   - characters: every cell that looks different afterwards (blanks by
//     what the eye sees) and shows a character is written last by its
//     character: its bytes (one in code page 437, its UTF-8 length else);
//   - SGR: a cell takes the pen in force when it is written, a space the
//     whole pen, an erase its background. The shortest SGR from pen a to b
//     is exact: only the changes (ESC [ 3 3 ; 4 1 m) when nothing must go
//     off, else a reset and b (ESC [ ; 1 ; 3 3 m, ESC [ m for the default
//     pen). Several SGRs in a row are never shorter than one with all their
//     parameters, so the SGRs between two writes cost at least the one from
//     the first's pen to the second's;
//   - blanks, counted two ways (the larger is kept). One: each look of the
//     blanks is all spaces, a byte each, or has an erase, 3 bytes at least;
//     every way for the four largest looks is tried with the moves below.
//     Two: an erase blanks a region in its look: to the end or from the
//     start of a line (or the screen), or all of it, so in a row the cells
//     an erase reaches last form pieces with one gap at most, each piece an
//     erase of its own (3 bytes; one that spans rows is counted once per
//     look for the whole screen). A piece's collateral counts: an unchanged
//     character it covers is written again (its bytes), a blank not of its
//     look is a space again (a byte). A search over each row's pieces gives
//     the least;
//   - moves and SGRs: the bytes between the writes counted above. Each run
//     to draw (cells of one pen next to each other needing characters, or,
//     where a look's blanks are all spaces, blanks of one look) is begun at
//     its leftmost cell, or elsewhere and then its leftmost cell is reached
//     by itself: from where an earlier write left the cursor (the next
//     cell, or after the last column the next line's first) and in its pen.
//     The way costs the moves: CR, LF, BS or a byte written 1 each,
//     ESC [ A 3 (the other single steps are dearer than LF, a write, BS),
//     the top left corner 3 (ESC [ H) and any other place 4 (ESC [ r ; c H,
//     ESC [ u and a step; a longer relative move is 4 bytes or more), plus
//     the SGR from that write's pen to the run's. A place inside a run left
//     for another costs a byte more: the run's next cell must then be
//     reached some other way. The flush's start (in any pen) and the place
//     the first scroll leaves the cursor serve one way each; the cursor's
//     last place is reached the same way (no pen); the place ESC [ s saved
//     before the flush may take one byte off two of them. An erase does not
//     move the cursor, and a space where its look is erased moves it as any
//     byte does: neither is a place of its own (going there and on is no
//     cheaper than going on straight). For the second blank count any cell
//     may be written again, so every place counts. The moves alone plus the
//     SGRs that enter each pen the runs need once (but the first) count too
//     (the larger is kept);
//   - a bell the door sends is one byte that draws nothing.
// Each part counts bytes no other part counts, so the sum is a lower bound;
// a real encoder pays more (the order of its writes, moves it repeats).
//
// The table's numbers (screen, charset, before, after, bound) are committed
// in bench/wire_bytes.baseline: a run whose rows differ from it says which
// and exits 1, so a change of the encoder's bytes is never missed. A new
// baseline is written only on purpose: --write-baseline (--baseline FILE
// reads or writes another file).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/vterm_grid.h"
#include "support/wire_games.h"

namespace zm::test {
namespace {

constexpr int ROWS = 25, COLUMNS = 80, CELLS = ROWS * COLUMNS;
constexpr long FAR = 1L << 40;  // no way found

int at(int r, int c) { return r * COLUMNS + c; }

long char_bytes(const std::u32string& chars, Charset charset) {
    long n = 0;
    for (char32_t ch : chars) n += charset == Charset::Cp437 || ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    return n;
}

// A pen of the encoder's set: what SGR can give the cells written next.
struct Pen {
    int fg = -1, bg = -1;
    bool bold = false, underline = false, blink = false, reverse = false;
    auto operator<=>(const Pen&) const = default;
};
Pen pen_of(const GridCell& c) { return {c.fg, c.bg, c.bold, c.underline, c.blink, c.reverse}; }

// What a blank shows: its background alone, or all of its pen when it is
// reversed or underlined (the blank rule of the grids).
struct Look {
    Pen pen;
    bool whole = false;
    auto operator<=>(const Look&) const = default;
};
Look look_of(const GridCell& c) {
    if (c.reverse || c.underline) return {pen_of(c), true};
    Pen p;
    p.bg = c.bg;
    return {p, false};
}

// The shortest single SGR from pen a to pen b (see above); a chain of them
// is never shorter, since one SGR with all their parameters does the same.
long sgr_cost(const Pen& a, const Pen& b) {
    if (a == b) return 0;
    long set_length = 0, set_count = 0;
    auto set = [&](long length) { set_length += length, ++set_count; };
    if (b.bold) set(1);
    if (b.underline) set(1);
    if (b.blink) set(1);
    if (b.reverse) set(1);
    if (b.fg != -1) set(2);
    if (b.bg != -1) set(2);
    long best = set_count == 0 ? 3 : 3 + set_length + set_count;  // ESC [ m, ESC [ ; 1 ; 3 3 m
    const bool only_on = !(a.bold && !b.bold) && !(a.underline && !b.underline) && !(a.blink && !b.blink) &&
                         !(a.reverse && !b.reverse) && (a.fg == b.fg || b.fg != -1) && (a.bg == b.bg || b.bg != -1);
    if (only_on) {
        long length = 0, count = 0;
        auto change = [&](bool differs, long l) {
            if (differs) length += l, ++count;
        };
        change(a.bold != b.bold, 1);
        change(a.underline != b.underline, 1);
        change(a.blink != b.blink, 1);
        change(a.reverse != b.reverse, 1);
        change(a.fg != b.fg, 2);
        change(a.bg != b.bg, 2);
        best = std::min(best, 3 + length + count - 1);  // ESC [ 3 3 ; 4 1 m
    }
    return best;
}

// The shortest SGR to pen q from any pen that gives a blank the look l:
// q itself with that background and without reverse or underline, unless
// the look is a whole pen.
long sgr_from_look(const Look& l, const Pen& q) {
    if (l.whole) return sgr_cost(l.pen, q);
    Pen p = q;
    p.bg = l.pen.bg;
    p.reverse = p.underline = false;
    return sgr_cost(p, q);
}

// One way the flush may go: the cells as it finds them (after s scrolls:
// the rows moved up, the rows the scrolls brought in blank in a look the
// encoder may choose), the cursor it starts at, the cells and cursor it
// must leave.
struct Scene {
    std::vector<GridCell> before;
    int fresh_from = ROWS;  // rows from here on came in with the scrolls
    std::pair<int, int> start;
    const std::vector<GridCell>* after;
    std::pair<int, int> end;
    Charset charset;
};

enum class Kind { Same, Write, Blank };

// What each cell needs, and the runs of written cells of one pen.
struct Needs {
    std::vector<Kind> kind;
    std::vector<int> segment;  // the run of a written cell, -1 for others
    struct Segment {
        int row, first, last;
        Pen pen;
    };
    std::vector<Segment> segments;
    long chars = 0;
};

Needs needs_of(const Scene& s) {
    Needs n;
    n.kind.assign(CELLS, Kind::Same);
    n.segment.assign(CELLS, -1);
    const std::vector<GridCell>& to = *s.after;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) {
            const int i = at(r, c);
            const bool fresh = r >= s.fresh_from;
            if (to[i].width == 0) continue;  // a wide character's right half: written with its left
            if (to[i].blank())
                n.kind[i] = fresh || cells_look_alike(s.before[i], to[i]) ? Kind::Same : Kind::Blank;
            else
                n.kind[i] = !fresh && cells_look_alike(s.before[i], to[i]) ? Kind::Same : Kind::Write;
            if (n.kind[i] != Kind::Write) continue;
            n.chars += char_bytes(to[i].chars, s.charset);
            const Pen pen = pen_of(to[i]);
            if (c > 0 && n.segment[i - 1] >= 0 && n.segments.back().pen == pen) {
                n.segments.back().last = c;
            } else {
                n.segments.push_back({r, c, c, pen});
            }
            n.segment[i] = static_cast<int>(n.segments.size()) - 1;
        }
    return n;
}

// The cheapest ways to each cell from labelled starting places, the two
// best with different labels (so that a run can be reached other than from
// itself). Moves: CR, LF (not on the last row: it scrolls), BS and writing
// a cell (any byte) 1 each, ESC [ A 3 (ESC [ B, C, D are dearer than LF,
// a write, BS), any place 4 (ESC [ r ; c H, or ESC [ u and one step) and
// the top left corner 3 (ESC [ H). Longer relative moves cost 4 or more.
struct Reach {
    long d[2] = {FAR, FAR};
    int label[2] = {-3, -3};
    bool offer(long cost, int l) {
        if (l == label[0]) {
            if (cost >= d[0]) return false;
            d[0] = cost;
            return true;
        }
        if (l == label[1]) {
            if (cost >= d[1]) return false;
            d[1] = cost;
            if (d[1] < d[0]) std::swap(d[0], d[1]), std::swap(label[0], label[1]);
            return true;
        }
        if (cost < d[0]) {
            d[1] = d[0], label[1] = label[0];
            d[0] = cost, label[0] = l;
            return true;
        }
        if (cost < d[1]) {
            d[1] = cost, label[1] = l;
            return true;
        }
        return false;
    }
    long other_than(int l) const { return label[0] != l ? d[0] : d[1]; }
};

struct Source {
    int cell;
    long cost;
    int label;
};

std::vector<Reach> reach(const std::vector<Source>& sources) {
    std::vector<Reach> best(CELLS);
    Reach first;  // the two cheapest sources: any place is 4 more (3 for the corner)
    for (const Source& s : sources) first.offer(s.cost, s.label);
    for (int k = 0; k < 2; ++k)
        if (first.d[k] < FAR)
            for (int cell = 0; cell < CELLS; ++cell)
                best[static_cast<std::size_t>(cell)].offer(first.d[k] + (cell == 0 ? 3 : 4), first.label[k]);
    // Nothing dearer than those jumps is one of a cell's two best.
    const long limit = (first.d[1] < FAR ? first.d[1] : first.d[0]) + 4;
    if (limit >= FAR) return best;
    std::vector<std::vector<std::pair<int, int>>> buckets(static_cast<std::size_t>(limit + 1));
    auto offer = [&](int cell, long cost, int label) {
        if (cost <= limit && best[static_cast<std::size_t>(cell)].offer(cost, label))
            buckets[static_cast<std::size_t>(cost)].push_back({cell, label});
    };
    for (const Source& s : sources) offer(s.cell, s.cost, s.label);
    for (long d = 0; d <= limit; ++d) {
        for (std::size_t k = 0; k < buckets[static_cast<std::size_t>(d)].size(); ++k) {
            const auto [cell, label] = buckets[static_cast<std::size_t>(d)][k];
            const Reach& here = best[static_cast<std::size_t>(cell)];
            if (!((here.label[0] == label && here.d[0] == d) || (here.label[1] == label && here.d[1] == d))) continue;
            const int r = cell / COLUMNS, c = cell % COLUMNS;
            if (c > 0) offer(at(r, 0), d + 1, label);             // CR
            if (r + 1 < ROWS) offer(at(r + 1, c), d + 1, label);  // LF
            if (c > 0) offer(at(r, c - 1), d + 1, label);         // BS
            if (c + 1 < COLUMNS)
                offer(at(r, c + 1), d + 1, label);  // a cell written
            else if (r + 1 < ROWS)
                offer(at(r + 1, 0), d + 1, label);
            if (r > 0) offer(at(r - 1, c), d + 3, label);  // ESC [ A
        }
    }
    return best;
}

// Where writing cell i leaves the cursor: the next cell, or at the last
// column the cell itself with the next write going to the next line.
template <typename Add>
void after_cell(int i, Add add) {
    const int r = i / COLUMNS, c = i % COLUMNS;
    if (c + 1 < COLUMNS) {
        add(i + 1);
    } else {
        add(i);
        if (r + 1 < ROWS) add(at(r + 1, 0));
    }
}

// The pens the written cells need, in the order the encoder writes them:
// each one but the first is entered by an SGR from another of them.
long pen_walk(const Needs& n) {
    std::set<Pen> pens;
    for (const auto& s : n.segments) pens.insert(s.pen);
    if (pens.size() < 2) return 0;
    long sum = 0, dearest = 0;
    for (const Pen& q : pens) {
        long in = FAR;
        for (const Pen& p : pens)
            if (p != q) in = std::min(in, sgr_cost(p, q));
        sum += in;
        dearest = std::max(dearest, in);
    }
    return sum - dearest;
}

// The shortest SGR from pen a to any pen that gives a blank the look l.
long sgr_to_look(const Pen& a, const Look& l) {
    if (l.whole) return sgr_cost(a, l.pen);
    if (!a.reverse && !a.underline && a.bg == l.pen.bg) return 0;
    Pen only;
    only.bg = l.pen.bg;
    long best = sgr_cost(a, only);
    if (!a.reverse && !a.underline) {
        Pen p = a;
        p.bg = l.pen.bg;
        best = std::min(best, sgr_cost(a, p));
    }
    return best;
}

// From a pen with one look to a pen with another.
long look_to_look(const Look& from, const Look& to) {
    if (from == to) return 0;
    if (from.whole) return sgr_to_look(from.pen, to);
    if (to.whole) return sgr_from_look(from, to.pen);
    return sgr_cost(from.pen, to.pen);
}

// How the blanks of one look are made: any way (the lenient count, and
// each one a place the cursor may be left at for free), every one a space
// (then each run of them is reached like a run of characters), or with an
// erase at least (then a blank left as a space costs its byte).
enum class Blanking { Any, Spaces, Erase };

// Moves and SGRs: the bytes between the writes that count elsewhere (see
// above). rewrites: every unchanged cell may be written too (after an
// erase), so each one's right side is a place the cursor may be left at.
// blanking: how each look of `looks` is made (Any without rewrites).
long positioning(const Scene& s, const Needs& n, bool rewrites, const std::vector<Look>& looks,
                 const std::vector<Blanking>& blanking) {
    const std::vector<GridCell>& to = *s.after;
    auto mode_of = [&](const Look& l) {
        const auto it = std::find(looks.begin(), looks.end(), l);
        return it == looks.end() ? Blanking::Any : blanking[static_cast<std::size_t>(it - looks.begin())];
    };
    // The runs to reach: the runs of characters of one pen, and the runs
    // of blanks of one look where each blank is a space.
    struct Run {
        int row, first, last;
        bool blank;
        Pen pen;
        Look look;
    };
    std::vector<Run> runs;
    std::vector<int> label(CELLS, -1);
    std::vector<Blanking> mode(CELLS, Blanking::Any);
    for (const auto& seg : n.segments) runs.push_back({seg.row, seg.first, seg.last, false, seg.pen, {}});
    for (int i = 0; i < CELLS; ++i) {
        if (n.kind[i] == Kind::Write) label[i] = n.segment[i];
        if (n.kind[i] != Kind::Blank) continue;
        const Look l = look_of(to[i]);
        mode[i] = mode_of(l);
        if (mode[i] != Blanking::Spaces) continue;
        const int c = i % COLUMNS;
        if (c > 0 && label[i - 1] >= 0 && runs[static_cast<std::size_t>(label[i - 1])].blank &&
            runs[static_cast<std::size_t>(label[i - 1])].look == l)
            runs[static_cast<std::size_t>(label[i - 1])].last = c;
        else
            runs.push_back({i / COLUMNS, c, c, true, {}, l});
        label[i] = static_cast<int>(runs.size()) - 1;
    }
    // The places each cell's write leaves the cursor at, with what it
    // costs to go on to a run of pen q or blank look l from there.
    auto sources_for = [&](const Pen* q, const Look* l) {
        std::vector<Source> sources;
        for (int i = 0; i < CELLS; ++i) {
            const bool fresh = i / COLUMNS >= s.fresh_from;
            const bool spaced = n.kind[i] == Kind::Blank || (rewrites && to[i].blank());
            if (n.kind[i] == Kind::Same && !rewrites) continue;
            // A space where its look is erased: its byte and the moves and
            // SGRs before it are those of the next run's way (no cheaper
            // than going there straight, SGRs combined), not a place of
            // its own.
            if (n.kind[i] == Kind::Blank && mode[i] == Blanking::Erase) continue;
            long cost = 0;
            if (fresh && spaced) {
                cost = 0;
            } else if (spaced) {
                const Look from = look_of(to[i]);
                cost = q ? sgr_from_look(from, *q) : l ? look_to_look(from, *l) : 0;
            } else {
                const Pen from = pen_of(to[i]);
                cost = q ? sgr_cost(from, *q) : l ? sgr_to_look(from, *l) : 0;
            }
            // Left inside its run, the next cell of the run must be reached
            // some other way: a byte at least.
            if (label[i] >= 0 && i % COLUMNS + 1 < COLUMNS && label[i + 1] == label[i]) ++cost;
            after_cell(i, [&](int cell) { sources.push_back({cell, cost, label[i]}); });
        }
        return sources;
    };
    std::vector<Source> start{{at(s.start.first, s.start.second), 0, -2}};
    if (s.start.second == COLUMNS - 1 && s.start.first + 1 < ROWS) start.push_back({at(s.start.first + 1, 0), 0, -2});
    // After scrolls the cursor went down to the last row for the first of
    // them, and was left a row further down, logically (see above).
    const bool scrolled = s.fresh_from < ROWS;
    const int way_row = std::max(0, s.fresh_from - 1), exit_row = std::min(ROWS - 1, s.fresh_from);
    std::vector<Source> exit;
    for (int c = 0; scrolled && c < COLUMNS; ++c) exit.push_back({at(exit_row, c), 0, -2});
    const std::vector<Reach> from_start = reach(start);
    const std::vector<Reach> from_exit = reach(exit);
    const std::vector<Reach> moves = reach(sources_for(nullptr, nullptr));
    std::map<Pen, std::vector<Reach>> by_pen;
    std::map<Look, std::vector<Reach>> by_look;
    for (const Run& run : runs) {
        if (!run.blank && !by_pen.count(run.pen)) by_pen[run.pen] = reach(sources_for(&run.pen, nullptr));
        if (run.blank && !by_look.count(run.look)) by_look[run.look] = reach(sources_for(nullptr, &run.look));
    }

    // Each run's first write, then the cursor's last place: from the
    // writes, or (once each) from the flush's start or where the first
    // scroll left the cursor, in any pen.
    struct Interval {
        long cost, start, exit;
    };
    std::vector<Interval> both, move_only;
    for (int k = 0; k < static_cast<int>(runs.size()); ++k) {
        const Run& run = runs[static_cast<std::size_t>(k)];
        const std::vector<Reach>& pen = run.blank ? by_look[run.look] : by_pen[run.pen];
        Interval b{FAR, FAR, FAR}, m{FAR, FAR, FAR};
        // The run's first write is its leftmost cell, or another one and
        // then the leftmost is reached on its own: from anywhere but its
        // left neighbour, which is not in the run. (Another run may count
        // the byte that begun cell needs, having taken its left neighbour's
        // place: it is not counted twice.)
        const auto left = static_cast<std::size_t>(at(run.row, run.first));
        b.cost = pen[left].other_than(k);
        m.cost = moves[left].other_than(k);
        for (int c = run.first; c <= run.last; ++c) {
            const auto i = static_cast<std::size_t>(at(run.row, c));
            if (c > run.first) {
                b.cost = std::min(b.cost, pen[i].other_than(k) - 1 + pen[left].d[0]);
                m.cost = std::min(m.cost, moves[i].other_than(k) - 1 + moves[left].d[0]);
            }
            b.start = std::min(b.start, from_start[i].d[0]);
            b.exit = std::min(b.exit, from_exit[i].d[0]);
        }
        m.start = b.start, m.exit = b.exit;
        both.push_back(b);
        move_only.push_back(m);
    }
    const auto end = static_cast<std::size_t>(at(s.end.first, s.end.second));
    const Interval tail{moves[end].d[0], from_start[end].d[0], from_exit[end].d[0]};
    both.push_back(tail);
    move_only.push_back(tail);
    if (scrolled) {
        // The way to the last row for the first scroll: from a write or
        // the start, not from where that scroll leaves the cursor.
        Interval way{FAR, FAR, FAR};
        for (int c = 0; c < COLUMNS; ++c) {
            const auto i = static_cast<std::size_t>(at(way_row, c));
            way.cost = std::min(way.cost, moves[i].d[0]);
            way.start = std::min(way.start, from_start[i].d[0]);
        }
        both.push_back(way);
        move_only.push_back(way);
    }
    // The place ESC [ s saved before the flush is 3 bytes away: a run's
    // way and the last move may end there, one byte less than any place
    // (intervals of 4 bytes or more).
    auto total = [](const std::vector<Interval>& intervals) {
        long sum = 0;
        int far = 0;
        for (const Interval& i : intervals) sum += i.cost, far += i.cost >= 4;
        // The start used by interval a, the exit by b (-1: by none).
        auto value = [&](int a, int b) {
            long v = sum, f = far;
            for (int j : {a, b}) {
                if (j < 0) continue;
                const Interval& i = intervals[static_cast<std::size_t>(j)];
                const long via = std::min(i.cost, j == a ? i.start : i.exit);
                v -= i.cost - via;
                f -= i.cost >= 4 && via < 4;
            }
            return v - std::min(f, 2L);
        };
        // For each a, the best b is the cheapest exit with or without
        // leaving 4 bytes or more: two of each kind, to pass over a.
        std::vector<int> best[2];
        for (int j = 0; j < static_cast<int>(intervals.size()); ++j) {
            const Interval& i = intervals[static_cast<std::size_t>(j)];
            if (i.exit >= i.cost) continue;
            auto& list = best[i.cost >= 4 && i.exit < 4];
            list.push_back(j);
            std::sort(list.begin(), list.end(), [&](int x, int y) {
                const Interval &p = intervals[static_cast<std::size_t>(x)], &q = intervals[static_cast<std::size_t>(y)];
                return p.cost - p.exit > q.cost - q.exit;
            });
            if (list.size() > 2) list.pop_back();
        }
        long result = FAR;
        for (int a = -1; a < static_cast<int>(intervals.size()); ++a) {
            result = std::min(result, value(a, -1));
            for (const auto& list : best)
                for (int b : list)
                    if (b != a) result = std::min(result, value(a, b));
        }
        return result;
    };
    return std::max(total(both), total(move_only) + pen_walk(n));
}

// Blanks without the collateral, with the moves and SGRs: each look's
// blanks are spaces, one byte each, or it has an erase, 3 bytes at least.
// Every way for the (at most four) largest looks is tried.
long blanks_and_positioning(const Scene& s, const Needs& n) {
    std::map<Look, long> count;
    for (int i = 0; i < CELLS; ++i)
        if (n.kind[i] == Kind::Blank) ++count[look_of((*s.after)[i])];
    std::vector<std::pair<long, Look>> by_size;
    for (const auto& [look, k] : count) by_size.push_back({k, look});
    std::sort(by_size.begin(), by_size.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<Look> looks;
    long rest = 0;
    for (std::size_t j = 0; j < by_size.size(); ++j) {
        if (j < 4)
            looks.push_back(by_size[j].second);
        else
            rest += std::min(by_size[j].first, 3L);
    }
    long best = FAR;
    for (unsigned way = 0; way < 1u << looks.size(); ++way) {
        std::vector<Blanking> blanking;
        long blanks = rest;
        for (std::size_t j = 0; j < looks.size(); ++j) {
            const bool spaces = way >> j & 1;
            blanking.push_back(spaces ? Blanking::Spaces : Blanking::Erase);
            blanks += spaces ? count[looks[j]] : 3;
        }
        best = std::min(best, blanks + positioning(s, n, false, looks, blanking));
    }
    return best;
}

// Blanks counting erases' collateral (see above): a row by row search
// over which erase leaves each cell last, free for looks in `free`.
long erased_row(const Scene& s, const Needs& n, int r, const std::vector<Look>& looks, unsigned free) {
    const std::vector<GridCell>& to = *s.after;
    const int L = static_cast<int>(looks.size());
    auto cell_cost = [&](int c, int l) -> long {  // l: -1 not erased
        const int i = at(r, c);
        if (n.kind[i] == Kind::Write) return 0;
        const GridCell& cell = to[i];
        if (n.kind[i] == Kind::Blank) return l >= 0 && look_of(cell) == looks[static_cast<std::size_t>(l)] ? 0 : 1;
        if (l < 0 || r >= s.fresh_from) return 0;
        if (!cell.blank()) return char_bytes(cell.chars, s.charset);
        return look_of(cell) == looks[static_cast<std::size_t>(l)] ? 0 : 1;
    };
    auto piece = [&](int l) -> long { return free >> l & 1 ? 0 : 3; };
    // States: erased before the gap (look l), in the gap, erased after it.
    std::vector<long> before(static_cast<std::size_t>(L), FAR), after(static_cast<std::size_t>(L), FAR);
    long gap = FAR;
    for (int c = 0; c < COLUMNS; ++c) {
        std::vector<long> nb(before.size(), FAR), na(after.size(), FAR);
        long ng;
        if (c == 0) {
            ng = cell_cost(0, -1);
            for (int l = 0; l < L; ++l) nb[static_cast<std::size_t>(l)] = piece(l) + cell_cost(0, l);
        } else {
            const long best_before = *std::min_element(before.begin(), before.end());
            const long best_after = *std::min_element(after.begin(), after.end());
            ng = std::min(gap, best_before) + cell_cost(c, -1);
            for (int l = 0; l < L; ++l) {
                const auto u = static_cast<std::size_t>(l);
                nb[u] = std::min(before[u], best_before + piece(l)) + cell_cost(c, l);
                na[u] = std::min({after[u], best_after + piece(l), gap + piece(l)}) + cell_cost(c, l);
            }
        }
        before = std::move(nb), after = std::move(na), gap = ng;
    }
    long best = gap;
    for (int l = 0; l < L; ++l)
        best = std::min({best, before[static_cast<std::size_t>(l)], after[static_cast<std::size_t>(l)]});
    return best;
}

long erased_blanks(const Scene& s, const Needs& n) {
    std::set<Look> seen;
    for (int i = 0; i < CELLS; ++i)
        if (n.kind[i] == Kind::Blank) seen.insert(look_of((*s.after)[i]));
    if (seen.empty()) return 0;
    const std::vector<Look> looks(seen.begin(), seen.end());
    auto with = [&](unsigned free) {
        long sum = 3L * __builtin_popcount(free);
        for (int r = 0; r < ROWS; ++r) sum += erased_row(s, n, r, looks, free);
        return sum;
    };
    const unsigned all = (1u << looks.size()) - 1;
    if (looks.size() > 6) return std::min(with(0), 3 + with(all));
    long best = FAR;
    for (unsigned free = 0; free <= all; ++free) best = std::min(best, with(free));
    return best;
}

// Blanks without the collateral: each look needs its cells written as
// spaces or one erase at least.
long plain_blanks(const Scene& s, const Needs& n) {
    std::map<Look, long> count;
    for (int i = 0; i < CELLS; ++i)
        if (n.kind[i] == Kind::Blank) ++count[look_of((*s.after)[i])];
    long sum = 0;
    for (const auto& [look, k] : count) sum += std::min(k, 3L);
    return sum;
}

long scene_bound(const Scene& s) {
    const Needs n = needs_of(s);
    return n.chars + std::max(blanks_and_positioning(s, n), erased_blanks(s, n) + positioning(s, n, true, {}, {}));
}

struct Snapshot {
    std::vector<GridCell> cells;
    std::pair<int, int> cursor;
};

Snapshot snapshot(const VtermGrid& grid) {
    Snapshot s;
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) s.cells.push_back(grid.cell(r, c));
    const VTermPos cursor = grid.cursor();
    s.cursor = {cursor.row, cursor.col};
    return s;
}

// The fewest bytes that take the terminal from `from` to `to` (see above).
long lower_bound(const Snapshot& from, const Snapshot& to, const std::string& bytes, Charset charset) {
    Scene scene{from.cells, ROWS, from.cursor, &to.cells, to.cursor, charset};
    long bound = scene_bound(scene);
    for (int scrolls = 1; scrolls <= ROWS; ++scrolls) {
        Scene scrolled{std::vector<GridCell>(CELLS), ROWS - scrolls,
                       {std::max(0, from.cursor.first - scrolls), from.cursor.second}, &to.cells, to.cursor, charset};
        for (int i = 0; i + scrolls * COLUMNS < CELLS; ++i)
            scrolled.before[static_cast<std::size_t>(i)] = from.cells[static_cast<std::size_t>(i + scrolls * COLUMNS)];
        const Needs n = needs_of(scrolled);
        // Each scroll is a LF on the last row, or a character written past
        // its end, which lands in the first column: one byte each at least
        // beyond the characters of that column.
        long first_column = 0;
        for (int r = 0; r < ROWS; ++r) first_column += n.kind[static_cast<std::size_t>(at(r, 0))] == Kind::Write;
        const long scrolling = n.chars + std::max(0L, scrolls - first_column);
        if (std::max(scrolling, n.chars + plain_blanks(scrolled, n) + pen_walk(n)) >= bound) continue;
        bound = std::min(bound, std::max(scrolling, scene_bound(scrolled)));
    }
    for (char b : bytes)
        if (b == '\a') ++bound;
    return bound;
}

// Cases small enough to know the fewest bytes by hand: each the bytes
// that set the screen up, the flush, an encoding of it as short as known
// (which must draw the same), and what the bound must come to at least.
struct Known {
    const char* name;
    const char* setup;
    const char* flush;
    const char* shortest;
    long least;
};

constexpr Known KNOWN[] = {
    // Exact: the character is the only byte.
    {"one character next to the cursor", "\x1b[2J\x1b[H", "X", "X", 1},
    // Exact: ESC [ K.
    {"a row cleared", "\x1b[2J\x1b[HHELLO WORLD\r", "           \r", "\x1b[K", 3},
    // Nothing to draw.
    {"nothing changes", "\x1b[2J\x1b[HAB", "", "", 0},
    // The start pen is free; the other pen is entered once at least.
    {"two pens alternating", "\x1b[2J\x1b[H", "\x1b[31ma\x1b[32mb\x1b[31ma\x1b[32mb",
     "\x1b[31ma\x1b[32mb\x1b[31ma\x1b[32mb", 4 + 5},
    // The pen: one SGR; the characters.
    {"a word in one pen", "\x1b[2J\x1b[H", "\x1b[1;33mHELLO", "\x1b[1;33mHELLO", 5},
    // ESC [ u could go there, had ESC [ s been sent there before.
    {"the cursor moved only", "\x1b[2J\x1b[H", "\x1b[6;11H", "\x1b[6;11H", 3},
    // An erase from the line's start keeps the word at its end.
    {"blanks before a word kept", "\x1b[2J\x1b[1;22Hxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\x1b[1;79HME\x1b[1;22H",
     "                                         \x1b[1;22H", "\x1b[40C\x1b[1K\x1b[40D", 3},
    // Blanks between words: spaces, or an erase and the words it wipes
    // written again (ESC [ 1 K to the second run wipes AB and ME).
    {"blanks between words kept", "\x1b[2J\x1b[2;1HABxxxxMExxxxCD\x1b[2;3H", "    \x1b[2C    \x1b[2;3H",
     "    \x1b[2C    \x1b[10D", 3 + 2 + 2},
    // A scroll moves every row: the bound may not count the rows again.
    {"a scroll", "\x1b[2J\x1b[HA\r\nB\r\nC\r\nD\r\nE\r\nF\r\nG\r\nH\r\nI\r\nJ\r\nK\r\nL\r\nM\r\nN\r\nO\r\nP\r\nQ\r\nR\r\nS\r\nT\r\nU\r\nV\r\nW\r\nX\r\nY\x1b[H",
     "\x1b[25H\n", "\x1b[25H\n", 3},
};

// The bound of each case: never above its shortest encoding, never below
// what the rules give it by hand. Returns the number that fail.
int check_known() {
    int failed = 0;
    for (const Known& k : KNOWN) {
        for (Charset charset : {Charset::Utf8, Charset::Cp437}) {
            VtermGrid grid(COLUMNS, ROWS, charset), shortest(COLUMNS, ROWS, charset);
            grid.feed(k.setup);
            shortest.feed(k.setup);
            const Snapshot from = snapshot(grid);
            grid.feed(k.flush);
            shortest.feed(k.shortest);
            const long bound = lower_bound(from, snapshot(grid), k.flush, charset);
            const long most = static_cast<long>(std::strlen(k.shortest));
            const std::string differs = grid.differences(shortest);
            if (bound < k.least || bound > most || !differs.empty()) {
                std::printf("KNOWN CASE WRONG: %s (%s): bound %ld, at least %ld, at most %ld\n%s", k.name,
                            charset == Charset::Utf8 ? "utf8" : "cp437", bound, k.least, most, differs.c_str());
                ++failed;
            }
        }
    }
    return failed;
}

// Random flushes of the encoder's set over random screens: each flush is
// an encoding of itself, so its bound may not exceed its length. Returns
// the number that do.
int check_random() {
    std::mt19937 random(18);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    constexpr const char* SGRS[] = {"0", "1", "4", "5", "7", "31", "32", "33", "41", "44", "", "1;33", "0;37;40"};
    auto bytes = [&](int pieces) {
        std::string b;
        for (int k = 0; k < pieces; ++k) {
            switch (pick(11)) {
            case 0: b += "\x1b[" + std::to_string(1 + pick(ROWS)) + ";" + std::to_string(1 + pick(COLUMNS)) + "H"; break;
            case 1: b += std::string("\x1b[") + SGRS[pick(13)] + "m"; break;
            case 2: b += "\x1b[" + std::to_string(pick(3)) + (pick(4) ? "K" : "J"); break;
            case 3: b += "\r"; break;
            case 4: b += "\n"; break;
            case 5: b += "\b"; break;
            case 6: b += "\x1b[" + std::to_string(1 + pick(10)) + "ABCD"[pick(4)]; break;
            case 7: b += pick(2) ? "\x1b[s" : "\x1b[u"; break;
            default:
                for (int n = 1 + pick(6); n > 0; --n) b += pick(3) ? static_cast<char>('a' + pick(3)) : ' ';
            }
        }
        return b;
    };
    int failed = 0;
    for (int t = 0; t < 400; ++t) {
        const Charset charset = t % 2 ? Charset::Cp437 : Charset::Utf8;
        VtermGrid grid(COLUMNS, ROWS, charset);
        grid.feed(bytes(pick(60)));
        const Snapshot from = snapshot(grid);
        const std::string flush = bytes(1 + pick(t % 3 ? 3 : 12));
        grid.feed(flush);
        const long bound = lower_bound(from, snapshot(grid), flush, charset);
        if (bound > static_cast<long>(flush.size())) {
            std::printf("RANDOM CASE WRONG: bound %ld above its own %zu bytes (case %d)\n", bound, flush.size(), t);
            ++failed;
        }
    }
    return failed;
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

// The baseline: a comment, then a row a line, its fields between tabs.
constexpr const char* BASELINE_HEADER =
    "# zm_bench_wire_bytes: screen, charset, before, after, bound; written by --write-baseline\n";

std::string baseline_line(const Row& r) {
    return r.screen + '\t' + r.charset + '\t' + std::to_string(r.before) + '\t' + std::to_string(r.after) + '\t' +
           std::to_string(r.bound);
}

bool write_baseline(const std::string& path, const std::vector<Row>& rows) {
    std::ofstream file(path);
    file << BASELINE_HEADER;
    for (const Row& r : rows) file << baseline_line(r) << '\n';
    return static_cast<bool>(file.flush());
}

// The rows that differ from the baseline, each named; false where it does
// not match (or cannot be read).
bool matches_baseline(const std::string& path, const std::vector<Row>& rows) {
    std::ifstream file(path);
    if (!file) {
        std::printf("\nBaseline %s cannot be read: write it with --write-baseline\n", path.c_str());
        return false;
    }
    std::vector<std::string> committed;
    for (std::string line; std::getline(file, line);)
        if (!line.empty() && line[0] != '#') committed.push_back(line);
    std::vector<std::string> differ;
    for (std::size_t i = 0; i < std::max(rows.size(), committed.size()); ++i) {
        const std::string now = i < rows.size() ? baseline_line(rows[i]) : "(no row)";
        const std::string then = i < committed.size() ? committed[i] : "(no row)";
        if (now != then) differ.push_back("row " + std::to_string(i + 1) + ": now " + now + ", baseline " + then);
    }
    if (differ.empty()) {
        std::printf("\nBaseline %s: all %zu rows the same\n", path.c_str(), rows.size());
        return true;
    }
    std::printf("\nBaseline %s: %zu row%s (fields: screen, charset, before, after, bound)\n", path.c_str(),
                differ.size(), differ.size() == 1 ? " differs" : "s differ");
    for (std::string& d : differ) {
        for (char& c : d)
            if (c == '\t') c = ' ';
        std::printf("  %s\n", d.c_str());
    }
    return false;
}

}  // namespace
}  // namespace zm::test

int main(int argc, char** argv) {
    using namespace zm::test;
    std::string baseline = ZM_WIRE_BYTES_BASELINE;
    bool write = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--write-baseline") {
            write = true;
        } else if (arg == "--baseline" && i + 1 < argc) {
            baseline = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--write-baseline] [--baseline FILE]\n", argv[0]);
            return 2;
        }
    }
    if (check_known() + check_random() > 0) return 1;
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
    std::vector<std::string> missed;
    auto verdict = [&](bool ok, const Row& r, const char* target, const char* what) {
        if (!ok) missed.push_back(r.screen + " " + r.charset + " (" + target + ")");
        std::printf("  %-6s %-32s %-5s %s\n", ok ? "met" : "missed", r.screen.c_str(), r.charset, what);
    };
    for (const Row& r : rows) {
        const bool page = starts_with(r.screen, "viewer: ") && std::strstr(r.screen.c_str(), "page");
        const bool pull = starts_with(r.screen, "pull: ");
        if ((page || pull) && std::strcmp(r.charset, "cp437") == 0) {
            char what[96];
            std::snprintf(what, sizeof what, "%s: after %ld <= 60%% of %ld", page ? "viewer page" : "pull", r.after,
                          r.before);
            verdict(r.after * 100 <= r.before * 60, r, "60% of before", what);
        }
    }
    for (const Row& r : rows) {
        char what[96];
        std::snprintf(what, sizeof what, "after %ld <= 1.25 x bound %ld", r.after, r.bound);
        verdict(r.after * 4 <= r.bound * 5, r, "1.25 x bound", what);
    }
    // The door's own bytes and the encoder's both draw each screen, so a
    // bound above either is no bound: the computation is wrong.
    for (const Row& r : rows) {
        if (r.bound > r.before) {
            std::printf("  BOUND ABOVE THE DOOR'S OWN BYTES: %s %s (%ld > %ld)\n", r.screen.c_str(), r.charset,
                        r.bound, r.before);
            missed.push_back(r.screen + " " + r.charset + " (bound above the door's bytes)");
        }
        if (r.bound > r.after) {
            std::printf("  BOUND ABOVE THE ENCODER'S BYTES: %s %s (%ld > %ld)\n", r.screen.c_str(), r.charset,
                        r.bound, r.after);
            missed.push_back(r.screen + " " + r.charset + " (bound above the encoder's bytes)");
        }
    }
    std::string names;
    for (const std::string& m : missed) names += (names.empty() ? "" : "; ") + m;
    if (missed.empty())
        std::printf("\nAll targets met\n");
    else
        std::printf("\n%zu target%s missed: %s\n", missed.size(), missed.size() == 1 ? "" : "s", names.c_str());

    if (write) {
        if (!write_baseline(baseline, rows)) {
            std::printf("\nBaseline %s cannot be written\n", baseline.c_str());
            return 1;
        }
        std::printf("\nBaseline %s written: %zu rows\n", baseline.c_str(), rows.size());
        return 0;
    }
    return matches_baseline(baseline, rows) ? 0 : 1;
}
