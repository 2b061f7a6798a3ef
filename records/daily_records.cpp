#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>

#include "records/files.h"
#include "records/node_activity.h"
#include "records/records.h"

namespace zm {

namespace {

constexpr int LINES_PER_SCREEN = 16;
// A reader asks every so many lines whether the caller is still there: a
// long log is read in well under a millisecond per this many lines, and a
// hang-up must not wait for the rest of it.
constexpr int LINES_PER_GONE_CHECK = 4096;

bool gone_at(HostServices& host, std::int64_t lines_read) {
    return lines_read % LINES_PER_GONE_CHECK == 0 && host.caller_gone();
}

// A log line's bytes as the caller may see them. The file is written by
// every node and may have been edited by hand, so its text is outside text
// (host.outside_text) up to the line's own end, which is kept: nothing in
// it can reach the caller's terminal as a sequence.
std::string shown_bytes(const HostServices& host, std::string_view line) {
    std::size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n') {
        --end;
        if (end > 0 && line[end - 1] == '\r') --end;
    }
    std::string out = host.outside_text(line.substr(0, end));
    out += line.substr(end);
    return out;
}

// A line less its last two characters (ScoreScan's top-score lines) as a
// top-score text of exactly 50 characters.
std::string top_score_text(const HostServices& host, std::string_view text) {
    return format_text("%-50.50s", shown_bytes(host, text).c_str());
}

// A count of the log as the limits and scores take it. The log is open to
// every node and to hand edits: a negative count is no count at all, and
// must never give the caller turns or winnings back.
std::int32_t count_of(std::string_view field) { return std::max<std::int32_t>(0, parse_decimal(field)); }

bool is_today(const PlayLogFields& fields, const HostDate& date) {
    return parse_decimal(fields.day) == date.day && parse_decimal(fields.month) == date.month &&
           parse_decimal(fields.year) == date.year % 100;
}

void show_header(Game& game) {
    HostServices& host = game.host;
    const std::string rule(77, '\xCD');
    host.print_text("\f\x04\xC9%s\xBB\n", rule.c_str());
    host.print_text("\xBA  \x01H\x07z\x04W\x07's\x06 Zephyrmandolin  \x02"
                    "DD\x03/\x02MM\x03/\x02YY \x01TRN \x06WIN \x07PLAYERSNAME%25s\x04\xBA\n",
                    "");
    host.print_text("\xCC%s\xB9\n", rule.c_str());
    host.print_text("\xBA\x11  Highest \x01Topscore Is \x07: %s   \x04\xBA\n", game.state.highest_top_text.c_str());
    host.print_text("\xBA\x03  Today's Topscore Is \x07: \x06%s   \x04\xBA\n", game.state.today_top_text.c_str());
    host.print_text("\xC8%s\xBC\n", rule.c_str());
}

void show_line(HostServices& host, std::string_view line) {
    const std::string shown = shown_bytes(host, line);
    const PlayLogFields fields = cut_play_log_line(shown);
    // The rest from the name on keeps the line end, which ends the screen line.
    const std::string rest = shown.size() > 17 ? shown.substr(17) : std::string{};
    host.print_text("\x06   These Played also   \x07: \x02%2.2s\x03/\x02%2.2s\x03/\x02%2.2s \x01%3.3s \x06%3.3s \x07%-s",
                    std::string(fields.day).c_str(), std::string(fields.month).c_str(),
                    std::string(fields.year).c_str(), std::string(fields.turns).c_str(),
                    std::string(fields.minutes_won).c_str(), rest.c_str());
}

// The top scores and today's lines of one pass over the log, kept as the
// log holds them; the viewer's texts and the bulletins are made from them.
class ScoreScan {
public:
    explicit ScoreScan(const HostDate& date) : date_(date) {}

    // The next line as read, its line end included; whether it is today's.
    bool take(std::string_view line, const PlayLogFields& fields, std::int32_t won) {
        const bool today = is_today(fields, date_);
        if (today && won > today_best_) {
            today_best_ = won;
            today_line_ = without_last_two(line);
        }
        if (won > all_time_best_) {
            all_time_best_ = won;
            highest_line_ = without_last_two(line);
        }
        if (today) {
            // The log grows at its end: the last lines read are the newest.
            today_lines_.emplace_back(without_line_end(line));
            if (today_lines_.size() > TODAY_LINES_KEPT) today_lines_.pop_front();
        }
        return today;
    }

    PlayLogScores scores() const {
        PlayLogScores scores;
        scores.date = date_;
        scores.highest_line = highest_line_;
        scores.today_line = today_line_;
        scores.today_lines.assign(today_lines_.rbegin(), today_lines_.rend());
        return scores;
    }

private:
    // As the viewer's top-score texts take a line: less its last two
    // characters, which are its CR LF in a line as written.
    static std::string without_last_two(std::string_view line) {
        return std::string(line.size() >= 2 ? line.substr(0, line.size() - 2) : std::string_view{});
    }
    static std::string without_line_end(std::string_view line) {
        std::size_t end = line.size();
        if (end > 0 && line[end - 1] == '\n') {
            --end;
            if (end > 0 && line[end - 1] == '\r') --end;
        }
        return std::string(line.substr(0, end));
    }

    const HostDate date_;
    std::int32_t today_best_ = 0;
    std::int32_t all_time_best_ = 0;
    std::string today_line_;
    std::string highest_line_;
    std::deque<std::string> today_lines_;
};

}  // namespace

void scan_play_log(Game& game) {
    HostServices& host = game.host;
    GameState& state = game.state;
    state.scores_whole = false;
    // Nothing the scan finds matters once the caller is gone: his game ends
    // with what it has.
    if (host.caller_gone()) return;
    const std::string path = play_log_path(host);
    LineReader reader;
    if (!reader.open(path)) {
        host.print_text("\f\n\x01"
                        "ERROR:\x03 while opening Datafile %s , Creating a new one\n",
                        host.outside_text(path).c_str());
        host.pause_seconds(2);
        return;
    }
    host.print_text("\f");

    std::int64_t won_today = 0;
    // One day for the whole scan, even where it runs past midnight.
    ScoreScan scan(host.current_date);
    std::int64_t lines_read = 0;
    bool whole = true;
    std::string line;
    while (reader.next(line)) {
        if (gone_at(host, ++lines_read)) {
            whole = false;
            break;
        }
        const PlayLogFields fields = cut_play_log_line(line);
        const std::int32_t won = count_of(fields.minutes_won);
        const bool today = scan.take(line, fields, won);
        // One allowance a caller, in whatever letter case the board gives
        // his name: a change of case must not buy him another day's turns.
        if (today && same_player_name(fields.name, host.current_user.name)) {
            GameSettings& settings = game.settings;
            settings.maxturn = clamp16(std::int64_t{settings.maxturn} - count_of(fields.turns));
            won_today += won;
            // Only exactly 0: a caller already past his allowance is stopped
            // by the main loop's own test.
            if (settings.maxturn == 0) {
                state.max_turns_reached = true;
                state.day_limit_reached = true;
            }
            if (won_today >= settings.maxwins) {
                state.max_wins_reached = true;
                state.day_limit_reached = true;
            }
        }
    }
    state.scores = scan.scores();
    state.scores_whole = whole;
    if (!state.scores.today_line.empty()) state.today_top_text = top_score_text(host, state.scores.today_line);
    if (!state.scores.highest_line.empty())
        state.highest_top_text = top_score_text(host, state.scores.highest_line);
}

std::optional<PlayLogScores> read_play_log_scores(const std::string& path, const HostDate& today,
                                                  std::string* why) {
    LineReader reader;
    if (!reader.open(path)) {
        const int error = errno;
        if (why) {
            *why = irregular_file_kind(path);
            if (why->empty()) *why = std::strerror(error);
        }
        return std::nullopt;
    }
    ScoreScan scan(today);
    std::string line;
    while (reader.next(line)) {
        const PlayLogFields fields = cut_play_log_line(line);
        scan.take(line, fields, count_of(fields.minutes_won));
    }
    return scan.scores();
}

void show_play_log(Game& game) {
    HostServices& host = game.host;
    const std::string path = play_log_path(host);
    // The viewer only feeds a screen: a caller who is gone is spared the
    // reading of the whole log.
    if (host.caller_gone()) return;
    {
        LineReader reader;
        if (!reader.open(path)) {
            host.print_text("\f\n\x01"
                            "ERROR:\x03 while opening Datafile %s !!\n",
                            host.outside_text(path).c_str());
            host.pause_seconds(2);
            return;
        }
        // The board's who-is-online says "Views" only while the viewer is
        // on the caller's screen: not for a caller gone, nor for a log that
        // would not open.
        set_node_activity(host, ACTIVITY_VIEWS_LOG);
        show_header(game);
        int shown = 0;
        std::int64_t lines_read = 0;
        std::string line;
        while (reader.next(line)) {
            if (gone_at(host, ++lines_read)) return;
            show_line(host, line);
            if (++shown == LINES_PER_SCREEN) {
                host.print_text("\n\x07   Press \x03[\x01<\xC4\xD9\x03] \x07"
                                "For The Next Screen. \r");
                wait_for_enter(game);
                show_header(game);
                shown = 0;
            }
        }
    }
    host.pause_seconds(2);
    host.print_text("\n\x07   Press \x03[\x01<\xC4\xD9\x03] \x07To Continue. \r");
    wait_for_enter(game);
}

}  // namespace zm
