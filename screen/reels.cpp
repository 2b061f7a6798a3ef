// (to be written)
#include "screen/screen.h"
namespace zm {
void set_foreground(HostServices&, int) {}
void draw_reel_cell(HostServices&, int, ReelSymbol) {}
void blank_reels(HostServices&) {}
void show_pull_prompt(HostServices&) {}
void show_status_field(HostServices&, int, int) {}
}  // namespace zm
