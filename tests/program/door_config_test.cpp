// The config file and a door entry cut short, through the real executable:
// the file's options under the command line's, the stops of a file that
// cannot be used and of a line that ends in an option without its value,
// and --check saying what a real start does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_run.h"
#include "support/door_process.h"
#include "support/game_moments.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

// The report's text with each line it cut joined again: a cut line goes on
// indented by four, while its items keep their indent of two.
std::string joined_again(const std::string& output) {
    std::istringstream in(output);
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("    ")) text += " " + line.substr(line.find_first_not_of(' '));
        else text += (text.empty() ? "" : "\n") + line;
    }
    return text + "\n";
}

namespace fs = std::filesystem;

const std::string FIXTURES = ZM_DROPFILE_FIXTURES;
constexpr std::string_view TOLD = "Sorry, the game cannot start now. The sysop has been told.";

std::string last_line(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

// A system directory whose settings let the game start, a config file
// that names it, and a drop file of the board's.
struct Board {
    TempDir dir;
    std::string system_dir = dir.path() + "zm";
    std::string config = dir.path() + "door.conf";
    std::string drop = dir.path() + "DOOR32.SYS";
    Board() {
        fs::create_directory(system_dir);
        dir.write("zm/HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n");
        fs::copy_file(FIXTURES + "/boards/synchronet/DOOR32.SYS", drop);
        // Blanks at either end of a value go, and so does a CR before the LF.
        write_config("# the door's options\nsystem-dir " + system_dir + "\n\n--board Config Board  \ncharset utf8\r\n");
    }
    void write_config(const std::string& text) const { dir.write("door.conf", text); }
};

// The file names the system directory and the banner's board; the command
// line's own options win over it, and --check says which came from where.
TEST(DoorConfigFile, ItsOptionsStartTheGameUnderTheCommandLines) {
    Board board;
    {
        PtyDoor door({"--config", board.config, "--user", "Config Caller"});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_TRUE(door.screen().now().shows("Config Board")) << door.picture();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
        EXPECT_TRUE(fs::exists(board.system_dir + "/SYSTEM.LOG")) << "the file's system directory";
    }
    fs::remove(board.system_dir + "/SYSTEM.LOG");
    const std::string other = board.dir.path() + "other";
    const std::vector<std::string> args = {"--config",     board.config, "--user",  "Config Caller",
                                           "--system-dir", other,        "--board", "Line Board"};
    {
        PtyDoor door(args);
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_TRUE(door.screen().now().shows("Line Board")) << door.picture();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
        EXPECT_TRUE(fs::exists(other + "/HZWSLOTS.INI")) << "the command line's system directory, made";
        EXPECT_FALSE(fs::exists(board.system_dir + "/SYSTEM.LOG")) << "not the file's";
    }
    std::vector<std::string> check = args;
    check.push_back("--check");
    const Ran run = run_door(check);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    for (const std::string& said : std::vector<std::string>{
             "Config file: " + board.config + " (--config)\n",
             "  line 2: --system-dir " + board.system_dir + ": the command line's --system-dir wins\n",
             "  line 4: --board Config Board: the command line's --board wins\n",
             "  line 5: --charset utf8\n",
             "System directory: " + other + "/, there and writable\n",
         })
        EXPECT_NE(joined_again(run.output).find(said), std::string::npos) << said << "in\n" << run.output;
}

// Without --config the default is read where it is there; the tests name
// it through $ZEPHYRMANDOLIN_CONFIG, as /etc is not theirs.
TEST(DoorConfigFile, TheDefaultIsReadWhenItIsThere) {
    Board board;
    struct Case {
        const char* what;
        std::string environment;
        std::string said;
    } cases[] = {
        {"the default there", "ZEPHYRMANDOLIN_CONFIG=" + board.config, "Config file: " + board.config + " (the default)\n"},
        {"the default not there", "ZEPHYRMANDOLIN_CONFIG=" + board.dir.path() + "none.conf",
         "Config file: none (" + board.dir.path() + "none.conf is not there)\n"},
        {"none", "ZEPHYRMANDOLIN_CONFIG=", "Config file: none ($ZEPHYRMANDOLIN_CONFIG is empty)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran run = run_door({"--check", "--dropfile", board.drop}, {.environment = {c.environment}});
        EXPECT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
}

// A file that cannot be used stops a board door's start with one line on
// stderr (SYSTEM.LOG has it, as the caller's line would), --check stops
// with the same words, and without a board it is a usage error's one line.
TEST(DoorConfigFile, AFileThatCannotBeUsedStopsTheStartAndCheckAgrees) {
    constexpr const char* FIFO = "";  // a FIFO in the file's place: no wait for a writer
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        const char* reason;
    } cases[] = {
        {"named but not there", nullptr, "cannot read the config file {FILE}: No such file or directory"},
        {"a FIFO", FIFO, "cannot read the config file {FILE}: not a regular file"},
        {"an unknown option", "system-dir {DIR}\nidle-timout 120\n", "{FILE} line 2: unknown option 'idle-timout'"},
        {"a bad value, after the system directory", "system-dir {DIR}\n  # comment\nidle-timeout soon\n",
         "{FILE} line 3: --idle-timeout: 'soon' is not a number from 0 to 86400"},
        {"a value missing", "system-dir {DIR}\n--screens\n", "{FILE} line 2: --screens needs a value"},
        {"a value too many", "system-dir {DIR}\nascii yes\n", "{FILE} line 2: --ascii takes no value"},
        {"a code of each call", "system-dir {DIR}\ndropfile /sbbs/node1/DOOR32.SYS\n",
         "{FILE} line 2: --dropfile changes with each call: give it on the command line"},
        {"a command", "system-dir {DIR}\ncheck\n",
         "{FILE} line 2: --check is no setting for the config file: give it on the command line"},
        {"a shortened name", "system-dir {DIR}\nidle 120\n", "{FILE} line 2: unknown option 'idle'"},
        {"the caller's name", "system-dir {DIR}\nuser Fred\n",
         "{FILE} line 2: --user changes with each call: give it on the command line"},
        {"a service's pool, which would take a board door's node", "system-dir {DIR}\nnodes 4\n",
         "{FILE} line 2: --nodes says what kind of start this is, and every start reads the config file: give it on "
         "the command line of the set-up it is for"},
        {"a service's login", "system-dir {DIR}\nlogin\n",
         "{FILE} line 2: --login says what kind of start this is, and every start reads the config file: give it on "
         "the command line of the set-up it is for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        auto filled = [&](std::string text) {
            for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{FILE}", board.config},
                                              {"{DIR}", board.system_dir}})
                for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
            return text;
        };
        fs::remove(board.config);
        if (c.text == FIFO) ASSERT_EQ(mkfifo(board.config.c_str(), 0644), 0);
        else if (c.text) board.write_config(filled(c.text));
        const std::string reason = filled(c.reason);
        // Without the file's, the default system directory: not there.
        const DoorSetup setup{.environment = {"ZEPHYRMANDOLIN_HOME=" + board.dir.path() + "home"}};

        const Ran start = run_door({"--config", board.config, "--dropfile", board.drop}, setup);
        EXPECT_EQ(start.status, 2);
        EXPECT_EQ(start.errors, "zephyrmandolin: " + reason + "\n");
        if (c.text && c.text != FIFO) {
            // The file's system directory came before the mistake.
            EXPECT_NE(board.dir.read("zm/SYSTEM.LOG").find("Door : " + reason + ": the door stops\n"),
                      std::string::npos);
        }
        const Ran check = run_door({"--config", board.config, "--dropfile", board.drop, "--check"}, setup);
        EXPECT_EQ(check.status, 2);
        EXPECT_EQ(last_line(check.output), "The door would stop: " + reason) << check.output;

        const Ran local = run_door({"--config", board.config, "--user", "Sysop"}, setup);
        EXPECT_EQ(local.status, 2);
        EXPECT_EQ(local.errors, "zephyrmandolin: " + reason + "\n");
        EXPECT_EQ(local.output, "");
    }
}

// A door entry longer than the board's field is cut without a word: the
// line then ends in an option without its value. Under a board that is a
// stop the caller is told of and the board's log reads on stderr; --check
// says the same. By hand, without a board, it stays a usage error.
TEST(DoorCutLine, ALineEndingInAnOptionWithoutItsValueStopsAndTellsTheCaller) {
    const struct {
        const char* cut;
        const char* said;
    } cases[] = {
        {"--screens", "needs a value"},
        {"--bank-minutes", "needs a value"},
        {"--system-d", "needs a value"},
        // Cut inside a name that starts several: --bank-minutes, --baud, --board...
        {"--b", "is cut short"},
    };
    for (const auto& [cut, said] : cases) {
        SCOPED_TRACE(cut);
        Board board;
        const std::vector<std::string> args = {"--config", board.config, "--dropfile", board.drop, cut};
        const std::string reason = std::string("option '") + cut + "' " + said +
                                   ": the command line ends there, as a door entry cut to the length "
                                   "of the board's field would (see --config)";
        PtyDoor door(args);
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 2);
        EXPECT_EQ(door.output(), "zephyrmandolin: " + reason + "\r\n\r\n" + std::string(TOLD) + "\r\n");
        EXPECT_NE(board.dir.read("zm/SYSTEM.LOG").find("Door : " + reason + ": the door stops\n"), std::string::npos)
            << board.dir.read("zm/SYSTEM.LOG");

        std::vector<std::string> check = args;
        check.insert(check.begin(), "--check");
        const Ran run = run_door(check);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(last_line(run.output), "The door would stop: " + reason) << run.output;
        EXPECT_NE(run.output.find(std::string("Command line: option '") + cut + "' " + said), std::string::npos)
            << run.output;
    }
    const Ran local = run_door({"--user", "Sysop", "--screens"});
    EXPECT_EQ(local.status, 2);
    EXPECT_EQ(local.errors, "zephyrmandolin: option '--screens' needs a value (see --help)\n");
    EXPECT_EQ(local.output, "");
    EXPECT_EQ(run_door({"--user", "Sysop", "--b"}).errors, "zephyrmandolin: unknown option '--b' (see --help)\n");
}

}  // namespace
}  // namespace zm::test
