// (to be written)
#include "records/records.h"
namespace zm {
std::string play_log_path(const HostServices& host) { return host.system_path + "HZWSLOTS.LOG"; }
std::string format_play_log_line(const PlayLogEntry&) { return {}; }
PlayLogFields cut_play_log_line(std::string_view) { return {}; }
void append_play_log(Game&, std::int16_t) {}
}  // namespace zm
