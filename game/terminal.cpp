#include "game/game.h"

namespace zm {

namespace {

// The prompt of a wait for Enter on a screen that names no key, in the
// bottom-right corner; column 79 is the last: the last column of the last
// line scrolls the screen on some terminals.
constexpr const char* ENTER_PROMPT = "\x03[\x01" "Enter\x03]";
constexpr int ENTER_PROMPT_COLUMN = 73;
constexpr int ENTER_PROMPT_LINE = 25;

void switch_on(Game& game, std::uint32_t flag, const char* first_message, bool& switched) {
    if (game.host.current_user.flags & flag) return;
    // The first message goes out while the setting is still off.
    game.host.print_text("%s", first_message);
    wait_for_enter_at_prompt(game);
    switched = true;
    game.host.current_user.flags |= flag;
    game.host.print_text("\x01    The old value will be restored when exiting the game !! ");
    wait_for_enter_at_prompt(game);
}

}  // namespace

void check_terminal_settings(Game& game) {
    switch_on(game, FLAG_ANSI, "\f\n\x03    ansi is needed to play this game, Switching to ansi !!\n",
              game.state.ansi_switched);
    switch_on(game, FLAG_CLEAR_SCREEN,
              "\f\n\x03    screenclear has to be ON to play this game, Switching them ON !!\n",
              game.state.screen_clear_switched);
}

void restore_terminal_settings(Game& game) {
    if (game.state.ansi_switched) game.host.current_user.flags &= ~FLAG_ANSI;
    if (game.state.screen_clear_switched) game.host.current_user.flags &= ~FLAG_CLEAR_SCREEN;
}

void wait_for_enter(Game& game) {
    while (game.host.take_waiting_key() != 0) {
    }
    game.host.wait_for_key("\r");
}

void wait_for_enter_at_prompt(Game& game) {
    HostServices& host = game.host;
    if (host.current_user.flags & FLAG_ANSI) {
        // The cursor comes back, so the screen goes on where it stood.
        host.print_text("\x1b[s");
        host.move_cursor(ENTER_PROMPT_COLUMN, ENTER_PROMPT_LINE);
        host.print_text("%s\x1b[u", ENTER_PROMPT);
    } else {
        // No cursor moves: the prompt stands where the cursor is, and the
        // next text writes over it.
        host.print_text("%s\r", ENTER_PROMPT);
    }
    wait_for_enter(game);
}

}  // namespace zm
