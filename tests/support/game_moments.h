// The game's states as the caller sees them on his screen
// (tests/support/caller_screen.h), for the tests and the stress run that
// drive the real door: its lean bytes say nothing of where the game is,
// its screen does.
#pragma once

#include <optional>

#include "support/caller_screen.h"

namespace zm::test {

// The game's [Enter] prompt in the bottom right corner (73;25): the cursor
// goes back where it was, over the game screen when T opens the deposit.
inline bool enter_prompt_shown(const ScreenMoment& m) { return m.field(25, 73, 7) == "[Enter]"; }
// The game screen stands and the game waits for a command: the turns-left
// field (16;4), which the screen draws last, and the cursor after it, with
// no [Enter] prompt over it, as a read left the screen.
inline bool game_screen_drawn(const ScreenMoment& m) {
    return m.settled && m.number(16, 4, 3).has_value() && m.cursor_at(16, 7) && !enter_prompt_shown(m);
}
// The turn-number field (19;4) shows turn at least turn: that pull took its stake.
inline bool turn_started(const ScreenMoment& m, int turn = 1) {
    const std::optional<int> shown = m.number(19, 4, 3);
    return shown && *shown >= turn;
}
// A first pull took its stake.
inline bool pull_started(const ScreenMoment& m) { return turn_started(m); }
// A paying turn is over: the pull prompt is back on the message line and the
// pulls-affordable field (10;4), the last thing the turn writes, has the
// cursor after it (three wide, or more for a thousand pulls and up), as a
// read left the screen.
inline bool paid_turn_done(const ScreenMoment& m) {
    return m.settled && m.row_shows(16, "PULL HANDLE") && m.cursor_row == 10 && m.cursor_column >= 7 &&
           m.number(10, 4, m.cursor_column - 4).has_value();
}

}  // namespace zm::test
