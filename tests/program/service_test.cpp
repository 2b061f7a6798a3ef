// The executable as a service on the machine's own socket engine: a
// loopback TCP connection on its standard input and output, no board. A
// telnet caller, an rlogin caller from an allowed peer and from one that is
// not, and what --check says of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <regex>
#include <string>
#include <vector>

#include "service_door.h"
#include "telnet_peer.h"

#include "service/node_pool.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

using namespace std::string_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// One pull with one key at a winning second, then the game left.
void play_one_pull(TelnetPeer& caller) {
    const std::optional<std::size_t> drawn = caller.wait_until(game_screen_drawn);
    ASSERT_TRUE(drawn) << caller.picture();
    caller.send("p");
    ASSERT_TRUE(wait_for_winning_turn(caller, *drawn)) << "the pull paid and the prompt is back\n" << caller.picture();
    caller.send("q");
    ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
    caller.send("\r");
}

TEST(ServiceTelnet, ATcpSocketOnStandardInputIsATelnetCaller) {
    struct Case {
        const char* terminal_type;
        std::vector<std::string> args;
        std::string name;          // in the play log
        Charset charset;           // how the game screen's frame must come to show
    } cases[] = {
        {"ANSI", {"--user", "Ann"}, "Ann", Charset::Cp437},
        {"XTERM-UTF-8", {"--user", "Bob"}, "Bob", Charset::Utf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        prepare_system_dir(dir);
        Loopback line;
        ASSERT_GE(line.door, 0);
        const WinningSecond win = winning_second(std::time(nullptr));
        std::vector<std::string> args{"--system-dir", dir.path(), "--idle-timeout", "30"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ServiceDoor door(args, line.door, false, win.second);
        ASSERT_TRUE(door.started());
        line.close_door_end();

        TelnetPeer caller(line.caller, c.terminal_type);
        // A terminal that reads the other character set shows other glyphs.
        caller.use_terminal(80, 25, c.charset);
        play_one_pull(caller);
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();
        // The door offers echo, no go-ahead and 8-bit data, and asks for the
        // window size and the terminal type, which it asks for by name once.
        const std::pair<int, int> negotiated[] = {{WILL, ECHO}, {WILL, SGA}, {WILL, BINARY},
                                                  {DO, BINARY}, {DO, NAWS},  {DO, TTYPE}};
        for (auto [verb, option] : negotiated)
            EXPECT_TRUE(caller.commands().count({verb, option})) << "door sent " << verb << " " << option;
        EXPECT_EQ(caller.ttype_requests(), 1);
        EXPECT_TRUE(caller.screen().find([](const ScreenMoment& m) { return m.row(1).starts_with("╔══"); }))
            << "the character set from the terminal type or its answer";
        const std::string log_line =
            format_text("%s 001 %03d %s", play_log_date(win.second).c_str(), win.net_minutes, c.name.c_str());
        EXPECT_EQ(dir.read("HZWSLOTS.LOG"), log_line + "\r\n");
    }
}

// A terminal type that names no character set: the terminal's answer to
// the door's question decides, in UTF-8 or code page 437. The door's
// monotonic clock stands still, so that the answer is read however long
// this machine takes to send it.
TEST(ServiceTelnet, ATerminalTypeNamingNoCharsetLeavesItToTheTerminalsAnswer) {
    for (const Charset shows : {Charset::Utf8, Charset::Cp437}) {
        SCOPED_TRACE(shows == Charset::Utf8 ? "UTF-8" : "code page 437");
        TempDir dir;
        prepare_system_dir(dir);
        Loopback line;
        ASSERT_GE(line.door, 0);
        ServiceDoor door({"--system-dir", dir.path(), "--idle-timeout", "30", "--user", "Cy"}, line.door, false,
                         std::nullopt, {}, true);
        ASSERT_TRUE(door.started());
        line.close_door_end();
        TelnetPeer caller(line.caller, "XTERM");
        caller.answers = true;
        caller.use_terminal(80, 25, shows);
        ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
        EXPECT_TRUE(caller.screen().now().row(1).starts_with("╔══")) << caller.picture();
        shutdown(line.caller, SHUT_RDWR);
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();
    }
}

constexpr std::string_view RLOGIN_REFUSED = "\x01Sorry, this door serves only the boards its sysop lets in.\r\n";
constexpr std::string_view RLOGIN_NO_NAME = "\x01Sorry, your board did not send your name; the door needs it.\r\n";

TEST(ServiceRlogin, AnAllowedPeerPlaysOthersAreToldAndLogged) {
    struct Case {
        const char* what;
        std::vector<std::string> allow;  // the --allow option, if any
        bool plays;
        int status;
        std::string reply;               // all the peer receives, when it does not play
        std::string logged;              // the one SYSTEM.LOG line's text, when it does not play
        std::string client_user = "John";
        std::vector<std::string> more{};  // further options
    } cases[] = {
        {"an allowed peer with a board", {"--allow", "10.0.0.0/8=FAR,127.0.0.1=EXAMPLE"}, true, 0, "", ""},
        {"a peer not in the list", {"--allow", "10.0.0.0/8=FAR,::1"}, false, 0, std::string(RLOGIN_REFUSED),
         "Door : rlogin from 127.0.0.1 refused: not in --allow"},
        // Refused before it takes a node that a board's caller may be waiting for.
        {"a peer not in the list, of a pool of one node", {"--allow", "10.0.0.0/8=FAR"}, false, 0,
         std::string(RLOGIN_REFUSED), "Door : rlogin from 127.0.0.1 refused: not in --allow", "John",
         {"--nodes", "1"}},
        // '@' marks the board: no peer names another board's caller.
        // The handshake is answered before its name is looked at.
        {"a client user with '@'", {"--allow", "127.0.0.1"}, false, 0, "\0"s + std::string(RLOGIN_NO_NAME),
         "Door : rlogin from 127.0.0.1 names a client user with '@': no game", "John@FAR"},
        {"a client user of blanks", {"--allow", "127.0.0.1"}, false, 0, "\0"s + std::string(RLOGIN_NO_NAME),
         "Door : rlogin from 127.0.0.1 names no client user: no game", "   "},
        // A host name is no entry: the door stops for every peer, the
        // allowed one too, and each reads that it is not let in.
        {"a list with a host name", {"--allow", "DIR/allow"}, false, 2, std::string(RLOGIN_REFUSED),
         "Door : rlogin from 127.0.0.1 refused: --allow: DIR/allow: line 2: \"hub.example.org=HUB\": not an IPv4 or "
         "IPv6 address: the door stops"},
        {"no list", {}, false, 2, std::string(RLOGIN_REFUSED),
         "Door : rlogin from 127.0.0.1 refused: --rlogin serves only the peers in --allow, and none is given: the "
         "door stops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        dir.write("allow", "127.0.0.1=HOME\nhub.example.org=HUB\n");
        // "DIR/" in the table: the system directory of the case.
        auto in_dir = [&dir](std::string text) {
            for (std::size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, dir.path());
            return text;
        };
        Loopback line;
        ASSERT_GE(line.door, 0);
        const WinningSecond win = winning_second(std::time(nullptr));
        std::vector<std::string> args{"--rlogin", "--system-dir", dir.path(), "--idle-timeout", "30"};
        for (const std::string& arg : c.allow) args.push_back(in_dir(arg));
        args.insert(args.end(), c.more.begin(), c.more.end());
        ServiceDoor door(args, line.door, false, win.second);
        ASSERT_TRUE(door.started());
        line.close_door_end();

        const std::string handshake = "\0"s + c.client_user + "\0door\0ansi/38400\0"s;
        ASSERT_EQ(send(line.caller, handshake.data(), handshake.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(handshake.size()));
        if (c.plays) {
            char answer = 'x';
            ASSERT_EQ(recv(line.caller, &answer, 1, 0), 1);
            EXPECT_EQ(answer, '\0') << "the handshake answered";
            // Plain bytes: a telnet reader sees no commands in them.
            TelnetPeer caller(line.caller);
            caller.use_terminal(80, 25, Charset::Cp437);
            play_one_pull(caller);
            EXPECT_EQ(door.wait_exit(), 0) << door.errors();
            EXPECT_TRUE(caller.commands().empty()) << "no telnet on an rlogin line";
            EXPECT_TRUE(caller.screen().find([](const ScreenMoment& m) { return m.row(1).starts_with("╔══"); }))
                << "code page 437 for an ANSI terminal";
            const std::string log_line = format_text("%s 001 %03d John@EXAMPLE", play_log_date(win.second).c_str(),
                                                     win.net_minutes);
            EXPECT_EQ(dir.read("HZWSLOTS.LOG"), log_line + "\r\n");
            EXPECT_EQ(dir.read("SYSTEM.LOG").find("rlogin"), std::string::npos) << dir.read("SYSTEM.LOG");
            continue;
        }
        EXPECT_EQ(receive_to_end(line.caller), c.reply) << "one line, then the connection closes";
        EXPECT_EQ(door.wait_exit(), c.status) << door.errors();
        const std::vector<std::string> log = lines_of(dir.read("SYSTEM.LOG"));
        ASSERT_EQ(log.size(), 1u) << dir.read("SYSTEM.LOG");
        EXPECT_TRUE(log[0].ends_with("  " + in_dir(c.logged))) << log[0];
        EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "") << "no game";
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "nodes/1.lock")) << "no node taken";
    }
}

// A connection holds a node of the pool only once its handshake names the
// caller: a peer that never sends one holds a login slot, and the next
// caller plays on the pool's only node. A caller beyond --max-logins is
// told the door is busy, in rlogin's error form.
TEST(ServiceRlogin, AStalledHandshakeHoldsNoNode) {
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    const std::vector<std::string> args{"--rlogin", "--allow", "127.0.0.1", "--system-dir", dir.path(),
                                        "--idle-timeout", "30", "--nodes", "1"};
    {
        // The one slot held here, as another door's login would hold it.
        NodeLease held = take_login_slot(dir.path(), 1);
        ASSERT_EQ(held.outcome, NodeLease::Outcome::taken) << held.error;
        std::vector<std::string> capped = args;
        capped.insert(capped.end(), {"--max-logins", "1"});
        Loopback busy_line;
        ServiceDoor busy(capped, busy_line.door, false, win.second);
        ASSERT_TRUE(busy.started());
        busy_line.close_door_end();
        EXPECT_EQ(receive_to_end(busy_line.caller), "\x01The door is busy now; please call again later.\r\n");
        EXPECT_EQ(busy.wait_exit(), 0) << busy.errors();
        EXPECT_NE(dir.read("SYSTEM.LOG").find(" pool 1-1  Door : all 1 login is in progress: a caller is let go\n"),
                  std::string::npos)
            << dir.read("SYSTEM.LOG");
        release(held);
    }

    Loopback stalled_line;
    ServiceDoor stalled(args, stalled_line.door, false, win.second);
    ASSERT_TRUE(stalled.started());
    stalled_line.close_door_end();
    ASSERT_TRUE(eventually([&] { return lock_held(dir.path() + "logins/1.lock"); })) << "the stalled peer's slot";

    Loopback line;
    ServiceDoor door(args, line.door, false, win.second);
    ASSERT_TRUE(door.started());
    line.close_door_end();
    const std::string handshake = "\0John\0door\0ansi/38400\0"s;
    ASSERT_EQ(send(line.caller, handshake.data(), handshake.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(handshake.size()));
    char answer = 'x';
    ASSERT_EQ(recv(line.caller, &answer, 1, 0), 1);
    EXPECT_EQ(answer, '\0');
    TelnetPeer caller(line.caller);
    caller.use_terminal(80, 25, Charset::Cp437);
    ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture() << door.errors();
    EXPECT_TRUE(lock_held(dir.path() + "nodes/1.lock")) << "the caller plays on the pool's node";
    EXPECT_EQ(dir.read("USERDOES.1"), " Plays Zephyrmandolin");
    caller.send("q");
    ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
    caller.send("\r");
    EXPECT_EQ(door.wait_exit(), 0) << door.errors();
}

// --check's words with the report's line breaks taken out.
std::string check_text(const std::string& output) {
    return std::regex_replace(output, std::regex("\\s+"), " ");
}

TEST(ServiceCheck, SaysWhichProtocolAndWhy) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n1\r\nAnn\r\nAnn\r\n10\r\n30\r\n1\r\n2\r\n");
    dir.write("allow", "127.0.0.1=HOME\nhub.example.org=HUB\n10.0.0.0/33\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
        std::string absent;  // not said
        int status;
    } cases[] = {
        // Nobody names a telnet caller: he logs in to an account.
        {{},
         {"Protocol: telnet (standard input is a TCP socket and no drop file is given)",
          "Character set: by the terminal type",
          "Login: the caller logs in to his account (a telnet service without a board and without --user)",
          "each account gets 60 minutes a day", "Name in the game: the caller's, from the account the caller logs in to",
          "Write-back: none for a board; the account's minutes left today",
          "Login timeout: 120 seconds for the whole login (the default), and 60 seconds without a key end it; the "
          "door's own delays count toward neither",
          "Sign-up: an unknown name may make an account, at most 5 from one address in 60 minutes",
          "Idle timeout: 300 seconds without a key"},
         "",
         0},
        // The login's limits with their options; the game's idle timeout
        // shortens the login's.
        {{"--login-timeout", "90", "--idle-timeout", "45", "--no-sign-up"},
         {"Login timeout: 90 seconds for the whole login (--login-timeout), and 45 seconds without a key",
          "Sign-up: off (--no-sign-up): an unknown name is a failed login", "Idle timeout: 45 seconds without a key"},
         "",
         0},
        {{"--user", "Ann", "--daily-minutes", "20"}, {"Name in the game: Ann (--user)"}, "Login:", 0},
        {{"--login", "--daily-minutes", "20"}, {"Login: the caller logs in to his account (--login)", "20 minutes a day"},
         "",
         0},
        {{"--rlogin", "--allow", "127.0.0.0/8=EXAMPLE"},
         {"Protocol: rlogin (--rlogin)", "Peers served: 127.0.0.0/8=EXAMPLE",
          "This peer, 127.0.0.1, would be served as board EXAMPLE",
          "Name in the game: the caller's, from the rlogin handshake's client user"},
         "",
         0},
        {{"--rlogin", "--allow", "10.0.0.1"}, {"This peer, 127.0.0.1, would be refused"}, "", 0},
        // A caller known only by his login or handshake holds no node until then.
        {{"--nodes", "2", "--max-logins", "3"},
         {"Login slots: " + dir.path() + "logins, 1 to 3 (--max-logins): the connection holds one during the login "
          "and takes its node once the caller is known"},
         "",
         0},
        {{"--rlogin", "--allow", "127.0.0.1", "--nodes", "2"},
         {"Login slots: " + dir.path() + "logins, 1 to 4 (twice the nodes): the connection holds one during the "
          "rlogin handshake"},
         "",
         0},
        {{"--user", "Ann", "--nodes", "2"}, {"Node pool: "}, "Login slots:", 0},
        {{"--rlogin"},
         {"The door would stop: --rlogin serves only the peers in --allow, and none is given"},
         "",
         2},
        // Every line of the list it cannot use, before a peer calls.
        {{"--rlogin", "--allow", dir.path() + "allow"},
         {"Peers served: --allow: " + dir.path() + "allow: line 2: \"hub.example.org=HUB\": not an IPv4 or IPv6 "
          "address; line 3: \"10.0.0.0/33\": the prefix is not a number of bits from 0 to 32",
          "The door would stop: --allow: " + dir.path() + "allow: line 2:"},
         "",
         2},
        // Under a board nothing changes: the drop file's stdio, no protocol.
        {{"--dropfile", dir.path() + "DOOR32.SYS"},
         {"Connection: standard input and output (the drop file names no socket)"},
         "Protocol:",
         0},
        {{"--dropfile", dir.path() + "DOOR32.SYS", "--login"},
         {"Login: --login serves players without a board: not with --dropfile",
          "The door would stop: --login serves players without a board: not with --dropfile"},
         "",
         2},
        {{"--dropfile", dir.path() + "DOOR32.SYS", "--rlogin"},
         {"The door would stop: --rlogin is for a service without a board, not with --dropfile"},
         "",
         2},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& arg : c.args) label += arg + " ";
        SCOPED_TRACE(label);
        Loopback line;
        ASSERT_GE(line.door, 0);
        std::vector<std::string> args{"--check", "--system-dir", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ServiceDoor door(args, line.door, true);
        ASSERT_TRUE(door.started());
        line.close_door_end();
        EXPECT_EQ(door.wait_exit(), c.status) << door.errors();
        const std::string said = check_text(door.output());
        for (const std::string& text : c.says) {
            EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << door.picture();
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(said.find(c.absent), std::string::npos) << door.picture();
        }
        EXPECT_EQ(receive_to_end(line.caller), "") << "--check sends the caller nothing";
    }
}

}  // namespace
}  // namespace zm::test
