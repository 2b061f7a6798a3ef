// The play log's readers over arbitrary file bytes: the daily scan, checked
// against a plain model of its rules; the viewer, checked for its screens and
// for log bytes reaching the terminal as control sequences; and the line
// reader, checked against fgets where its pieces straddle its blocks.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

#include "game/game.h"
#include "records/files.h"
#include "records/records.h"

namespace zm::fuzz {
namespace {

constexpr HostDate TODAY{5, 3, 2000};
constexpr std::int16_t MAXTURN = 10;
constexpr std::int16_t MAXWINS = 30;

// The file as fgets of 255 bytes reads it, each piece a C string.
std::vector<std::string> fgets_pieces(const std::string& path) {
    std::vector<std::string> pieces;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) std::abort();
    char buffer[255];
    while (std::fgets(buffer, sizeof buffer, file)) pieces.emplace_back(buffer, std::strlen(buffer));
    std::fclose(file);
    return pieces;
}

std::vector<std::string> reader_pieces(const std::string& path) {
    std::vector<std::string> pieces;
    LineReader reader;
    if (!reader.open(path)) std::abort();
    std::string line;
    while (reader.next(line)) pieces.push_back(line);
    return pieces;
}

// Reads the file with both, piece by piece.
bool reader_matches_fgets(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    LineReader reader;
    if (!file || !reader.open(path)) std::abort();
    char buffer[255];
    std::string line;
    bool same = true;
    for (;;) {
        const bool by_fgets = std::fgets(buffer, sizeof buffer, file) != nullptr;
        const bool by_reader = reader.next(line);
        if (by_fgets != by_reader) same = false;
        if (!same || !by_fgets) break;
        same = line == std::string_view(buffer, std::strlen(buffer));
    }
    std::fclose(file);
    return same;
}

// ---- The model: the scan's rules, written out plainly ---------------------------

std::string field(const std::string& line, std::size_t offset, std::size_t width) {
    return offset < line.size() ? line.substr(offset, width) : std::string();
}

int number(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int sign = 1;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++] == '-' ? -1 : 1;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    return sign * value;
}

// A count as the limits and scores take it: never below 0.
int count(const std::string& text) { return std::max(0, number(text)); }

// The line less its line end, control bytes and (the host sends code page
// 437 bytes as they are) the 8-bit control introducers shown as '?', in 50
// columns.
std::string top_text(const std::string& line) {
    std::string text = line.size() >= 2 ? line.substr(0, line.size() - 2) : std::string();
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control(byte) || byte == 0x90 || (byte >= 0x9B && byte <= 0x9F)) c = '?';
    }
    text.resize(50, ' ');
    return text;
}

struct Expected {
    std::int16_t maxturn = MAXTURN;
    bool max_turns = false;
    bool max_wins = false;
    bool day_limit = false;
    std::string today_text{NO_WINNERS_TEXT};
    std::string highest_text{NO_WINNERS_TEXT};
    std::vector<std::string> today_lines;  // newest first, at most TODAY_LINES_KEPT, without line ends
};

// One caller under any ASCII letter case; every other byte counts.
bool same_caller(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

Expected model_scan(const std::vector<std::string>& lines, const std::string& caller) {
    Expected e;
    int today_best = 0;
    int best = 0;
    long won_today = 0;
    int maxturn = MAXTURN;
    for (const std::string& line : lines) {
        const bool today = number(field(line, 0, 2)) == TODAY.day && number(field(line, 3, 2)) == TODAY.month &&
                           number(field(line, 6, 2)) == TODAY.year % 100;
        const int won = count(field(line, 13, 3));
        const std::string name = line.size() >= 19 ? line.substr(17, line.size() - 19) : std::string();
        if (today && won > today_best) {
            today_best = won;
            e.today_text = top_text(line);
        }
        if (won > best) {
            best = won;
            e.highest_text = top_text(line);
        }
        if (today) {
            std::string kept = line;
            if (kept.ends_with('\n')) kept.pop_back();
            if (line.ends_with("\r\n")) kept.pop_back();
            e.today_lines.insert(e.today_lines.begin(), kept);
            if (e.today_lines.size() > TODAY_LINES_KEPT) e.today_lines.pop_back();
        }
        if (today && same_caller(name, caller)) {
            maxturn = std::clamp(maxturn - count(field(line, 9, 3)), -32768, 32767);
            won_today += won;
            if (maxturn == 0) e.max_turns = e.day_limit = true;
            if (won_today >= MAXWINS) e.max_wins = e.day_limit = true;
        }
    }
    e.maxturn = static_cast<std::int16_t>(maxturn);
    return e;
}

// The caller is whoever the first line names, so the fuzzer can reach his
// lines; the host holds names with control bytes already shown as '?'.
std::string caller_of(const std::vector<std::string>& lines) {
    std::string name = lines.empty() ? std::string("JOHN DOE") : std::string(cut_play_log_line(lines[0]).name);
    for (char& c : name)
        if (is_control(static_cast<unsigned char>(c))) c = '?';
    return name;
}

}  // namespace
}  // namespace zm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zm;
    using namespace zm::fuzz;
    const std::string& dir = scratch_dir();
    const std::string path = dir + "HZWSLOTS.LOG";
    write_file(path, data, size);
    const std::vector<std::string> lines = fgets_pieces(path);
    FUZZ_CHECK(reader_pieces(path) == lines, "the line reader differs from fgets");

    FuzzHost host(dir);
    host.current_date = TODAY;
    host.current_user.name = caller_of(lines);

    Game game(host);
    game.settings.maxturn = MAXTURN;
    game.settings.maxwins = MAXWINS;
    scan_play_log(game);
    const Expected e = model_scan(lines, host.current_user.name);
    FUZZ_CHECK(game.settings.maxturn == e.maxturn, "turns left today");
    FUZZ_CHECK(game.state.max_turns_reached == e.max_turns, "max_turns_reached");
    FUZZ_CHECK(game.state.max_wins_reached == e.max_wins, "max_wins_reached");
    FUZZ_CHECK(game.state.day_limit_reached == e.day_limit, "day_limit_reached");
    FUZZ_CHECK(game.state.today_top_text == e.today_text, "today's top score");
    FUZZ_CHECK(game.state.highest_top_text == e.highest_text, "the best of all");
    FUZZ_CHECK(game.state.scores_whole, "the scan read the whole log");
    FUZZ_CHECK(game.state.scores.today_lines == e.today_lines, "today's lines, newest first");
    // The bulletins' reader without a game is the same pass.
    const std::optional<PlayLogScores> read = read_play_log_scores(path, TODAY);
    FUZZ_CHECK(read && read->today_lines == game.state.scores.today_lines &&
                   read->today_line == game.state.scores.today_line &&
                   read->highest_line == game.state.scores.highest_line,
               "the on-demand reader differs from the scan");

    host.output.clear();
    show_play_log(game);
    // One wait after every 16 lines, and the closing one.
    FUZZ_CHECK(host.enter_waits == static_cast<int>(lines.size() / 16) + 1, "the viewer's screens");
    FUZZ_CHECK(host.output.find('\x1b') == std::string::npos, "an escape byte reached the terminal");

    // The same bytes again behind a padding that ends near the reader's
    // first block, so that their pieces straddle the block's end at an
    // offset the input decides.
    const std::size_t shift = size == 0 ? 0 : (data[0] + 256u * data[size - 1]) % 700;
    std::string padded;
    const std::size_t padding = 64 * 1024 - shift;
    padded.reserve(padding + size);
    const std::string full_piece = std::string(252, 'x') + "\r\n";  // exactly 254 bytes
    while (padded.size() + full_piece.size() <= padding) padded += full_piece;
    padded.resize(padding, 'y');
    padded.append(reinterpret_cast<const char*>(data), size);
    write_file(path, reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size());
    FUZZ_CHECK(reader_matches_fgets(path), "the line reader differs from fgets across blocks");
    return 0;
}
