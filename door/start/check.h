// --check: what a start with the same options would do, printed for the
// sysop, with nothing written and no terminal touched.
#pragma once

#include <cstdio>

#include "start_plan.h"

#include "door/door.h"

namespace zm {

// Prints the plan and what can be looked at without writing (the settings
// file, the screen files, the user store, the caller lock), and what a
// game's result would give the board, to out; 0 when a real start would
// play, 2 when it would stop, and then the last line gives the reason.
int print_check(const StartPlan& plan, const CommandLine& line, const StartProbe& probe, std::FILE* out);

}  // namespace zm
