#include <algorithm>

#include "records/files.h"
#include "records/records.h"

namespace zm {

namespace {

// Counts wider than three digits would push every later column to the right,
// and the readers trust the columns.
constexpr int MAX_COUNT = 999;

int column_value(int value) { return std::clamp(value, 0, MAX_COUNT); }

// At most width characters from offset, fewer where the line ends sooner.
std::string_view column(std::string_view line, std::size_t offset, std::size_t width) {
    if (offset >= line.size()) return {};
    return line.substr(offset, width);
}

}  // namespace

std::string play_log_path(const HostServices& host) {
    return host.system_path + PLAY_LOG_NAME;
}

std::string format_play_log_line(const PlayLogEntry& entry) {
    return format_text("%02d/%02d/%02d %03d %03d %-s\r\n", entry.day, entry.month, (entry.year % 100 + 100) % 100,
                       column_value(entry.turns), column_value(entry.minutes_won), entry.player_name.c_str());
}

PlayLogFields cut_play_log_line(std::string_view line) {
    PlayLogFields fields;
    fields.day = column(line, 0, 2);
    fields.month = column(line, 3, 2);
    fields.year = column(line, 6, 2);
    fields.turns = column(line, 9, 3);
    fields.minutes_won = column(line, 13, 3);
    // The last two characters are taken for the line end even where it is
    // missing (a last line ended by hand, a piece of a long line).
    constexpr std::size_t name_offset = 17;
    if (line.size() >= name_offset + 2) fields.name = line.substr(name_offset, line.size() - name_offset - 2);
    return fields;
}

bool same_player_name(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&upper](char x, char y) { return upper(x) == upper(y); });
}

void append_play_log(Game& game, std::int16_t turns) {
    GameState& state = game.state;
    if (state.play_log_written) return;
    state.play_log_written = true;

    HostServices& host = game.host;
    const std::int32_t won = std::max<std::int32_t>(
        0, std::int32_t{host.time_left()} - state.start_time_left + state.deposited_minutes);

    std::string line;
    if (turns != 0 || won != 0) {
        // The date of the game's end: time_left() has just brought it up to now.
        PlayLogEntry entry;
        entry.day = host.current_date.day;
        entry.month = host.current_date.month;
        entry.year = host.current_date.year % 100;
        entry.turns = turns;
        entry.minutes_won = won;
        entry.player_name = host.current_user.name;
        line = format_play_log_line(entry);
    }
    // Even without a line the file is created, so that the readers of this
    // and later games find a log. A line that cannot be written is named to
    // the host, which tells the sysop; a log not made where no line was due
    // loses nothing.
    const std::string path = play_log_path(host);
    std::string why;
    if (!append_locked(path, line, host.caller_gone() ? GONE_APPEND_WAIT_MS : APPEND_WAIT_MS, &why) &&
        !line.empty())
        host.record_not_written(path, why);
}

}  // namespace zm
