// The game's one non-local exit: game_end leaves through it and only the
// entry (run_as_entry) catches it.
#pragma once

namespace zm::detail {

struct GameExit {};

[[noreturn]] inline void leave_game() { throw GameExit{}; }

}  // namespace zm::detail
