// Play records: the shared play log, the daily limits and top scores worked
// out from it, and the log viewer.
//
// Beside them in this folder: the node activity file (node_activity.h) and
// the file operations every record is written and read with (files.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "game/game.h"
#include "host/host_services.h"

namespace zm {

// One line of the play log: "DD/MM/YY TTT WWW NAME" and CR LF.
struct PlayLogEntry {
    int day = 0;
    int month = 0;
    int year = 0;         // two digits, year % 100
    int turns = 0;        // written capped at 999 so the columns stay fixed
    int minutes_won = 0;  // written capped at 999
    std::string player_name;
};

// A line cut into its columns; fields beyond the end of a short line are
// empty. The views point into the line.
struct PlayLogFields {
    std::string_view day;          // offsets 0-1
    std::string_view month;        // offsets 3-4
    std::string_view year;         // offsets 6-7
    std::string_view turns;        // offsets 9-11
    std::string_view minutes_won;  // offsets 13-15
    std::string_view name;         // offset 17 to the end, less the last two characters
};

inline constexpr const char* PLAY_LOG_NAME = "HZWSLOTS.LOG";

// <system_path>HZWSLOTS.LOG
std::string play_log_path(const HostServices& host);

// The line's bytes, CR LF included.
std::string format_play_log_line(const PlayLogEntry& entry);

// Cuts a line as read (line end included) into its columns.
PlayLogFields cut_play_log_line(std::string_view line);

// Whether a log line's name is the caller's: ASCII letters without regard
// to case, as the caller lock and the user store take names; every other
// byte, each space included, as it stands.
bool same_player_name(std::string_view a, std::string_view b);

// Appends the game's line with turns and the minutes won in the game, unless
// both numbers are 0; the log is created either way. Only the first call of a
// game writes (the forfeit records the game before the call ends); it sets
// play_log_written. A line that cannot be written goes to the host's
// record_not_written; the caller sees nothing of it.
void append_play_log(Game& game, std::int16_t turns);

// Works out today's and the all-time top score, lowers maxturn by the
// caller's pulls today (his lines by same_player_name) and sets the
// daily-limit flags; today is the host's date when the scan starts; a
// negative count in a line counts as 0. Clears the screen, or tells the
// caller that the log could not be opened. Once the caller is gone it reads
// no further line. The same pass keeps the top-score lines and today's
// newest TODAY_LINES_KEPT lines in state.scores, and sets state.scores_whole
// when it read the log to its end.
void scan_play_log(Game& game);

// The same pass's top-score lines and today's lines, without a game: the
// log at path read once to its end, today as given. Nothing when the log
// cannot be read, with *why saying why.
std::optional<PlayLogScores> read_play_log_scores(const std::string& path, const HostDate& today,
                                                  std::string* why = nullptr);

// The log viewer: both top scores, then every line, sixteen to a screen;
// returns after Enter on the last screen. The log's lines and the top-score
// texts are shown as outside text (HostServices::outside_text). Sets the node
// activity; once the caller is gone it reads no further line.
void show_play_log(Game& game);

}  // namespace zm
