// (to be written)
#include "records/records.h"
namespace zm {
void scan_play_log(Game&) {}
void show_play_log(Game&) {}
}  // namespace zm
