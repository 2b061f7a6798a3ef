// The executable under a board: the drop file it is given, what the command
// line overrides, and a drop file it cannot use; and every rule of the table
// of modes, broken.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "door/modes.h"
#include "play/door_host.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

// Holds a directory without a slash at its end: the tests put "/" between it and a file name,
// while the path of a TempDir is joined to a name directly.
const std::string FIXTURES = ZM_DROPFILE_FIXTURES;

// What is left of one game once the door has ended. An optional that stayed empty is the sign of
// failure: no status means the door never started or outlived the wait for its end, no game_screen
// means the game was never drawn. The tests compare these fields, so a broken run fails there and
// not in the helper.
struct Played {
    std::optional<int> status;
    std::optional<ScreenMoment> game_screen;  // as it first stood
    bool told_ansi = false;                   // "Switching to ansi" was shown
    std::string play_log;
    std::string system_log;

    // The time-left field as the game screen first shows it.
    std::string first_time_left() const { return game_screen ? game_screen->field(7, 4, 3) : ""; }
};

// One pull at a winning second, then the caller hangs up. A caller whose
// drop file says no ANSI is told it is switched on, and presses Enter at
// both of the game's messages about it first. Under a board the door sends
// code page 437 unless --charset says otherwise; the caller's screen reads it so.
Played play_one_pull(const TempDir& dir, std::vector<std::string> args, const WinningSecond& win) {
    args.insert(args.end(), {"--system-dir", dir.path(), "--idle-timeout", "30"});
    DoorProcess door(args, {.frozen_second = win.second});
    door.use_terminal(80, 25, charset_in(args, Charset::Cp437));
    Played played;
    if (!door.started()) return played;
    const std::optional<std::size_t> first = door.wait_until(
        [](const ScreenMoment& m) { return game_screen_drawn(m) || m.shows("Switching to ansi"); });
    if (first && door.screen().moment(*first).shows("Switching to ansi")) {
        door.send("\r");
        if (door.wait_for("exiting the game !! ")) door.send("\r");
    }
    if (const std::optional<std::size_t> drawn = door.wait_until(game_screen_drawn)) {
        played.game_screen = door.screen().moment(*drawn);
        door.send("p");
        // Once the pull has begun it runs to its end, its waits cut short.
        if (door.wait_until([](const ScreenMoment& m) { return turn_started(m); }, *drawn)) door.close_input();
    }
    played.status = door.wait_exit();
    played.told_ansi = door.screen().showed("Switching to ansi");
    played.play_log = dir.read("HZWSLOTS.LOG");
    played.system_log = dir.read("SYSTEM.LOG");
    return played;
}

// Plays one game for each fixture and checks every value the drop file supplies at the place it
// comes out: the name in the play log, the node in the system log, the time left and the board on
// the screen.
TEST(DoorMode, EachDropFileTypeSaysWhoPlaysWhereAndHowLong) {
    struct Case {
        const char* file;  // under the fixtures: both line ends, names in either case
        const char* user;
        int node;
        const char* time_left;
        const char* board;  // in the banner
        bool ansi;
    };
    // time_left is three columns wide with leading blanks, so 45 minutes is " 45" and 546 fills
    // the field. The DORINFO cases expect a board name of their own, the others "Local Board".
    const Case cases[] = {
        {"door32_crlf/DOOR32.SYS", "Sly Fox", 3, " 45", "Local Board", true},
        {"door32_lf/door32.sys", "Anna Ek", 7, "546", "Local Board", false},
        {"door_sys_crlf/DOOR.SYS", "Wavecrest", 2, " 60", "Local Board", true},
        {"door_sys_lf/door.sys", "EVA STRAND", 4, " 25", "Local Board", false},
        {"dorinfo_crlf/DORINFO1.DEF", "JOHAN DALBERG", 1, " 42", "HARBOR LIGHTS BBS", true},
        {"dorinfo_lf/dorinfo3.def", "LARS", 3, " 15", "NIGHT OWL", true},
    };
    const WinningSecond win = winning_second(std::time(nullptr));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.file);
        // A new directory for each case: the play log is compared whole, so a line left by the
        // case before would break the match.
        TempDir dir;
        prepare_system_dir(dir);
        Played played = play_one_pull(dir, {"--dropfile", FIXTURES + "/" + c.file}, win);
        EXPECT_EQ(played.status, 0);
        EXPECT_EQ(played.play_log, format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(),
                                               win.net_minutes, c.user));
        EXPECT_NE(played.system_log.find(format_text("node %d  HZW SLOT : %03d Minutes Won \n", c.node,
                                                     win.net_minutes)),
                  std::string::npos)
            << played.system_log;
        // Must stop the test here, because the lines below dereference game_screen.
        ASSERT_TRUE(played.game_screen);
        EXPECT_EQ(played.first_time_left(), c.time_left);
        EXPECT_TRUE(played.game_screen->row_shows(2, c.board)) << played.game_screen->picture();
        // The message is shown only to callers without ANSI, hence the negation: ansi true expects
        // told_ansi false.
        EXPECT_EQ(!played.told_ansi, c.ansi);
        // On a screen that reads each byte as a code page 437 glyph: UTF-8
        // would show there as two or three glyphs a character.
        EXPECT_TRUE(played.game_screen->row(1).starts_with("╔═══")) << "code page 437 under a board\n"
                                                                   << played.game_screen->picture();
    }
}

TEST(DoorMode, TheCommandLineOverridesTheDropFile) {
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    // The same fixture gives JOHAN DALBERG, node 1, 42 minutes and HARBOR LIGHTS BBS when nothing
    // overrides it, so each value expected below can only come from the command line.
    Played played = play_one_pull(dir,
                                  {"-d", FIXTURES + "/dorinfo_crlf/DORINFO1.DEF", "--user", "Other Name",
                                   "--minutes", "20", "--node", "9", "--board", "Own Board", "--charset", "utf8"},
                                  win);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.play_log,
              format_text("%s 001 %03d Other Name\r\n", play_log_date(win.second).c_str(), win.net_minutes));
    EXPECT_NE(played.system_log.find("node 9  HZW SLOT : "), std::string::npos) << played.system_log;
    ASSERT_TRUE(played.game_screen);
    EXPECT_EQ(played.first_time_left(), " 20");
    EXPECT_TRUE(played.game_screen->row_shows(2, "Own Board")) << played.game_screen->picture();
    EXPECT_FALSE(played.game_screen->shows("HARBOR LIGHTS"));
    // On a UTF-8 screen: code page 437 bytes would show as replacement characters.
    EXPECT_TRUE(played.game_screen->row(1).starts_with("╔═══")) << "UTF-8 when asked for";
}

// A DOOR32.SYS whose line 4 names no board, with 3600 in its time field.
std::string door32_in_seconds(const std::string& name) {
    return "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\n" + name + "\r\n" + name + "\r\n10\r\n3600\r\n1\r\n5\r\n";
}

TEST(DoorMode, ADirectoryIsSearchedAndTheBoardTypeForcesTheBoardsHabits) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // in the drop file's directory
        std::vector<std::string> args;
        const char* user;
        int node;
        const char* time_left;
    };
    // The first six lines of a DORINFO file. Each case adds the other six: first name, last name,
    // place, ANSI, security level and minutes, so "NODE" and "THREE" become the caller NODE THREE
    // with 30 minutes.
    const std::string dorinfo = "MY BBS\r\nSYS\r\nOP\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\n";
    // The 3600 of the time field tells the units apart: read as seconds it is 60 minutes, " 60";
    // read as minutes it is 3600, of which the three columns looked at show "360".
    const std::vector<Case> cases = {
        {"DOOR32.SYS comes before DORINFO1.DEF, in any letter case; WWIV's seconds by --board-type",
         {{"door32.sys", door32_in_seconds("Dir Caller")}, {"DORINFO1.DEF", dorinfo + "OTHER\r\nONE\r\nX\r\n1\r\n0\r\n20\r\n"}},
         {"--board-type", "wwiv"},
         "Dir Caller",
         5,
         " 60"},
        {"without --board-type the field is minutes, as the type says",
         {{"DOOR32.SYS", door32_in_seconds("Dir Caller")}},
         {},
         "Dir Caller",
         5,
         "360"},
        {"DORINFOn.DEF for --node",
         {{"DORINFO1.DEF", dorinfo + "NODE\r\nONE\r\nX\r\n1\r\n0\r\n20\r\n"},
          {"dorinfo3.def", dorinfo + "NODE\r\nTHREE\r\nX\r\n1\r\n0\r\n30\r\n"}},
         {"--node", "3"},
         "NODE THREE",
         3,
         " 30"},
    };
    const WinningSecond win = winning_second(std::time(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        // The drop files get a directory of their own inside the system directory, and it has to
        // exist before they are written into it.
        std::filesystem::create_directory(dir.path() + "node");
        for (const auto& [name, text] : c.files) dir.write("node/" + name, text);
        std::vector<std::string> args{"--dropfile", dir.path() + "node"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Played played = play_one_pull(dir, args, win);
        EXPECT_EQ(played.status, 0);
        EXPECT_EQ(played.play_log, format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(),
                                               win.net_minutes, c.user));
        EXPECT_NE(played.system_log.find(format_text("node %d  HZW SLOT : ", c.node)), std::string::npos)
            << played.system_log;
        EXPECT_EQ(played.first_time_left(), c.time_left);
    }
}

TEST(DoorMode, ValuesThatMakeNoSenseAreClampedAndNotedInTheSystemLog) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", "0\r\n0\r\n0\r\nSome BBS\r\n1\r\nBig Timer\r\nBig Timer\r\n10\r\n40000\r\n1\r\n0\r\n");
    const WinningSecond win = winning_second(std::time(nullptr));
    Played played = play_one_pull(dir, {"--dropfile", dir.path() + "DOOR32.SYS"}, win);
    EXPECT_EQ(played.status, 0);
    // The notes already carry node 1, the value after raising, though the file says 0.
    const std::string note = "node 1  Door : " + dir.path() + "DOOR32.SYS: ";
    EXPECT_NE(played.system_log.find(note + "time left 40000 minutes cut to 32767\n"), std::string::npos)
        << played.system_log;
    EXPECT_NE(played.system_log.find(note + "node 0 raised to 1\n"), std::string::npos) << played.system_log;
    EXPECT_EQ(played.first_time_left(), "327") << "32767, wider than its field";
    EXPECT_NE(played.play_log.find(" Big Timer\r\n"), std::string::npos);
}

TEST(DoorMode, AWriteToAGoneCallerEndsTheGameNotTheProcess) {
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--dropfile", FIXTURES + "/door32_crlf/DOOR32.SYS", "--system-dir", dir.path(),
                      "--idle-timeout", "30"},
                     {.frozen_second = win.second});
    ASSERT_TRUE(door.wait_until(game_screen_drawn));
    door.close_output();  // the next write meets EPIPE, with SIGPIPE ignored
    door.send("p");
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_NE(log.find("node 3  Door : caller gone: output failed\n"), std::string::npos) << log;
    EXPECT_NE(log.find("node 3  HZW SLOT : "), std::string::npos) << log;
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), format_text("%s 001 %03d Sly Fox\r\n", play_log_date(win.second).c_str(),
                                                    win.net_minutes));
}

TEST(DoorMode, ADropFileItCannotUseStopsItBeforeAnythingIsShownOrWritten) {
    TempDir files;
    files.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n");
    files.write("DOOR.SYS", "COM0:\n0\n8\nfour\n" + std::string(20, '\n') + "x\n");
    files.write("dorinfo1.def", "");
    files.write("door.txt", "whatever\n");
    std::filesystem::create_directory(files.path() + "dir");
    std::filesystem::create_directory(files.path() + "dir/door32.sys");
    struct Case {
        std::string path;
        std::string wrong;
    };
    const Case cases[] = {
        {files.path() + "missing/DOOR32.SYS", "no such file"},
        {files.path() + "DOOR32.SYS", "4 lines, a DOOR32.SYS file needs at least 11"},
        {files.path() + "DOOR.SYS", "line 4 (node) is not a number: \"four\""},
        {files.path() + "dorinfo1.def", "0 lines"},
        {files.path() + "door.txt", "not a drop file name"},
        {files.path() + "dir/door32.sys", "is a directory"},
    };
    const std::string system_dir = files.path() + "system";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].wrong);
        DoorProcess door({"--dropfile", cases[i].path, "--system-dir", system_dir});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 2);
        const std::string& error = door.errors();
        EXPECT_EQ(error.rfind("zephyrmandolin: " + cases[i].path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(cases[i].wrong), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), error.size() - 1) << "one line: " << error;
        EXPECT_EQ(door.output(), "") << "nothing shown";
        EXPECT_FALSE(std::filesystem::exists(system_dir)) << "nothing written";
    }
}

// Each rule of the table of modes, broken on a command line that chooses
// its mode: --check ends on the rule's words and a real start stops on them;
// a rule the command line alone breaks is a bad option.
TEST(DoorMode, EachRuleOfTheTableOfModesStopsTheDoorInItsWords) {
    struct ModeLine {
        ModeKind mode;
        std::vector<std::string> args;  // choose the mode and keep its rules
        Option asking;                  // the option that chooses it
        bool socket;                    // args name a socket handed over
    };
    const std::vector<ModeLine> lines = {
        {ModeKind::board_door, {"--dropfile", FIXTURES + "/door32_crlf/DOOR32.SYS"}, Option::dropfile, false},
        {ModeKind::rlogin_service, {"--rlogin", "--socket", std::to_string(DOOR_SOCKET_FD), "--allow", "127.0.0.1"},
         Option::rlogin, true},
        {ModeKind::login_service, {"--login"}, Option::login, false},
        {ModeKind::bulletins, {"--bulletins", "--bulletin-dir", "bulletins"}, Option::bulletins, false},
    };
    // A value for each option a rule names that takes one.
    const std::map<Option, std::string> values = {
        {Option::user, "Some One"}, {Option::allow, "127.0.0.1"}, {Option::bulletin_dir, "bulletins"}};
    int broken = 0;
    for (const Mode& mode : modes()) {
        for (const Rule& rule : mode.rules) {
            SCOPED_TRACE(std::string(mode.name) + ": " + rule.words);
            const auto line =
                std::find_if(lines.begin(), lines.end(), [&](const ModeLine& l) { return l.mode == mode.kind; });
            ASSERT_NE(line, lines.end()) << "no command line here chooses " << mode.name;
            std::vector<std::string> args = line->args;
            const std::string spelled = option_name(rule.option);
            const auto value = values.find(rule.option);
            if (rule.kind == Rule::Kind::refused) {
                args.push_back(spelled);
                if (value != values.end()) args.push_back(value->second);
            } else {
                const auto given = std::find(args.begin(), args.end(), spelled);
                ASSERT_NE(given, args.end()) << "the command line gives " << spelled;
                args.erase(given, given + (value != values.end() ? 2 : 1));
            }
            const std::string words = filled_in(rule.words, {option_name(line->asking)});
            TempDir dir;
            args.insert(args.end(), {"--system-dir", dir.path() + "zm"});
            // The caller is gone from the socket at once: the stop's sentence
            // to him is not waited on.
            auto run = [&](std::vector<std::string> run_args) {
                int pair[2] = {-1, -1};
                if (line->socket && socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) close(pair[0]);
                DoorProcess door(run_args, {.socket = pair[1]});
                if (pair[1] >= 0) close(pair[1]);
                const std::optional<int> status = door.started() ? door.wait_exit(8000) : std::nullopt;
                return std::tuple(status, door.output(), door.errors());
            };
            std::vector<std::string> check_args{"--check"};
            check_args.insert(check_args.end(), args.begin(), args.end());
            const auto [check_status, check_output, check_errors] = run(check_args);
            const auto [status, output, errors] = run(args);
            EXPECT_EQ(check_status, 2);
            EXPECT_EQ(status, 2);
            if (rule.step == Step::command_line) {
                EXPECT_EQ(check_errors, "zephyrmandolin: " + words + " (see --help)\n");
                EXPECT_EQ(check_output, "");
                EXPECT_EQ(errors, check_errors);
            } else {
                EXPECT_TRUE(check_output.ends_with("\nThe door would stop: " + words + "\n")) << check_output;
                // rlogin names the peer it refuses first.
                EXPECT_TRUE(errors.starts_with("zephyrmandolin: ") && errors.ends_with(words + "\n")) << errors;
            }
            ++broken;
        }
    }
    EXPECT_GT(broken, 0);
}

}  // namespace
}  // namespace zm::test
