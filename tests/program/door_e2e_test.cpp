// The real executable under a pseudo-terminal, as a board or a sysop's
// terminal runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/door_test_support.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

using Clock = std::chrono::steady_clock;

// A system directory with fast settings and an existing (empty) play log.
void prepare(const TempDir& dir) {
    dir.write("HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n");
    dir.write("HZWSLOTS.LOG", "");
}

std::vector<std::string> door_args(const TempDir& dir, const char* user) {
    return {"--system-dir", dir.path(), "--user", user, "--charset", "utf8", "--idle-timeout", "30"};
}

TEST(DoorEndToEnd, PullsAFewTimesAndQuits) {
    TempDir dir;
    prepare(dir);
    std::string settings = dir.read("HZWSLOTS.INI");
    PtyDoor door(door_args(dir, "E2E Tester"), {.keep_terminal = true});
    ASSERT_TRUE(door.started());

    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    for (std::string_view text : {"╔═", "Zephyrmandolin", "V1.30", "Local Board", "Time left", "Quit"})
        EXPECT_TRUE(door.screen().now().shows(text)) << text << "\n" << door.picture();
    termios playing{};
    ASSERT_EQ(tcgetattr(door.terminal(), &playing), 0);
    EXPECT_EQ(playing.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the game runs";

    door.send("pP");
    // A rare skull forfeit on the first pull ends the call before the second.
    const auto skulled = [&] { return door.screen().showed("loose your life"); };
    std::optional<std::size_t> over;
    ASSERT_TRUE(eventually([&] {
        over = wait_for_turn_over(door, 2, 0, 100);
        return over || skulled();
    })) << door.picture();
    if (!over) GTEST_SKIP() << "skulled on a pull";
    door.send("q");
    ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
    door.send("\r");
    EXPECT_EQ(door.wait_exit(), 0);

    EXPECT_TRUE(std::regex_match(dir.read("HZWSLOTS.LOG"),
                                 std::regex(R"(\d\d/\d\d/\d\d 002 \d{3} E2E Tester\r\n)")))
        << dir.read("HZWSLOTS.LOG");
    EXPECT_TRUE(std::regex_match(
        dir.read("SYSTEM.LOG"),
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1  HZW SLOT : )"
                   R"((\d{3,} Minutes Won |\d{3,} Minutes Lost|User Broke even  )\n)")))
        << dir.read("SYSTEM.LOG");
    EXPECT_EQ(dir.read("HZWSLOTS.INI"), settings) << "an existing settings file is kept";

    termios after{};
    ASSERT_EQ(tcgetattr(door.terminal(), &after), 0);
    const termios& before = door.initial_modes();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// A board's menu takes its digit without Enter; the Enter (and a 'p') the
// caller types on reach the door before it shows anything, and pull nothing.
// The first key after the game screen pulls, and that is the game's one pull.
TEST(DoorEndToEnd, KeysTypedBeforeTheDoorsFirstOutputAreNoPull) {
    const WinningSecond win = winning_second(std::time(nullptr));
    TempDir dir;
    prepare(dir);
    PtyDoor door(door_args(dir, "Early Typist"),
                 {.size = winsize{25, 80, 0, 0}, .frozen_second = win.second, .typed_before_start = "p\r"});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("\r");
    ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
    door.send("q");
    ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
    door.send("\r");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_TRUE(std::regex_match(dir.read("HZWSLOTS.LOG"),
                                 std::regex(R"(\d\d/\d\d/\d\d 001 \d{3} Early Typist\r\n)")))
        << "one pull: " << dir.read("HZWSLOTS.LOG");
}

TEST(DoorEndToEnd, AScreenSmallerThanTheGamesIsToldInOneLineThenTheGameGoesOn) {
    struct Case {
        const char* what;
        std::optional<winsize> window;
        const char* door_sys_rows;  // DOOR.SYS line 21; nullptr: no drop file
        const char* line;           // nullptr: none
    } cases[] = {
        // A board's own pty: every screen fits it.
        {"80x24 terminal", winsize{24, 80, 0, 0}, nullptr, nullptr},
        {"80x23 terminal", winsize{23, 80, 0, 0}, nullptr, "This game needs a screen of 80x24; yours is 80x23."},
        {"narrow terminal", winsize{40, 64, 0, 0}, nullptr, "This game needs a screen of 80x24; yours is 64x40."},
        {"terminal without a size, the drop file's length",
         std::nullopt, "23", "This game needs a screen of 80x24; yours is 80x23."},
        {"terminal without a size, a drop file's 24 rows", std::nullopt, "24", nullptr},
        {"the terminal's size before the drop file's", winsize{50, 132, 0, 0}, "23", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare(dir);
        std::vector<std::string> args = door_args(dir, "Small Screen");
        if (c.door_sys_rows) {
            // A local DOOR.SYS of 31 lines: node 1, 30 minutes, ANSI.
            std::vector<std::string> lines(31, "0");
            lines[0] = "COM0:";
            lines[3] = "1";
            lines[9] = "Small Screen";
            lines[18] = "30";
            lines[19] = "GR";
            lines[20] = c.door_sys_rows;
            std::string door_sys;
            for (const std::string& line : lines) door_sys += line + "\r\n";
            dir.write("DOOR.SYS", door_sys);
            args.insert(args.end(), {"--dropfile", dir.path() + "DOOR.SYS"});
        }
        PtyDoor door(args, {.size = c.window});
        ASSERT_TRUE(door.started());
        if (c.line) {
            ASSERT_TRUE(door.wait_for(c.line)) << door.picture();
            // At the start of a line of its own, wherever the board left the cursor.
            EXPECT_NE(door.output().find(std::string("\r\n") + c.line), std::string::npos) << door.output();
            door.send("p");  // while the line stands
        }
        const std::optional<std::size_t> drawn = door.wait_until(game_screen_drawn);
        ASSERT_TRUE(drawn) << door.picture();
        const CallerScreen& screen = door.screen();
        const auto told = [](const ScreenMoment& m) { return m.shows("This game needs"); };
        if (c.line) {
            // Keys act in the order typed: had the P been kept for the
            // command prompt, its pull would begin before H shows the help.
            door.send("h");
            ASSERT_TRUE(door.wait_for_since("this help", *drawn)) << door.picture();
            EXPECT_FALSE(screen.find([](const ScreenMoment& m) { return turn_started(m); }))
                << "a key pressed meanwhile is no command";
            const std::optional<std::size_t> line = screen.find([&](const ScreenMoment& m) { return m.shows(c.line); });
            ASSERT_TRUE(line);
            EXPECT_LT(*line, *drawn) << "the line comes before the game's first screen";
            EXPECT_FALSE(screen.find(told, *drawn)) << "once";
            for (std::size_t at = 0; at < screen.mark(); ++at) {
                const auto& rows = screen.moment(at).rows;
                EXPECT_LE(std::count_if(rows.begin(), rows.end(),
                                        [](const std::string& row) { return row.find("This game needs") != std::string::npos; }),
                          1)
                    << "one line\n" << screen.moment(at).picture();
            }
        } else {
            EXPECT_FALSE(screen.find(told)) << door.picture();
        }
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

// ZEPHYRMANDOLIN_PLAIN_OUTPUT: the screens as the game draws them. This test
// is about the bytes themselves, so it sets the variable for one door and
// leaves it empty (lean bytes, as every other test gets them) for the other.
TEST(DoorEndToEnd, ThePlainBytesAreTheGamesOwnAndShowWhatTheLeanOnesShow) {
    const WinningSecond win = winning_second(std::time(nullptr));
    struct Run {
        std::string output;
        std::optional<ScreenMoment> screen;  // once the winning pull is paid
    };
    auto play = [&](const char* plain) {
        TempDir dir;
        prepare(dir);
        PtyDoor door(door_args(dir, "Plain Caller"),
                     {.size = winsize{25, 80, 0, 0},
                      .environment = {std::string("ZEPHYRMANDOLIN_PLAIN_OUTPUT=") + plain},
                      .frozen_second = win.second});
        Run run;
        if (!door.wait_until(game_screen_drawn)) return run;
        door.send("p");
        if (!wait_for_winning_turn(door)) return run;
        run.screen = door.screen().now();
        door.hang_up();
        door.wait_exit();
        run.output = door.output();
        return run;
    };
    const Run plain = play("1");
    const Run lean = play("");
    ASSERT_TRUE(plain.screen && lean.screen);
    EXPECT_EQ(plain.screen->picture(), lean.screen->picture());
    // The game's own moves, each in full: to the turns-left field, and the
    // home and clear that begin the game screen.
    EXPECT_NE(plain.output.find("\x1b[16;4H"), std::string::npos);
    EXPECT_NE(plain.output.find("\x1b[1;1H\x1b[2J\x1b[H"), std::string::npos);
    EXPECT_LT(lean.output.size(), plain.output.size()) << "the lean bytes are fewer";
}

TEST(DoorEndToEnd, ClosingTheTerminalMidGameEndsItWithItsRecords) {
    TempDir dir;
    prepare(dir);
    PtyDoor door(door_args(dir, "Dropped Caller"));
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("p");
    ASSERT_TRUE(door.wait_until([](const ScreenMoment& m) { return turn_started(m); }));

    door.hang_up();
    std::optional<int> status = door.wait_exit();
    ASSERT_TRUE(status.has_value()) << "still running after the hang-up";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(std::regex_match(dir.read("HZWSLOTS.LOG"),
                                 std::regex(R"(\d\d/\d\d/\d\d 001 \d{3} Dropped Caller\r\n)")))
        << dir.read("HZWSLOTS.LOG");
    EXPECT_NE(dir.read("SYSTEM.LOG").find("  Door : caller gone: "), std::string::npos) << dir.read("SYSTEM.LOG");
}

TEST(DoorEndToEnd, FirstRunWritesStarterSettingsAndCtrlCLeaves) {
    TempDir dir;
    std::string system_dir = dir.path() + "new/home";
    PtyDoor door({"--system-dir", system_dir, "--user", "Sysop", "--idle-timeout", "30"});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    EXPECT_FALSE(door.screen().showed("while opening Datafile"))
        << "the first run makes an empty play log";
    door.send("\x03");
    EXPECT_EQ(door.wait_exit(), 0);

    std::string settings = dir.read("new/home/HZWSLOTS.INI");
    EXPECT_NE(settings.find("\nMAXTURN = "), std::string::npos) << settings;
    std::string log = dir.read("new/home/SYSTEM.LOG");
    EXPECT_NE(log.find("node 1  Door : caller left with Ctrl-C\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 1  HZW SLOT : User Broke even  \n"), std::string::npos) << log;
}

// HZW for the doors a test starts, unset again afterwards.
class HzwDirectory {
public:
    explicit HzwDirectory(const std::string& dir) { setenv("HZW", dir.c_str(), 1); }
    ~HzwDirectory() { unsetenv("HZW"); }
    HzwDirectory(const HzwDirectory&) = delete;
    HzwDirectory& operator=(const HzwDirectory&) = delete;
};

TEST(DoorEndToEnd, AFifoInPlaceOfTheSettingsOrAScreenFileHangsNothing) {
    const std::string no_settings = "(is a FIFO): MAXTURN is 0, nobody can play\n";
    {
        // Where HZW points: the game goes on without settings.
        TempDir dir;
        prepare(dir);
        std::filesystem::create_directory(dir.path() + "sysop");
        ASSERT_EQ(mkfifo((dir.path() + "sysop/HZWSLOTS.INI").c_str(), 0644), 0);
        HzwDirectory hzw(dir.path() + "sysop");
        PtyDoor door(door_args(dir, "Fifo Settings"));
        ASSERT_TRUE(door.started());
        EXPECT_TRUE(door.wait_for("you reached your maximum turns for today")) << door.picture();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
        EXPECT_NE(dir.read("SYSTEM.LOG").find("Door : cannot read the settings file " + dir.path() +
                                              "sysop/HZWSLOTS.INI " + no_settings),
                  std::string::npos)
            << dir.read("SYSTEM.LOG");
    }
    {
        // In the system directory: whether the door plays without settings
        // or stops at the start, it ends by itself and names the file.
        TempDir dir;
        ASSERT_EQ(mkfifo((dir.path() + "HZWSLOTS.INI").c_str(), 0644), 0);
        PtyDoor door(door_args(dir, "Fifo Settings"));
        ASSERT_TRUE(door.started());
        door.wait_for("you reached your maximum turns for today");
        door.hang_up();
        ASSERT_TRUE(door.wait_exit().has_value()) << "hangs: " << door.picture();
        const std::string told = door.output() + dir.read("SYSTEM.LOG");
        EXPECT_NE(told.find(dir.path() + "HZWSLOTS.INI"), std::string::npos) << told;
        EXPECT_NE(told.find("FIFO"), std::string::npos) << told;
    }
    {
        // A screen file: the shipped one is shown instead.
        TempDir dir;
        prepare(dir);
        std::filesystem::create_directory(dir.path() + "screens");
        ASSERT_EQ(mkfifo((dir.path() + "screens/SLOT_SCR.ANS").c_str(), 0644), 0);
        PtyDoor door(door_args(dir, "Fifo Screen"));
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_TRUE(door.screen().now().shows("Time left")) << "the shipped screen";
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
        const std::string log = dir.read("SYSTEM.LOG");
        const std::string note = "Door : cannot show the screen file " + dir.path() + "screens/SLOT_SCR.ANS (is a FIFO); ";
        EXPECT_NE(log.find(note), std::string::npos) << log;
        EXPECT_NE(log.find("/SLOT_SCR.ANS is shown instead\n"), std::string::npos) << log;
    }
}

// The account a board runs doors as, when the tests run as root: root may
// write where the board's account may not.
constexpr uid_t UNPRIVILEGED = 65534;

// Runs the door with args and no terminal; returns the exit status and stderr.
std::pair<int, std::string> run_plain(const std::vector<std::string>& args, bool unprivileged = false) {
    int err[2];
    if (pipe(err) != 0) return {-1, ""};
    pid_t pid = fork();
    if (pid == 0) {
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED) != 0 || setuid(UNPRIVILEGED) != 0))
            _exit(126);
        dup2(err[1], STDERR_FILENO);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(ZM_DOOR_BINARY)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZM_DOOR_BINARY, argv.data());
        _exit(127);
    }
    close(err[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(DoorEndToEnd, ABadOptionIsOneLineAndStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    const std::vector<Case> cases = {
        {{"--minutes", "abc"}, "--minutes"},     {{"--minutes", "-5"}, "--minutes"},
        {{"--node", "0"}, "--node"},             {{"--node"}, "--node"},
        {{"--baud", "fast"}, "--baud"},          {{"--charset", "latin1"}, "--charset"},
        {{"--idle-timeout", "-1"}, "--idle-timeout"}, {{"--frobnicate"}, "--frobnicate"},
        {{"--user", ""}, "--user"},
        {{"-x"}, "'-x'"},                        {{"-xy"}, "'-x'"},
        {{"--system-dir", "/dev/null/zm"}, "/dev/null/zm"}, {{"--system-dir", "/dev/null"}, "is no directory"},
        {{"--screens", "/nonexistent"}, "--screens"},
        {{"--reel-clock", "dice"}, "--reel-clock"},
    };
    TempDir dir;
    std::string system_dir = dir.path() + "never";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].named);
        std::vector<std::string> args{"--system-dir", system_dir};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        auto [status, error] = run_plain(args);
        EXPECT_EQ(status, 2);
        EXPECT_NE(error.find(cases[i].named), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;
        EXPECT_FALSE(std::filesystem::exists(system_dir)) << "nothing is written";
    }
    auto [status, text] = run_plain({"--version"});
    EXPECT_EQ(status, 0);
}

// A local DOOR32.SYS for node, with line 1 replaced when first_line is given.
std::string door32_sys(const std::string& node, const std::string& first_line = "0") {
    const std::vector<std::string> lines = {first_line, "0", "0", "Test BBS", "1", "Node Tester",
                                            "Node Tester", "10", "30", "1", node};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

TEST(DoorEndToEnd, ANodeTheDoorKeepsNoFilesForStopsTheStart) {
    const std::string too_high = "is above 999, the highest node the door keeps files for\n";
    const std::string bad_option = "' is not a number from 1 to 999 (see --help)\n";
    for (const char* node : {"1000", "70000", "99999999999"}) {
        SCOPED_TRACE(node);
        TempDir dir;
        dir.write("DOOR32.SYS", door32_sys(node));
        const std::string system_dir = dir.path() + "never";
        const std::string drop = dir.path() + "DOOR32.SYS";
        auto [status, error] = run_plain({"--dropfile", drop, "--system-dir", system_dir});
        EXPECT_EQ(status, 2);
        EXPECT_EQ(error, "zephyrmandolin: " + drop + ": line 11 (node) \"" + node + "\" " + too_high);
        std::tie(status, error) = run_plain({"--node", node, "--system-dir", system_dir});
        EXPECT_EQ(status, 2);
        EXPECT_EQ(error, "zephyrmandolin: --node: '" + std::string(node) + bad_option);
        EXPECT_FALSE(std::filesystem::exists(system_dir)) << "nothing is written";

        // The command line gives the node the drop file got wrong. On a
        // caller's line: on /dev/null nobody could play.
        DoorProcess door({"--dropfile", drop, "--system-dir", system_dir, "--node", "7"});
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture() << door.errors();
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();
        EXPECT_NE(dir.read("never/SYSTEM.LOG").find(" node 7  "), std::string::npos) << dir.read("never/SYSTEM.LOG");
    }
}

TEST(DoorEndToEnd, ADropFileLineTooLongIsNamedWithItsNumber) {
    TempDir dir;
    dir.write("DOOR32.SYS", door32_sys("1", std::string(10'000'000, '2')));
    auto [status, error] = run_plain({"--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path() + "never"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "zephyrmandolin: " + dir.path() + "DOOR32.SYS: line 1 is too long (over 1024 bytes)\n");
}

TEST(DoorEndToEnd, RecordsItCannotWriteStopTheDoorBeforeItStarts) {
    TempDir dir;
    const std::string records = dir.path() + "records/";
    std::filesystem::create_directory(records);
    dir.write("records/SYSTEM.LOG", "");
    chmod(dir.path().c_str(), 0755);
    chmod(records.c_str(), 0777);
    chmod((records + "SYSTEM.LOG").c_str(), 0444);
    auto [status, error] = run_plain({"--system-dir", records}, true);
    if (status == 127) GTEST_SKIP() << "the door cannot be run by an unprivileged account from here";
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "zephyrmandolin: cannot write " + records + "SYSTEM.LOG: Permission denied\n");

    chmod((records + "SYSTEM.LOG").c_str(), 0666);
    chmod(records.c_str(), 0555);
    std::tie(status, error) = run_plain({"--system-dir", records}, true);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(error, "zephyrmandolin: cannot write in the system directory " + records + ": Permission denied\n");
    EXPECT_FALSE(std::filesystem::exists(records + "HZWSLOTS.INI")) << "nothing is written";
    chmod(records.c_str(), 0755);
}

}  // namespace
}  // namespace zm::test
