// The executable on a telnet socket: a short game played from the other end
// of a socket pair by a minimal telnet client, and how the door picks its
// transport from the command line and the drop file.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "telnet_peer.h"

#include "support/door_run.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

// A DOOR32.SYS of a caller on stdio: the command line's --socket overrides it.
constexpr std::string_view CALLER_NAME = "Tel\xFFNet";  // 0xFF is a code page 437 blank

TEST(TelnetEndToEnd, AShortGameOverARawTelnetSocket) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\n" + std::string(CALLER_NAME) + "\r\n\r\n10\r\n30\r\n1\r\n5\r\n");
    SocketPair pair;
    ASSERT_GE(pair.fds[0], 0);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door({"--dropfile", dir.path() + "DOOR32.SYS", "--socket", std::to_string(DOOR_SOCKET_FD),
                      "--system-dir", dir.path(), "--idle-timeout", "30"},
                     {.socket = pair.fds[1], .frozen_second = win.second});
    ASSERT_TRUE(door.started());
    pair.close_door_end();

    TelnetPeer caller(pair.fds[0]);
    caller.use_terminal(80, 25, Charset::Cp437);
    caller.send(command(WILL, TTYPE) + command(WILL, NAWS));
    const std::optional<std::size_t> drawn = caller.wait_until(game_screen_drawn);
    ASSERT_TRUE(drawn) << caller.picture();
    // The door answers at its first read of the caller's bytes, which may
    // come after the screen.
    caller.read_until([&] { return caller.commands().count({DONT, TTYPE}) > 0; });
    // The door offers echo, no go-ahead and 8-bit data, asks for the window
    // size, and refuses what it cannot use.
    const std::pair<int, int> negotiated[] = {{WILL, ECHO}, {WILL, SGA}, {WILL, BINARY},
                                              {DO, BINARY}, {DO, NAWS},  {DONT, TTYPE}};
    for (auto [verb, option] : negotiated)
        EXPECT_TRUE(caller.commands().count({verb, option})) << "door sent " << verb << " " << option;
    EXPECT_TRUE(caller.screen().moment(*drawn).row(1).starts_with("╔══")) << "code page 437 bytes pass as they are";

    // An escaped 0xFF is a key of its own: the pull after it still counts.
    caller.send(std::string("\xFF\xFF", 2) + "p");
    ASSERT_TRUE(wait_for_winning_turn(caller, *drawn)) << "the pull paid and the prompt is back\n" << caller.picture();

    caller.send("q");
    ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
    caller.send(std::string("\r\0", 2));
    EXPECT_EQ(door.wait_exit(), 0);

    const std::string line =
        format_text("%s 001 %03d %s", play_log_date(win.second).c_str(), win.net_minutes, CALLER_NAME.data());
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), line + "\r\n");
    // A 0xFF not doubled on the wire would be read as a telnet command, and
    // the name would not show whole.
    EXPECT_TRUE(caller.screen().showed(cp437_shown(line))) << "the viewer shows the game\n" << caller.picture();
    EXPECT_NE(dir.read("SYSTEM.LOG").find(format_text("node 5  HZW SLOT : %03d Minutes Won \n", win.net_minutes)),
              std::string::npos)
        << dir.read("SYSTEM.LOG");
    EXPECT_EQ(door.output(), "") << "nothing on stdout";
}

TEST(TelnetEndToEnd, AWindowSmallerThanTheGamesIsToldBeforeTheGame) {
    struct Case {
        unsigned char columns, rows;
        const char* line;  // nullptr: none
    } cases[] = {
        {80, 23, "This game needs a screen of 80x24; yours is 80x23."},
        {80, 24, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        TempDir dir;
        prepare_system_dir(dir);
        SocketPair pair;
        ASSERT_GE(pair.fds[0], 0);
        DoorProcess door({"--socket", std::to_string(DOOR_SOCKET_FD), "--system-dir", dir.path(), "--user", "Ann",
                          "--idle-timeout", "30"},
                         {.socket = pair.fds[1]});
        ASSERT_TRUE(door.started());
        pair.close_door_end();
        TelnetPeer caller(pair.fds[0]);
        caller.use_terminal(c.columns, c.rows, Charset::Cp437);
        // As terminals do: the size offered before the door asks for it.
        const unsigned char naws[] = {IAC, WILL, NAWS, IAC, SB, NAWS, 0, c.columns, 0, c.rows, IAC, SE};
        caller.send(std::string(reinterpret_cast<const char*>(naws), sizeof naws));
        const std::optional<std::size_t> drawn = caller.wait_until(game_screen_drawn);
        ASSERT_TRUE(drawn) << caller.picture();
        const std::optional<std::size_t> told =
            caller.screen().find([](const ScreenMoment& m) { return m.shows("This game needs"); });
        if (c.line) {
            ASSERT_TRUE(told) << caller.picture();
            EXPECT_TRUE(caller.screen().moment(*told).shows(c.line)) << caller.screen().moment(*told).picture();
            EXPECT_LT(*told, *drawn) << "before the game's first screen";
        } else {
            EXPECT_FALSE(told) << caller.picture();
        }
        shutdown(pair.fds[0], SHUT_WR);  // the caller hangs up
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

TEST(DoorTransport, ASocketWhereTheBoardNamesOneElseStdio) {
    struct Case {
        const char* what;
        std::string door32_comm;  // DOOR32.SYS lines 1 and 2
        bool hand_socket;         // descriptor 3 is a socket (else a pipe)
        bool socket_option;       // --socket 3 on the command line
        bool on_socket;
        std::string note;         // in the system log
    };
    const Case cases[] = {
        {"DOOR32 comm type 2 with its socket", "2\r\n3\r\n", true, false, true, ""},
        // The usual way boards say "stdio": no note every game.
        {"DOOR32 comm type 2 with handle -1", "2\r\n-1\r\n", true, false, false, ""},
        {"DOOR32 comm type 2 with a stale handle", "2\r\n9\r\n", true, false, false,
         "Door : handle 9 is no open socket, the caller is on stdio\n"},
        {"DOOR32 local, --socket on the command line", "0\r\n0\r\n", true, true, true, ""},
        {"--socket naming a pipe", "0\r\n0\r\n", false, true, false,
         "Door : handle 3 is no open socket, the caller is on stdio\n"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
        TempDir dir;
        prepare_system_dir(dir);
        dir.write("DOOR32.SYS", c.door32_comm + "38400\r\nSome BBS\r\n1\r\nAnn\r\nAnn\r\n10\r\n30\r\n1\r\n2\r\n");
        SocketPair pair;
        int pipe_fds[2] = {-1, -1};
        ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
        std::vector<std::string> args{"--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path(),
                                      "--idle-timeout", "30"};
        if (c.socket_option) args.insert(args.end(), {"--socket", std::to_string(DOOR_SOCKET_FD)});
        auto door = std::make_unique<DoorProcess>(args, DoorSetup{.socket = c.hand_socket ? pair.fds[1] : pipe_fds[0]});
        ASSERT_TRUE(door->started());
        pair.close_door_end();
        close(pipe_fds[0]);

        TelnetPeer caller(pair.fds[0]);
        if (c.on_socket) {
            EXPECT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
            EXPECT_TRUE(caller.commands().count({WILL, ECHO}));
            shutdown(pair.fds[0], SHUT_WR);  // the caller hangs up
        } else {
            EXPECT_TRUE(door->wait_until(game_screen_drawn)) << door->picture();
            door->close_input();
        }
        EXPECT_EQ(door->wait_exit(), 0);
        while (caller.read_some(0)) {
        }
        EXPECT_EQ(door->output().empty(), c.on_socket);
        EXPECT_EQ(caller.raw().empty(), !c.on_socket);
        const std::string log = dir.read("SYSTEM.LOG");
        if (c.note.empty()) {
            EXPECT_EQ(log.find("is no open socket"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find(c.note), std::string::npos) << log;
        }
        EXPECT_NE(log.find("Door : caller gone: end of input\n"), std::string::npos) << log;
        close(pipe_fds[1]);
    }
}

}  // namespace
}  // namespace zm::test
