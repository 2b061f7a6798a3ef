// The play log: the line format, the one line cutter of both readers, the
// append at the game's end, and many nodes appending at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "records/files.h"
#include "records/records.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using test::ScriptedHost;

TEST(PlayLogFormat, LinesByteForByte) {
    struct Case {
        PlayLogEntry entry;
        const char* line;
    } cases[] = {
        // JOHN DOE, 12 turns, 45 minutes on 5 March 2000.
        {{5, 3, 0, 12, 45, "JOHN DOE"}, "05/03/00 012 045 JOHN DOE\r\n"},
        {{31, 12, 2009, 1, 0, "A"}, "31/12/09 001 000 A\r\n"},
        // The name is written whole: inner and trailing spaces included.
        {{1, 1, 99, 0, 7, " MARY  ANN SMITH "}, "01/01/99 000 007  MARY  ANN SMITH \r\n"},
        // The columns stay fixed: counts are capped at 999.
        {{2, 2, 26, 1000, 999, "X"}, "02/02/26 999 999 X\r\n"},
        {{2, 2, 26, 999, 32767, "X"}, "02/02/26 999 999 X\r\n"},
        {{2, 2, 26, 5, -3, "X"}, "02/02/26 005 000 X\r\n"},
        // Code page 437 bytes pass unchanged.
        {{9, 8, 7, 6, 5, "J\x8E"
                         "RGEN"},
         "09/08/07 006 005 J\x8E"
         "RGEN\r\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(format_play_log_line(cases[i].entry), cases[i].line);
    }
}

TEST(PlayLogFormat, PathIsInTheSystemDirectory) {
    ScriptedHost host;
    EXPECT_EQ(play_log_path(host), host.system_path + "HZWSLOTS.LOG");
}

TEST(PlayLogCut, ColumnsOfWholeShortAndOddLines) {
    struct Case {
        std::string_view line;
        std::string_view day, month, year, turns, won, name;
    } cases[] = {
        {"05/03/00 012 045 JOHN DOE\r\n", "05", "03", "00", "012", "045", "JOHN DOE"},
        // A missing CR LF costs the name its last two characters.
        {"05/03/00 012 045 JOHN DOE", "05", "03", "00", "012", "045", "JOHN D"},
        // A count of four digits moves the later columns; they are read as
        // they stand.
        {"05/03/00 1234 045 JOHN\r\n", "05", "03", "00", "123", " 04", " JOHN"},
        // Short lines: fields beyond the end are empty, never a fault.
        {"", "", "", "", "", "", ""},
        {"\r\n", "\r\n", "", "", "", "", ""},
        {"5", "5", "", "", "", "", ""},
        {"05/03", "05", "03", "", "", "", ""},
        {"05/03/00 01", "05", "03", "00", "01", "", ""},
        {"05/03/00 012 045\r\n", "05", "03", "00", "012", "045", ""},
        // Up to 18 characters the name is empty; from 19 it has the 18th on.
        {"05/03/00 012 045 X", "05", "03", "00", "012", "045", ""},
        {"05/03/00 012 045 XY", "05", "03", "00", "012", "045", ""},
        {"05/03/00 012 045 XYZ", "05", "03", "00", "012", "045", "X"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const PlayLogFields f = cut_play_log_line(c.line);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.turns, c.turns);
        EXPECT_EQ(f.minutes_won, c.won);
        EXPECT_EQ(f.name, c.name);
    }
}

TEST(PlayLogCut, FormattedLineReadsBack) {
    const PlayLogEntry entry{7, 11, 26, 3, 120, "SIR  LANCELOT OF THE LAKE"};
    const std::string line = format_play_log_line(entry);
    const PlayLogFields f = cut_play_log_line(line);
    EXPECT_EQ(parse_decimal(f.day), 7);
    EXPECT_EQ(parse_decimal(f.month), 11);
    EXPECT_EQ(parse_decimal(f.year), 26);
    EXPECT_EQ(parse_decimal(f.turns), 3);
    EXPECT_EQ(parse_decimal(f.minutes_won), 120);
    EXPECT_EQ(f.name, entry.player_name);
}

TEST(PlayLogRead, LongLineArrivesInPiecesOf254) {
    ScriptedHost host;
    const std::string long_line = "05/03/00 012 045 " + std::string(300, 'N') + "\r\n";
    ASSERT_TRUE(replace_file(play_log_path(host), long_line + "01/01/01 001 001 B\r\n"));
    LineReader reader;
    ASSERT_TRUE(reader.open(play_log_path(host)));
    std::vector<std::string> lines;
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], long_line.substr(0, 254));
    EXPECT_EQ(lines[1], long_line.substr(254));
    EXPECT_EQ(lines[2], "01/01/01 001 001 B\r\n");
    // The first piece has no line end, so its last two characters are lost
    // from the name as well.
    EXPECT_EQ(cut_play_log_line(lines[0]).name, std::string(254 - 19, 'N'));
}

// ---- Appending at the game's end ----------------------------------------------

class PlayLogAppend : public ::testing::Test {
protected:
    PlayLogAppend() {
        host.current_date = HostDate{5, 3, 2000};
        host.current_user.name = "JOHN DOE";
        game.state.start_time_left = 60;
        host.minutes = 60;
    }
    ScriptedHost host;
    Game game{host};
};

TEST(PlayLogAppendCases, MinutesWonAndTurns) {
    struct Case {
        int minutes_now;
        std::int16_t deposited;
        std::int16_t turns;
        const char* line;  // nullptr: no line
    } cases[] = {
        {105, 0, 12, "05/03/00 012 045 JOHN DOE\r\n"},
        // Deposited minutes count as won.
        {56, 4, 3, "05/03/00 003 000 JOHN DOE\r\n"},
        {66, 4, 3, "05/03/00 003 010 JOHN DOE\r\n"},
        {60, 10, 2, "05/03/00 002 010 JOHN DOE\r\n"},
        // A loss is written as 000.
        {53, 0, 7, "05/03/00 007 000 JOHN DOE\r\n"},
        // Winnings without a turn are still a game to record.
        {61, 0, 0, "05/03/00 000 001 JOHN DOE\r\n"},
        // Nothing played and nothing won: no line.
        {60, 0, 0, nullptr},
        {40, 0, 0, nullptr},
        // The columns stay fixed.
        {1260, 0, 1500, "05/03/00 999 999 JOHN DOE\r\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ScriptedHost h;
        h.current_date = HostDate{5, 3, 2000};
        Game g(h);
        g.state.start_time_left = 60;
        g.state.deposited_minutes = cases[i].deposited;
        h.minutes = cases[i].minutes_now;
        append_play_log(g, cases[i].turns);
        EXPECT_TRUE(g.state.play_log_written);
        EXPECT_TRUE(h.system_file_exists("HZWSLOTS.LOG"));
        EXPECT_EQ(h.play_log(), cases[i].line ? cases[i].line : "");
        EXPECT_TRUE(h.calls_starting("print:").empty());
        EXPECT_TRUE(h.system_log.empty());
    }
}

TEST(PlayLogAppendCases, YearKeepsTwoDigits) {
    struct Case {
        int year;
        const char* date;
    } cases[] = {{2000, "01/02/00"}, {2009, "01/02/09"}, {1999, "01/02/99"}, {2026, "01/02/26"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        ScriptedHost h;
        h.current_date = HostDate{1, 2, c.year};
        h.current_user.name = "A B";
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = 60;
        append_play_log(g, 1);
        EXPECT_EQ(h.play_log(), std::string(c.date) + " 001 000 A B\r\n");
    }
}

TEST_F(PlayLogAppend, ExistingFileIsAppendedNeverTruncated) {
    const std::string old_lines = "04/03/00 001 002 MARY\r\n";
    ASSERT_TRUE(replace_file(play_log_path(host), old_lines));
    host.minutes = 65;
    append_play_log(game, 2);
    EXPECT_EQ(host.play_log(), old_lines + "05/03/00 002 005 JOHN DOE\r\n");
}

// A last line ended by hand (or half of a line end) gets its line end first:
// the game's line stands on its own and counts for the day's limits.
TEST_F(PlayLogAppend, ALastLineWithoutItsLineEndIsEndedFirst) {
    struct Case {
        const char* what;
        std::string old_log;
        std::string expected_start;
        std::int16_t maxturn_after;  // of 5, at the next game's scan
    } cases[] = {
        // 2 turns of the old line and 3 of this game's.
        {"no line end", "05/03/00 002 000 JOHN DOE", "05/03/00 002 000 JOHN DOE\r\n", 0},
        {"CR without LF", "05/03/00 002 000 JOHN DOE\r", "05/03/00 002 000 JOHN DOE\r\n", 0},
        // A line of its own, though read without two of its name's letters.
        {"LF alone ends a line", "05/03/00 002 000 JOHN DOE\n", "05/03/00 002 000 JOHN DOE\n", 2},
        {"empty log", "", "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost h;
        h.current_date = HostDate{5, 3, 2000};
        Game g(h);
        g.state.start_time_left = 60;
        h.minutes = 60;
        ASSERT_TRUE(replace_file(play_log_path(h), c.old_log));
        append_play_log(g, 3);
        EXPECT_EQ(h.play_log(), c.expected_start + "05/03/00 003 000 JOHN DOE\r\n");
        EXPECT_TRUE(h.records_not_written.empty());

        Game next(h);
        next.settings.maxturn = 5;
        next.settings.maxwins = 30;
        scan_play_log(next);
        EXPECT_EQ(next.settings.maxturn, c.maxturn_after);
        EXPECT_EQ(next.state.max_turns_reached, c.maxturn_after == 0);
    }
}

TEST_F(PlayLogAppend, AGameWithNothingToRecordLeavesAnExistingLogAlone) {
    const std::string old_lines = "04/03/00 001 002 MARY\r\n";
    ASSERT_TRUE(replace_file(play_log_path(host), old_lines));
    append_play_log(game, 0);
    EXPECT_EQ(host.play_log(), old_lines);
}

TEST_F(PlayLogAppend, WritesOnceAGame) {
    // The forfeit records the game before the call ends; a later game end
    // must not add a second line.
    host.minutes = 70;
    append_play_log(game, 4);
    host.minutes = 58;
    append_play_log(game, 5);
    EXPECT_EQ(host.play_log(), "05/03/00 004 010 JOHN DOE\r\n");

    ScriptedHost other;
    Game already(other);
    already.state.play_log_written = true;
    other.minutes = 90;
    append_play_log(already, 3);
    EXPECT_FALSE(other.system_file_exists("HZWSLOTS.LOG"));
}

// The caller sees nothing of a line that cannot be written; the host is
// told which file and why, once.
TEST_F(PlayLogAppend, AnUnwritableLogIsNamedToTheHostOnly) {
    const std::string real_path = host.system_path;
    host.system_path = real_path + "missing/";
    host.minutes = 70;
    append_play_log(game, 4);
    EXPECT_TRUE(host.calls_starting("print:").empty());
    EXPECT_TRUE(host.system_log.empty());
    EXPECT_EQ(host.records_not_written,
              (std::vector<std::pair<std::string, std::string>>{
                  {host.system_path + "HZWSLOTS.LOG", std::strerror(ENOENT)}}));
    host.system_path = real_path;

    // Nothing to record, nothing lost: a log that cannot be made is no loss.
    ScriptedHost quiet;
    quiet.system_path += "missing/";
    Game nothing(quiet);
    nothing.state.start_time_left = 60;
    quiet.minutes = 60;
    append_play_log(nothing, 0);
    EXPECT_TRUE(quiet.records_not_written.empty());
    quiet.system_path.resize(quiet.system_path.size() - 8);
}

TEST(PlayLogLock, LineIsGivenUpWhileAnotherNodeHoldsTheLock) {
    ScriptedHost host;
    const std::string path = play_log_path(host);
    ASSERT_TRUE(replace_file(path, "old\r\n"));
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another node: holds an exclusive lock until told to let go.
        int fd = ::open(path.c_str(), O_WRONLY);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int ok = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
        char byte = ok ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    std::string why;
    EXPECT_FALSE(append_locked(path, "lost\r\n", 50, &why));
    EXPECT_EQ(why, "still locked by another process after 50 ms");
    (void)!write(release[1], &byte, 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(host.play_log(), "old\r\n");
    // Once the lock is free the next line goes in.
    EXPECT_TRUE(append_locked(path, "next\r\n", 50));
    EXPECT_EQ(host.play_log(), "old\r\nnext\r\n");
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(PlayLogLock, ShortWriteLeavesNoTornLine) {
    ScriptedHost host;
    const std::string path = play_log_path(host);
    ASSERT_TRUE(replace_file(path, "old\r\n"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A disk with room for only part of the line.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        if (append_locked(path, "22/12/26 001 005 JOHN DOE\r\n", 50, &why)) _exit(1);
        _exit(why == std::strerror(EFBIG) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "the line was reported written";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the reason is not the file system's";
    EXPECT_EQ(host.play_log(), "old\r\n");
}

TEST(PlayLogConcurrency, ManyNodesAppendingAtOnceLoseNoLine) {
    constexpr int kNodes = 8;
    constexpr int kLines = 200;
    ScriptedHost host;
    const std::string path = play_log_path(host);

    // Each line is unique and long enough for torn writes to show.
    auto line_of = [](int node, int n) {
        return format_text("%02d/%03d/xx %s\r\n", node, n, std::string(60 + node * 7, static_cast<char>('A' + node)).c_str());
    };
    std::vector<pid_t> children;
    for (int node = 0; node < kNodes; ++node) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int n = 0; n < kLines; ++n)
                if (!append_locked(path, line_of(node, n), 10000)) ++failures;
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> expected;
    for (int node = 0; node < kNodes; ++node)
        for (int n = 0; n < kLines; ++n) expected.insert(line_of(node, n));

    std::multiset<std::string> found;
    const std::string content = host.play_log();
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "torn tail at byte " << start;
        found.insert(content.substr(start, end + 2 - start));
        start = end + 2;
    }
    EXPECT_EQ(found.size(), expected.size());
    for (const auto& line : found) EXPECT_EQ(expected.count(line), 1u) << "torn or foreign line: " << line;
    for (const auto& line : expected) EXPECT_EQ(found.count(line), 1u) << "missing or doubled: " << line;
}

}  // namespace
}  // namespace zm
