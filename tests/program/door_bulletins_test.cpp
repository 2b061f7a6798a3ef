// The score bulletins through the real executable: written at a game end
// into --bulletin-dir, a directory that cannot take them costing the game
// nothing, written on demand with --bulletins, and named by --check.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/door_test_support.h"
#include "support/game_moments.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

// Runs the real door process on a temporary system directory and holds the score files it leaves
// on disk against the play log they are drawn from. One test plays a game to its end, one asks for
// the files without a game, and one reads what the check report says of them. Each prepares the
// log or the target directory before the process starts, and looks at files and reports after
// wait_exit has returned, when the door can change nothing more.
constexpr std::string_view GAME_OVER = "To Continue.";

// A directory iterator gives its entries in no fixed order, so they are sorted before a caller
// compares them. Subdirectories count as entries too, which is why "out" turns up beside the log
// in the on-demand test.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// In the byte order names_in sorts by: capitals come before small letters, so scores.html stands
// last. Comparing the whole list also catches a file too many.
const std::vector<std::string> BULLETINS = {"SCORES.ANS", "SCORES.ASC", "scores.html"};

TEST(DoorBulletins, AGameEndWritesThemAndADirectoryThatCannotTakeThemCostsTheGameNothing) {
    struct Case {
        const char* what;
        bool dir_there;
    } cases[] = {{"into the board's directory", true}, {"into a directory not there", false}};
    // The door's clock frozen at the second the log's date is written for,
    // so that the line is today's at any time of day.
    const std::time_t now = std::time(nullptr);
    const std::string today = play_log_date(now);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        // The older entry has the higher figures, 009 040 against today's 003 007, so the all-time
        // line and today's line must name different callers.
        dir.write("HZWSLOTS.LOG", "01/01/20 009 040 Old Timer\r\n" + today + " 003 007 Earlier Caller\r\n");
        const std::string bulletins = dir.path() + "bulletins";
        if (c.dir_there) fs::create_directory(bulletins);
        DoorProcess door({"--system-dir", dir.path(), "--user", "Bulletin Caller", "--idle-timeout", "30",
                          "--bulletin-dir", bulletins},
                         {.frozen_second = now});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.send("q");
        ASSERT_TRUE(door.wait_for(GAME_OVER)) << door.picture();
        // The end screen still waits for the caller; closing his input ends that wait and lets the
        // door exit.
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();

        const std::string system_log = dir.read("SYSTEM.LOG");
        const std::string not_written =
            "Door : bulletins not written: cannot write " + bulletins + "/SCORES.ANS: No such file or directory\n";
        if (!c.dir_there) {
            EXPECT_NE(system_log.find(not_written), std::string::npos) << system_log;
            // The first "bulletins" in the log must also begin the last "bulletins not". The
            // directory's own name in the message is followed by a slash, so it does not match the
            // second search, while a repeated message would move it.
            EXPECT_EQ(system_log.find("bulletins"), system_log.rfind("bulletins not")) << "one line\n" << system_log;
            EXPECT_FALSE(fs::exists(bulletins));
            continue;
        }
        EXPECT_EQ(system_log.find("bulletins"), std::string::npos) << system_log;
        EXPECT_EQ(names_in(bulletins), BULLETINS) << "no temporary file left";
        const std::string text = read_file(bulletins + "/SCORES.ASC");
        EXPECT_NE(text.find("|  Highest Topscore Is : 01/01/20 009 040 Old Timer "), std::string::npos) << text;
        EXPECT_NE(text.find("|  Today's Topscore Is : " + today + " 003 007 Earlier Caller "), std::string::npos)
            << text;
        // The line breaks on both sides pin this as a line of its own in the listing, apart from
        // the framed line above, where a bar and a label come before the date.
        EXPECT_NE(text.find("\r\n   " + today + " 003 007 Earlier Caller\r\n"), std::string::npos) << text;
        EXPECT_NE(read_file(bulletins + "/scores.html").find("<td>Earlier Caller</td>"), std::string::npos);
    }
}

TEST(DoorBulletins, OnDemandTheyAreWrittenFromTheLogOrOneLineSaysWhyNot) {
    TempDir dir;
    dir.write("HZWSLOTS.LOG", "01/01/20 009 040 Old Timer\r\n");
    fs::create_directory(dir.path() + "out");
    struct Case {
        const char* what;
        // The complete command line, since these runs share no options that every case could take.
        std::vector<std::string> args;
        int status;
        std::string error;  // the one line on stderr
    };
    const Case cases[] = {
        {"written", {"--bulletins", "--system-dir", dir.path(), "--bulletin-dir", dir.path() + "out"}, 0, ""},
        {"no log", {"--bulletins", "--system-dir", dir.path() + "none/", "--bulletin-dir", dir.path() + "out"}, 2,
         "zephyrmandolin: cannot read " + dir.path() + "none/HZWSLOTS.LOG: No such file or directory\n"},
        {"no such directory", {"--bulletins", "--system-dir", dir.path(), "--bulletin-dir", dir.path() + "gone"}, 2,
         "zephyrmandolin: cannot write " + dir.path() + "gone/SCORES.ANS: No such file or directory\n"},
        {"no --bulletin-dir", {"--bulletins", "--system-dir", dir.path()}, 2,
         "zephyrmandolin: --bulletins writes into --bulletin-dir, and none is given (see --help)\n"},
        {"with --check", {"--bulletins", "--check", "--bulletin-dir", dir.path() + "out"}, 2,
         "zephyrmandolin: --check and --bulletins exclude each other (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorProcess door(c.args, {.stdin_at_end = true});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), c.status);
        EXPECT_EQ(door.errors(), c.error);
        EXPECT_EQ(door.output(), "") << "no game";
    }
    // Checked once after all the cases: the first one fills "out", and the refused ones have
    // neither added to it nor removed from it.
    EXPECT_EQ(names_in(dir.path() + "out"), BULLETINS);
    // The run without a log had the same target directory, so the entry still being there shows
    // that it did not replace good bulletins with empty ones.
    EXPECT_NE(read_file(dir.path() + "out/SCORES.ASC").find("Old Timer"), std::string::npos);
    // Only the log was read: the system directory has nothing new in it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"HZWSLOTS.LOG", "out"}));
}

TEST(DoorBulletins, CheckSaysWhereTheyGo) {
    TempDir dir;
    prepare_system_dir(dir);
    struct Case {
        const char* what;
        std::vector<std::string> more;
        std::string says;
    };
    // The directory is given as "gone" and reported as "gone/". Its absence is a remark in the
    // report only: the loop expects status 0 for this case as well.
    const Case cases[] = {
        {"none", {}, "\nBulletins: none (no --bulletin-dir)\n"},
        {"a directory", {"--bulletin-dir", dir.path()},
         "\nBulletins: SCORES.ANS, SCORES.ASC and scores.html in " + dir.path() + ", at each game end\n"},
        {"a directory not there", {"--bulletin-dir", dir.path() + "gone"},
         "\nBulletins: SCORES.ANS, SCORES.ASC and scores.html in " + dir.path() +
             "gone/, at each game end No such directory: a game would log that it cannot write them, and play "
             "on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"--check", "--system-dir", dir.path(), "--user", "Checker"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        DoorProcess door(args, {.stdin_at_end = true});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 0) << door.output();
        // The report's lines as one text, its wrapping undone.
        const std::string report = std::regex_replace(door.output(), std::regex("\n +"), " ");
        // The unwrapping joins only lines that begin with a space. A line starting in the first
        // column keeps its newline, so the "\n" at the head of each expected text still ties it to
        // the start of a line.
        EXPECT_NE(report.find(c.says), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace zm::test
