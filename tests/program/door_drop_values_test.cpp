// The values of a board's drop file that are not what they look like,
// through the real door and --check with the same options: a time the
// board does not know or writes for every caller, and a DOOR32.SYS whose
// lines moved by one. Both say the same, and the start's SYSTEM.LOG holds
// what --check says it would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "support/door_process.h"
#include "support/door_run.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards/";
constexpr std::string_view GAME_OVER = "To Continue.";

// A drop file in <tmp>/drop/, the door's system directory <tmp>/zm/, and
// for Synchronet its node directory in $SBBSNODE.
struct Launch {
    TempDir dir;
    std::string drop;
    std::string system_dir = dir.path() + "zm/";
    std::string environment;

    Launch(const std::string& name, const std::string& bytes, bool synchronet) {
        fs::create_directory(dir.path() + "drop");
        fs::create_directory(system_dir);
        drop = dir.path() + "drop/" + name;
        std::ofstream(drop, std::ios::binary) << bytes;
        prepare_system_dir(dir);
        std::ofstream(system_dir + "HZWSLOTS.INI") << "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n";
        environment = "SBBSNODE=" + (synchronet ? dir.path() : std::string());
    }
    std::vector<std::string> args(const std::vector<std::string>& more, bool check = false) const {
        std::vector<std::string> all;
        if (check) all.push_back("--check");
        all.insert(all.end(), {"--dropfile", drop, "--system-dir", system_dir, "--idle-timeout", "60"});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    std::string system_log() const { return read_file(system_dir + SYSTEM_LOG_NAME); }
};

struct Reported {
    std::optional<int> status;
    // Its lines joined again where --check cut them, and a table's columns
    // one space apart.
    std::string report;
    std::string errors;
};

Reported run_to_end(const std::vector<std::string>& args, const std::string& environment) {
    DoorProcess door(args, {.environment = {environment}});
    Reported ran;
    if (!door.started()) return ran;
    ran.status = door.wait_exit();
    ran.errors = door.errors();
    const std::string output = door.output();
    for (std::size_t start = 0; start < output.size();) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        const std::size_t indent = line.find_first_not_of(' ');
        if (!ran.report.empty()) ran.report += indent == 0 ? "\n" : " ";
        ran.report += line.substr(indent == std::string::npos ? line.size() : indent);
        start = end + 1;
    }
    for (std::size_t at; (at = ran.report.find("  ")) != std::string::npos;) ran.report.erase(at, 1);
    return ran;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// A time that is not the caller's: --check's note and the start's
// SYSTEM.LOG line are the same, the game runs with the time named, and the
// advice to give --minutes goes once it is given.
TEST(DoorDropValues, ATimeThatIsNotTheCallersIsNamedAndTheNamedTimeIsPlayed) {
    const std::string doorfile_sr = with_line(read_file(BOARDS + "synchronet/DOORFILE.SR"), 7, "-1");
    struct Case {
        const char* what;
        const char* name;
        std::string bytes;
        bool synchronet;
        std::vector<std::string> options;
        const char* note;  // after the path and ": "
        int minutes;       // played with
    };
    const Case cases[] = {
        {"DOORFILE.SR -1", "DOORFILE.SR", doorfile_sr, true, {},
         "line 7 (time left) \"-1\": the board does not know the caller's time; the door's default of 60 minutes "
         "used; give --minutes",
         60},
        {"DOORFILE.SR -1 with --minutes", "DOORFILE.SR", doorfile_sr, true, {"--minutes", "30"},
         "line 7 (time left) \"-1\": the board does not know the caller's time; --minutes 30 used", 30},
        {"ENiGMA's 546", "door32.sys", read_file(BOARDS + "enigma-before/door32.sys"), false, {},
         "line 9 (time left) 546: ENiGMA writes 546 for every caller; give the caller's time with --minutes", 546},
        {"ENiGMA's 546 with --minutes", "door32.sys", read_file(BOARDS + "enigma-before/door32.sys"), false,
         {"--minutes", "30"}, "line 9 (time left) 546: ENiGMA writes 546 for every caller; --minutes 30 used instead",
         30},
        {"ENiGMA's 256", "DOOR.SYS", read_file(BOARDS + "enigma-before/DOOR.SYS"), false, {},
         "line 19 (time left) 256: ENiGMA writes 256 for every caller; give the caller's time with --minutes", 256},
        {"Synchronet's call limit in EXITINFO.BBS", "EXITINFO.BBS", read_file(BOARDS + "synchronet/EXITINFO.BBS"),
         true, {}, "offset 435 (time left) 90: Synchronet writes the call's whole time limit here, not the time "
         "left; give the caller's time with --minutes",
         90},
        {"Synchronet's call limit with --minutes", "EXITINFO.BBS", read_file(BOARDS + "synchronet/EXITINFO.BBS"),
         true, {"--minutes", "20"}, "offset 435 (time left) 90: Synchronet writes the call's whole time limit here, "
         "not the time left; --minutes 20 used instead",
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launch launch(c.name, c.bytes, c.synchronet);
        const std::string note = launch.drop + ": " + c.note;

        const Reported check = run_to_end(launch.args(c.options, true), launch.environment);
        EXPECT_EQ(check.status, 0) << check.report;
        EXPECT_TRUE(contains(check.report, "Noted in SYSTEM.LOG at the start: " + note)) << check.report;
        EXPECT_TRUE(contains(check.report, "time left " + std::to_string(c.minutes) + " minutes")) << check.report;
        if (!c.options.empty()) {
            EXPECT_FALSE(contains(check.report, "with --minutes")) << check.report;
            EXPECT_FALSE(contains(check.report, "give --minutes")) << check.report;
        }

        DoorProcess door(launch.args(c.options), {.environment = {launch.environment}});
        ASSERT_NO_FATAL_FAILURE(expect_minutes_then_quit(door, c.minutes));
        const std::string log = launch.system_log();
        EXPECT_TRUE(contains(log, "  Door : " + note + "\n")) << log;
    }
}

// Synchronet's DOOR32.SYS as a board with one line too many would write
// it: a 12th line that is not empty, and what line 10 holds no emulation.
// Only both together stop the start; each alone is accepted as before.
TEST(DoorDropValues, ADoor32SysWithItsLinesShiftedStopsTheStart) {
    const std::string shifted =
        "2\r\n-1\r\n38400\r\nSome BBS\r\n12\r\nExtra\r\nEva Strand\r\nEva\r\n20\r\n45\r\n1\r\n4\r\n";
    const std::string good = read_file(BOARDS + "elebbs/DOOR32.SYS");  // its 12th line empty
    const auto eleven_lines = [](const std::string& text) { return text.substr(0, text.rfind("\r\n\r\n") + 2); };
    struct Case {
        const char* what;
        std::string bytes;
        const char* stop;  // the reason after the path and ": "; nullptr: it plays
    };
    const Case cases[] = {
        {"shifted by a line", shifted,
         "line 12 \"4\" is past the 11 lines of a DOOR32.SYS file and line 10 (emulation) \"45\" is no value of it: "
         "the lines look shifted by a line too many"},
        {"EleBBS's empty 12th line", good, nullptr},
        {"a 12th line with the emulation right", with_line(good, 12, "4"), nullptr},
        {"an emulation that is none in 11 lines", eleven_lines(with_line(good, 10, "45")), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launch launch("DOOR32.SYS", c.bytes, false);
        const Reported check = run_to_end(launch.args({"--user", "Eva"}, true), launch.environment);
        if (c.stop) {
            const Reported start = run_to_end(launch.args({"--user", "Eva"}), launch.environment);
            const std::string reason = launch.drop + ": " + c.stop;
            EXPECT_EQ(check.status, 2) << check.report;
            EXPECT_TRUE(check.report.ends_with("The door would stop: " + reason)) << check.report;
            EXPECT_EQ(start.status, 2);
            EXPECT_EQ(start.errors, "zephyrmandolin: " + reason + "\n");
        } else {
            EXPECT_EQ(check.status, 0) << check.report;
            EXPECT_TRUE(check.report.ends_with("The door would play.")) << check.report;
            DoorProcess door(launch.args({"--user", "Eva"}), {.environment = {launch.environment}});
            ASSERT_TRUE(door.started());
            ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture() << door.errors();
            door.send("q");
            ASSERT_TRUE(door.wait_for(GAME_OVER)) << door.picture();
            door.close_input();
            EXPECT_EQ(door.wait_exit(), 0);
        }
    }
}

}  // namespace
}  // namespace zm::test
