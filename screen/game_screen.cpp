// (to be written)
#include "screen/screen.h"
namespace zm {
void draw_game_screen(Game&) {}
}  // namespace zm
