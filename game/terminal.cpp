#include "game/game.h"

namespace zm {

namespace {

void switch_on(Game& game, std::uint32_t flag, const char* first_message, bool& switched) {
    if (game.host.current_user.flags & flag) return;
    // The first message goes out while the setting is still off.
    game.host.print_text("%s", first_message);
    wait_for_enter(game);
    switched = true;
    game.host.current_user.flags |= flag;
    game.host.print_text("\x01    The old value will be restored when exiting the game !! ");
    wait_for_enter(game);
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

}  // namespace zm
