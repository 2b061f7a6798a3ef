// The boards known by the files they write beside the drop file, through
// the real executable: the board --check names and the banner of a real
// start on the board's own 80x24 pseudo-terminal agree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/door_test_support.h"
#include "support/game_moments.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards/";

TEST(DoorBoardFiles, CheckAndARealStartNameTheSameBoard) {
    struct Case {
        const char* board;               // the fixture folder
        std::vector<std::string> files;  // the first is the drop file
        int dorinfo_older_by;            // seconds; DORINFO1.DEF's time against the drop file's
        const char* board_line;          // a piece of --check's "Board:" line
        const char* name_row;            // --check's board-name row, to the source column
        const char* banner;              // on the game screen's second row
        bool written_back;               // to the board's EXITINFO.BBS, a forfeit too
    };
    const Case cases[] = {
        // Magicka's DOOR32.SYS has no board name; the DORINFO1.DEF written with it has.
        {"magicka", {"door32.sys", "DORINFO1.DEF"}, 0, "Magicka",
         "board name   Northern Lights BBS     DORINFO1.DEF line 1",
         "Northern Lights BBS", false},
        // One left from another call is not this call's.
        {"magicka", {"door32.sys", "DORINFO1.DEF"}, 3600, "Magicka",
         "board name   -                       not in the file",
         "Local Board", false},
        // ENiGMA's line 4 is the board's own name.
        {"enigma-before", {"door32.sys"}, 0, "ENiGMA", "board name   Harbor Lights           line 4", "Harbor Lights",
         false},
        // EleBBS by the later EXITINFO.BBS beside its DOOR.SYS.
        {"elebbs", {"DOOR.SYS", "EXITINFO.BBS", "DORINFO1.DEF"}, 0, "EleBBS (EXITINFO.BBS of 2363 bytes",
         "board name   NIGHT OWL BBS           DORINFO1.DEF line 1", "NIGHT OWL BBS", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.board) + "/" + c.files.front() + ", DORINFO1.DEF older by " +
                     std::to_string(c.dorinfo_older_by) + " s");
        TempDir dir;
        const std::string node = dir.path() + "node/";
        const std::string system_dir = dir.path() + "zm/";
        fs::create_directories(node);
        fs::create_directories(system_dir);
        write_file(system_dir + "HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n");
        write_file(system_dir + "HZWSLOTS.LOG", "");
        const fs::file_time_type at = fs::file_time_type::clock::now();
        for (const std::string& name : c.files) {
            fs::copy_file(BOARDS + c.board + "/" + name, node + name);
            fs::last_write_time(node + name,
                                name == "DORINFO1.DEF" ? at - std::chrono::seconds(c.dorinfo_older_by) : at);
        }
        const std::vector<std::string> args{"--dropfile", node + c.files.front(), "--system-dir", system_dir,
                                            "--minutes", "30", "--idle-timeout", "30"};

        std::vector<std::string> check_args{"--check"};
        check_args.insert(check_args.end(), args.begin(), args.end());
        DoorProcess check(check_args);
        ASSERT_TRUE(check.started());
        EXPECT_EQ(check.wait_exit(), 0) << check.output();
        EXPECT_NE(check.output().find(std::string("\nBoard: ") + c.board_line), std::string::npos) << check.output();
        EXPECT_NE(check.output().find(std::string("\n  ") + c.name_row), std::string::npos) << check.output();
        if (c.written_back) {
            EXPECT_NE(check.output().find("\nWrite-back: EXITINFO.BBS in " + node + "\n"), std::string::npos)
                << check.output();
            EXPECT_NE(check.output().find("\nForfeit: the board's EXITINFO.BBS written back with 0 minutes left\n"),
                      std::string::npos)
                << check.output();
        } else {
            EXPECT_NE(check.output().find("\nWrite-back: none\n"), std::string::npos) << check.output();
        }

        PtyDoor door(args, {.size = winsize{24, 80, 0, 0}});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_TRUE(door.screen().now().row_shows(2, c.banner)) << door.picture();
        EXPECT_FALSE(door.screen().showed("This game needs")) << "the board's 80x24 pty is large enough";
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

}  // namespace
}  // namespace zm::test
