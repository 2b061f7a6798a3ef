// The planner: the fewest bytes (close to) that take the caller's terminal
// from one screen to another. Two plans are made and the shorter kept:
//   - a path through each row's cells, row by row: at each cell whether to
//     write it (with an SGR first where the pen differs), to move on past
//     cells that show what they must (a move, or writing them again where
//     that is shorter), or to erase the rest of the row; the rows joined by
//     the shortest moves between them, in a few orders where they are few;
//   - the changed cells grouped by pen, each pen's runs in one go, the
//     pens in every order where they are few.
// Then the move to where the cursor must end.
#pragma once

#include <string>

#include "screen_model.h"

namespace zm::wire {

// A plan's bytes, and the pen in force after them.
struct Plan {
    std::string bytes;
    Pen pen;
    bool pen_known = false;
};

// From the screen the terminal shows (from: its cells, cursor and pen in
// force) to the one it must show (to: the cells and the cursor; a cell not
// known is left as it is). saved: where the terminal's ESC [ u goes back
// to. Where the size is not told, an erase reaches past the cells
// modelled: it is made only where it leaves what lies there (the two
// screens' outside) as it is.
Plan plan(const Display& display, const Screen& from, const Screen& to, const Cursor& saved);

}  // namespace zm::wire
