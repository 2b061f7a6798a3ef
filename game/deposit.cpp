// (to be written)
#include "game/game.h"
namespace zm {
void time_deposit(Game&) {}
}  // namespace zm
