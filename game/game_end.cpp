// (to be written)
#include "game/game.h"
#include "game/game_exit.h"
namespace zm {
void game_end(Game&) { detail::leave_game(); }
}  // namespace zm
