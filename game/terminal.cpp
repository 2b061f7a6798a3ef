// (to be written)
#include "game/game.h"
namespace zm {
void check_terminal_settings(Game&) {}
void restore_terminal_settings(Game&) {}
void wait_for_enter(Game&) {}
}  // namespace zm
