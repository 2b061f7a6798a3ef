/*
 * Builds a made-up play log line by line and writes it out through a 64 KiB buffer. The two date
 * conversions place the older lines on consecutive days that end yesterday, and the remaining
 * lines carry today's date. A seeded mt19937 picks turns, winnings and pool names, so the same
 * shape gives the same lines; two fixed games of the chosen caller stand among today's.
 */
#include "log_generator.h"

#include <array>
#include <cstdio>
#include <random>
#include <string_view>
#include <vector>

#include "records/records.h"

namespace zm::bench {

namespace {

constexpr std::array<std::string_view, 20> FIRST_NAMES{
    "ALAN", "BETTY", "CARL", "DORIS", "EDDIE", "FRANK", "GRETA", "HANK", "IRMA", "JAKE",
    "KAREN", "LOU", "MAVIS", "NED", "OLGA", "PETE", "QUINN", "ROSA", "STAN", "TRUDY"};
constexpr std::array<std::string_view, 20> LAST_NAMES{
    "ABERNATHY", "BROWN", "CASTELLANO", "DUVALL", "EVANS", "FITZGERALD", "GOMEZ", "HARRIS",
    "ISHIKAWA", "JOHANSSON", "KOWALSKI", "LEE", "MCALLISTER", "NGUYEN", "O'BRIEN", "PETROV",
    "QUINTERO", "ROSSI", "SCHMIDT", "VAN DER BERG"};
constexpr std::array<std::string_view, 10> HANDLES{
    "DARKSTAR", "THE SYSOP", "ZAPHOD", "MODEM MAN", "BLUE BOX", "NIGHTOWL", "CAPTAIN CRUNCH",
    "X", "PHREAK", "LORD OF THE BOARD"};

// Days since 1970-01-01 for a civil date, and back.
std::int64_t days_from_civil(int y, int m, int d) {
    // Years are counted from March, so a leap day comes last and January and February belong to
    // the year before. 22 December 2026 gives era 5, yoe 26, doy 296, doe 9792 and so day 20809.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

HostDate civil_from_days(std::int64_t z) {
    // Undoes days_from_civil: 20809 becomes 740277, then era 5, doe 9792, yoe 26, doy 296 and mp
    // 9, which is 22 December 2026 again.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    const int m = mp < 10 ? mp + 3 : mp - 9;
    return HostDate{d, m, static_cast<int>(yoe + era * 400 + (m <= 2))};
}

std::vector<std::string> caller_pool() {
    std::vector<std::string> pool;
    for (auto first : FIRST_NAMES)
        for (auto last : LAST_NAMES) pool.push_back(std::string(first) + " " + std::string(last));
    for (auto handle : HANDLES) pool.emplace_back(handle);
    return pool;
}

}  // namespace

std::uint64_t write_play_log(const std::string& path, const LogShape& shape) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const std::vector<std::string> pool = caller_pool();
    std::mt19937 random(shape.seed);

    const auto today_lines = static_cast<std::size_t>(static_cast<double>(shape.lines) * shape.today_share);
    const std::size_t old_lines = shape.lines - today_lines;
    const auto per_day = static_cast<std::size_t>(shape.lines_per_day);
    const std::int64_t today = days_from_civil(shape.today.year, shape.today.month, shape.today.day);
    // Rounded up, so a part-filled last day still falls on yesterday: 9,700 older lines at 300 a
    // day start 33 days back. lines_per_day divides here and must be at least 1.
    const auto days_back = static_cast<std::int64_t>((old_lines + per_day - 1) / per_day);
    // The caller's own two games of today stand among the other callers'.
    const std::size_t own_first = old_lines + today_lines / 3;
    const std::size_t own_second = old_lines + (2 * today_lines) / 3;

    std::string buffer;
    buffer.reserve(1 << 16);
    std::uint64_t written = 0;
    PlayLogEntry entry;
    for (std::size_t i = 0; i < shape.lines; ++i) {
        const HostDate date =
            i < old_lines ? civil_from_days(today - days_back + static_cast<std::int64_t>(i / per_day)) : shape.today;
        entry.day = date.day;
        entry.month = date.month;
        entry.year = date.year % 100;
        const std::uint32_t r = random();
        entry.turns = 1 + static_cast<int>(r % 60);
        // About 55 lines in 100 win nothing, 42 win 1 to 60 minutes and 3 win 1 to 999.
        const std::uint32_t luck = (r >> 8) % 100;
        entry.minutes_won = luck < 55 ? 0 : luck < 97 ? 1 + static_cast<int>((r >> 16) % 60)
                                                      : 1 + static_cast<int>((r >> 16) % 999);
        if (i == own_first || i == own_second) {
            entry.player_name = shape.caller;
            entry.turns = 5;
            entry.minutes_won = 3;
        } else if ((r >> 24) == 0 && i < old_lines) {
            // About one older line in 256 is the caller's. Today's lines are left out of this, so
            // the caller's games of today stay the two fixed ones, 10 turns in all.
            entry.player_name = shape.caller;
        } else {
            entry.player_name = pool[random() % pool.size()];
        }
        buffer += format_play_log_line(entry);
        if (buffer.size() > (1 << 16) - 128) {
            written += std::fwrite(buffer.data(), 1, buffer.size(), file);
            buffer.clear();
        }
    }
    written += std::fwrite(buffer.data(), 1, buffer.size(), file);
    // Closing writes out what stdio still holds, so a full disk may show only here. A shape of no
    // lines returns 0 too.
    if (std::fclose(file) != 0) return 0;
    return written;
}

}  // namespace zm::bench
