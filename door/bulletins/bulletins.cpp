#include "bulletins/bulletins.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "records/files.h"
#include "records/records.h"
#include "terminal/cp437.h"
#include "terminal/output_translator.h"

namespace zm {

namespace {

// The viewer's frame: 79 columns, so that no board's screen wraps it.
constexpr int FRAME_INSIDE = 77;
// A player's line after its indent, cut where the frame ends.
constexpr std::size_t LINE_COLUMNS = 76;

struct Frame {
    char top_left, horizontal, top_right, vertical, left_tee, right_tee, bottom_left, bottom_right;
};
constexpr Frame BOX_437{'\xC9', '\xCD', '\xBB', '\xBA', '\xCC', '\xB9', '\xC8', '\xBC'};
constexpr Frame BOX_ASCII{'+', '-', '+', '|', '+', '+', '+', '+'};

// Text from the log as the viewer shows it to a terminal that takes the
// bytes as they are: no byte of it can start a sequence there.
std::string shown(std::string_view text) { return shown_outside_text(text, true); }

std::string date_text(const HostDate& date) {
    return format_text("%02d/%02d/%02d", date.day, date.month, (date.year % 100 + 100) % 100);
}

// A line as the log keeps it (without its line end) cut into its columns.
struct Columns {
    std::string day, month, year, turns, won, name;
};
Columns columns_of(std::string_view line) {
    const std::string whole = std::string(line) + "\r\n";
    const PlayLogFields fields = cut_play_log_line(whole);
    return {std::string(fields.day), std::string(fields.month),       std::string(fields.year),
            std::string(fields.turns), std::string(fields.minutes_won), std::string(fields.name)};
}

// The viewer's top-score text: "Sorry No Winners Today !!" until a line
// holds a score, else the line in 50 columns.
std::string top_text(const std::string& line) {
    if (line.empty()) return std::string(NO_WINNERS_TEXT);
    return format_text("%-50.50s", shown(line).c_str());
}

// Both screen files in the game's colour codes (^A ... ^Q), one string a
// line. The outside text in them has been through shown(), which leaves no
// control byte, so a colour code in a line is always the game's own.
std::vector<std::string> screen_lines(const PlayLogScores& scores, const Frame& frame) {
    const std::string rule(FRAME_INSIDE, frame.horizontal);
    const std::string side(1, frame.vertical);
    std::vector<std::string> lines;
    lines.push_back("\x04" + std::string(1, frame.top_left) + rule + frame.top_right);
    lines.push_back(side + "  \x01H\x07z\x04W\x07's\x06 Zephyrmandolin  \x02" "DD\x03/\x02MM\x03/\x02YY \x01TRN \x06WIN "
                    "\x07PLAYERSNAME" + std::string(25, ' ') + "\x04" + side);
    lines.push_back(std::string(1, frame.left_tee) + rule + frame.right_tee);
    lines.push_back(side + "\x11  Highest \x01Topscore Is \x07: " + top_text(scores.highest_line) + "   \x04" + side);
    lines.push_back(side + "\x03  Today's Topscore Is \x07: \x06" + top_text(scores.today_line) + "   \x04" + side);
    lines.push_back(std::string(1, frame.bottom_left) + rule + frame.bottom_right);
    lines.emplace_back();
    if (scores.today_lines.empty()) {
        lines.push_back("\x07  Nobody has played today (" + date_text(scores.date) + ").");
        return lines;
    }
    lines.push_back("\x07  Today's players (" + date_text(scores.date) + "), newest first:");
    for (const std::string& line : scores.today_lines) {
        const std::string text = shown(line).substr(0, LINE_COLUMNS);
        // A line too short for its columns is shown as it stands.
        constexpr std::size_t name_offset = 17;
        if (text.size() < name_offset) {
            lines.push_back("\x07   " + text);
            continue;
        }
        const Columns c = columns_of(text);
        lines.push_back("\x02   " + c.day + "\x03/\x02" + c.month + "\x03/\x02" + c.year + " \x01" + c.turns + " \x06" +
                        c.won + " \x07" + text.substr(name_offset));
    }
    return lines;
}

std::string screen_file(const PlayLogScores& scores, const Frame& frame, bool colour) {
    std::string out = colour ? "\x1b[0m" : "";
    for (const std::string& line : screen_lines(scores, frame)) {
        for (const char c : line) {
            if (const PaletteEntry* entry = palette_entry(static_cast<unsigned char>(c))) {
                if (colour) out += entry->sgr;
            } else {
                out += c;
            }
        }
        out += "\r\n";
    }
    if (colour) out += "\x1b[0m";
    return out;
}

// Outside text for the page: the viewer's rule, the code page's letters as
// UTF-8 and HTML's own characters escaped.
std::string html_text(std::string_view text) {
    std::string out;
    for (const char c : cp437_to_utf8(shown_outside_text(text, false))) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string html_cells(std::string_view line) {
    const Columns c = columns_of(line);
    return "<td>" + html_text(c.day + "/" + c.month + "/" + c.year) + "</td><td>" + html_text(c.turns) +
           "</td><td>" + html_text(c.won) + "</td><td>" + html_text(c.name) + "</td>";
}

std::string html_top_row(const char* label, const std::string& line) {
    std::string row = std::string("<tr><th scope=\"row\">") + label + "</th>";
    if (line.empty()) return row + "<td colspan=\"4\">Sorry No Winners Today !!</td></tr>\n";
    return row + html_cells(line) + "</tr>\n";
}

constexpr const char* PAGE_HEAD =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Zephyrmandolin top scores</title>\n"
    "<style>\n"
    "body { background: #000; color: #aaa; font-family: monospace; margin: 2em; }\n"
    "h1 { color: #ff5; } h2 { color: #5f5; }\n"
    "table { border-collapse: collapse; margin-bottom: 1.5em; }\n"
    "th, td { border: 1px solid #55f; padding: 0.2em 0.6em; text-align: left; }\n"
    "th { color: #5ff; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<h1>Zephyrmandolin top scores</h1>\n";

}  // namespace

std::string bulletin_ansi(const PlayLogScores& scores) { return screen_file(scores, BOX_437, true); }

std::string bulletin_text(const PlayLogScores& scores) { return screen_file(scores, BOX_ASCII, false); }

std::string bulletin_page(const PlayLogScores& scores) {
    const std::string date = date_text(scores.date);
    std::string page = PAGE_HEAD;
    page += "<table id=\"top-scores\">\n"
            "<thead><tr><th></th><th>Date</th><th>Turns</th><th>Won</th><th>Player</th></tr></thead>\n"
            "<tbody>\n";
    page += html_top_row("Highest top score", scores.highest_line);
    page += html_top_row("Today's top score", scores.today_line);
    page += "</tbody>\n</table>\n";
    if (scores.today_lines.empty()) {
        page += "<p id=\"today\">Nobody has played today (" + date + ").</p>\n";
    } else {
        page += "<h2>Today's players (" + date + "), newest first</h2>\n"
                "<table id=\"today\">\n"
                "<thead><tr><th>Date</th><th>Turns</th><th>Won</th><th>Player</th></tr></thead>\n"
                "<tbody>\n";
        for (const std::string& line : scores.today_lines) page += "<tr>" + html_cells(line) + "</tr>\n";
        page += "</tbody>\n</table>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

namespace {

// The temporary files of this node's doors that were killed while writing
// (".SCORES.ANS.<node>.<pid>.tmp" of a pid that is gone): nothing else
// would ever remove them. Another node's are its own door's to clean.
void remove_dead_temporaries(const std::string& folder, int node) {
    DIR* stream = ::opendir(folder.c_str());
    if (!stream) return;
    for (const char* name : {BULLETIN_ANSI_NAME, BULLETIN_TEXT_NAME, BULLETIN_PAGE_NAME}) {
        const std::string prefix = "." + std::string(name) + "." + std::to_string(node) + ".";
        ::rewinddir(stream);
        while (const dirent* entry = ::readdir(stream)) {
            const std::string_view file = entry->d_name;
            if (!file.starts_with(prefix) || !file.ends_with(".tmp")) continue;
            const std::string_view digits = file.substr(prefix.size(), file.size() - prefix.size() - 4);
            pid_t pid = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
            if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid == ::getpid())
                continue;
            if (::kill(pid, 0) != 0 && errno == ESRCH) ::unlinkat(::dirfd(stream), entry->d_name, 0);
        }
    }
    ::closedir(stream);
}

}  // namespace

std::string write_bulletins(const std::string& dir, const PlayLogScores& scores, int node) {
    struct File {
        const char* name;
        std::string (*bytes)(const PlayLogScores&);
    };
    constexpr File FILES[] = {
        {BULLETIN_ANSI_NAME, bulletin_ansi},
        {BULLETIN_TEXT_NAME, bulletin_text},
        {BULLETIN_PAGE_NAME, bulletin_page},
    };
    const std::string folder = with_slash(dir);
    ReplaceOptions options;
    options.temporary_tag = std::to_string(node) + "." + std::to_string(::getpid());
    remove_dead_temporaries(folder, node);
    std::string first_failure;
    for (const File& file : FILES) {
        const std::string path = folder + file.name;
        std::string why;
        if (!replace_file(path, file.bytes(scores), &why, options) && first_failure.empty())
            first_failure = "cannot write " + path + ": " + why;
    }
    return first_failure;
}

}  // namespace zm
