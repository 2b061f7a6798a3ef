// The caller's terminal on its own, on a fake connection and a virtual
// clock: output held until a wait, the idle warning and the line it covers,
// the queue of typed keys, and each way the caller goes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host_services.h"
#include "play/caller_terminal.h"
#include "terminal/telnet_connection.h"
#include "support/door_test_support.h"

namespace zm::test {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::uint32_t ANSI_ON = FLAG_ANSI | FLAG_CLEAR_SCREEN;

class CallerTerminalTest : public ::testing::Test {
protected:
    // The terminal's own bytes, before the wire encoder (whose bytes
    // wire_encoder_test proves on a terminal emulator).
    std::unique_ptr<CallerTerminal> make(Connection& line, DoorConfig config = {}) {
        config.lean_output = false;
        CallerTerminal::Ties ties;
        ties.caller_flags = [this] { return flags; };
        ties.time_left_ms = [this](std::int64_t now) { return time_up_ms - now; };
        ties.gone = [this](const std::string& reason) { gone_reasons.push_back(reason); };
        return std::make_unique<CallerTerminal>(line, config, [this] { return now_ms; }, ties);
    }

    std::int64_t now_ms = 0;
    std::uint32_t flags = ANSI_ON;
    std::int64_t time_up_ms = 24 * 3600 * 1000;  // the steady moment the caller's time is used up
    std::vector<std::string> gone_reasons;       // as the terminal told them
};

// ---- Output ----------------------------------------------------------------------

TEST_F(CallerTerminalTest, EachWaitSendsThePendingOutputInOneWrite) {
    struct Case {
        const char* what;
        std::function<void(CallerTerminal&)> act;
        int writes;
    } cases[] = {
        {"a delay", [](CallerTerminal& t) { t.wait_ms(10); }, 1},
        {"a wait until a moment", [](CallerTerminal& t) { t.wait_until(2'000); }, 1},
        {"a key wait", [](CallerTerminal& t) { EXPECT_EQ(t.wait_for_key("x"), 'x'); }, 1},
        {"the login's key wait", [](CallerTerminal& t) { EXPECT_EQ(t.next_typed_key(), 'x'); }, 1},
        {"an input field", [](CallerTerminal& t) { EXPECT_EQ(t.input_field(3, 0), "x"); }, 1},
        {"a key taken without waiting", [](CallerTerminal& t) { EXPECT_EQ(t.take_waiting_key(), 0); }, 0},
        {"asking whether the caller is gone", [](CallerTerminal& t) { EXPECT_FALSE(t.caller_gone()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        TimedConnection line(now_ms);
        line.end_at_last = false;
        line.send("x\r", 5'000);
        auto terminal = make(line);
        terminal->write_text("\x0c\x01Hey");
        terminal->move_cursor(4, 7);
        terminal->write_text("\x02 60");
        EXPECT_EQ(line.writes, 0) << "held";
        c.act(*terminal);
        EXPECT_EQ(line.writes, c.writes);
        if (c.writes > 0) {
            ASSERT_FALSE(line.at.empty());
            EXPECT_EQ(line.at.front().first, 0) << "before the wait";
            EXPECT_EQ(line.at.front().second, "\x1b[2J\x1b[H\x1b[0;1;33mHey\x1b[7;4H\x1b[0;1;36m 60");
        }
    }
}

// ---- The idle warning --------------------------------------------------------------

// Warned at 270 s of a 300 s timeout; the caller answers with Space at
// 280 s and plays x at 281 s.
TEST_F(CallerTerminalTest, TheIdleWarningCoversWhereItStandsUntilTheNextKeyWhichIsNotTheGames) {
    const std::string back = "\x1b[u\x1b[0;1;36m";  // the cursor and the colour in force come back
    const std::string covered = " Press Space, or the game ends in 30 sec ";
    const std::string message_line = "\x1b[s\x1b[16;22H\x1b[0;37m" + std::string(41, ' ');
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::function<void(CallerTerminal&)> draw;
        std::string warning;
        std::string put_back;  // empty: nothing is written when the warning is answered
    } cases[] = {
        {"the game's message line, whose text comes back", ANSI_ON,
         [](CallerTerminal& t) {
             t.move_cursor(22, 16);
             t.write_text("\x03 PULL HANDLE ..");
             t.move_cursor(4, 7);
             t.write_text("\x02 60");
         },
         "\a\x1b[s\x1b[16;22H\x1b[0;1;31m" + covered + back,
         message_line + "\x1b[16;22H\x1b[0;1;32m PULL HANDLE .." + back},
        {"the game screen's file just shown: its message line, blank again", ANSI_ON,
         [](CallerTerminal& t) {
             t.write_text("\f");
             t.show_screen("slot_scr", "\x02machine");
         },
         "\a\x1b[s\x1b[16;22H\x1b[0;1;31m" + covered + back, message_line + back},
        {"another screen: the bottom corner, blank again", ANSI_ON,
         [](CallerTerminal& t) {
             t.move_cursor(22, 16);
             t.write_text("\x03 PULL HANDLE ..");
             t.write_text("\f");
             t.show_screen("PRICES", "\x02prices");
         },
         "\a\x1b[s\x1b[24;44H\x1b[0;1;31mPress Space: the game ends in 30 sec" + back,
         "\x1b[s\x1b[24;44H\x1b[0;37m" + std::string(36, ' ') + back},
        {"without ANSI: a line of its own, left as it is", 0,
         [](CallerTerminal& t) {
             t.move_cursor(22, 16);
             t.write_text("\x02 PULL HANDLE ..");
         },
         "\a\r\n Press Space, or the game ends in 30 sec\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        flags = c.flags;
        TimedConnection line(now_ms);
        line.end_at_last = false;
        line.send(" ", 280'000);
        line.send("x", 281'000);
        auto terminal = make(line);
        c.draw(*terminal);
        terminal->wait_ms(1);
        line.at.clear();

        EXPECT_EQ(terminal->wait_for_key(" x"), 'x') << "the Space only answered the warning";
        EXPECT_EQ(now_ms, 281'000);
        std::vector<std::pair<std::int64_t, std::string>> expected{{270'000, c.warning}};
        if (!c.put_back.empty()) expected.emplace_back(280'000, c.put_back);  // at the answer, not later
        EXPECT_EQ(line.at, expected);
        EXPECT_EQ(terminal->take_waiting_key(), 0) << "nothing more was queued";
        EXPECT_TRUE(gone_reasons.empty());
    }
}

TEST(IdleWarning, FitsTheMessageLine) {
    for (int seconds : {1, 5, 9, 10, 22, 30, 99}) {
        SCOPED_TRACE(seconds);
        const std::string text = idle_warning_text(seconds);
        EXPECT_LE(text.size(), 41u) << text;
        EXPECT_NE(text.find("Space"), std::string::npos);
    }
}

// ---- Keys --------------------------------------------------------------------------

TEST_F(CallerTerminalTest, KeysTypedAheadWaitInASmallQueueThatTheLoginMayWiden) {
    struct Case {
        const char* what;
        std::vector<std::size_t> holds;  // hold_typed_keys, in order
        std::size_t waiting;
    } cases[] = {
        {"a keyboard buffer's worth", {}, 16},
        {"the login's fields with their Enters", {40}, 40},
        {"never fewer than the game's", {4}, 16},
        {"the game's few again after the login", {40, 0}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        FakeConnection line(now_ms);
        line.end_at_last = false;
        line.send(std::string(100, 'p') + "q", 0);
        line.send("r", 1'000);
        auto terminal = make(line);
        for (std::size_t hold : c.holds) terminal->hold_typed_keys(hold);
        terminal->wait_ms(10);  // the keys arrive during a reel's delay
        std::string taken;
        while (char key = terminal->take_waiting_key()) taken += key;
        EXPECT_EQ(taken, std::string(c.waiting, 'p')) << "in order; what did not fit, Q too, was dropped";
        EXPECT_EQ(terminal->wait_for_key("PQR"), 'R') << "room again for what comes later, matched in either case";
        EXPECT_FALSE(terminal->caller_gone());
    }
}

// A board's menu takes its digit without Enter: the Enter that follows
// reaches the door before it has shown anything, and is no command.
TEST_F(CallerTerminalTest, WhatWasTypedBeforeTheFirstOutputIsTheBoardsAndDropped) {
    struct Case {
        const char* what;
        std::string before;         // typed by the virtual moment 0, before the first output
        bool read_before = false;   // ... and already read before the door wrote anything
        std::string after;          // typed once the first output is out
        std::size_t hold = 0;       // hold_typed_keys
        std::string keys;           // what the door gets
    } cases[] = {
        {"a board menu's Enter", "\r", false, "x", 0, "x"},
        {"a flood of leftovers", std::string(3000, '\r'), false, "x", 0, "x"},
        {"keys already read into the queue", "\r\r", true, "x", 0, "x"},
        {"a lone Esc does not take the next key", "\x1b", false, "x", 0, "x"},
        {"a CR's LF after the cut still belongs to it", "\r", false, "\nx", 0, "x"},
        {"a board's telnet reply cut in two", "\r\xff\xfa\x1f\x00"s, false, "\x50\x00\x19\xff\xf0x"s, 0, "x"},
        {"a login's whole line after the screen", "\r", false, "alice\rsecret\r", 40, "alice\rsecret\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        FakeConnection line(now_ms);
        line.end_at_last = false;
        line.send(c.before, 0);
        line.send(c.after, 1);
        auto terminal = make(line);
        if (c.hold > 0) terminal->hold_typed_keys(c.hold);
        if (c.read_before) {
            EXPECT_FALSE(terminal->caller_gone());  // reads what is there
        }
        terminal->write_text("\x0cThe game");
        std::string keys;
        for (std::size_t i = 0; i < c.keys.size(); ++i) keys += terminal->next_typed_key();
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(terminal->take_waiting_key(), 0);
        EXPECT_EQ(line.written, "\x1b[2J\x1b[HThe game");
    }
}

// On telnet the leftovers go through the telnet layer: the window size the
// terminal tells before the first output is still taken.
TEST_F(CallerTerminalTest, ATelnetCallersLeftoversAreDroppedButTheirWindowSizeTaken) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const auto send_peer = [&](std::string_view bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    };
    {
        TelnetConnection telnet(fds[0]);
        send_peer("1\r\xff\xfb\x1f\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"sv);  // WILL NAWS, 100x40
        auto terminal = make(telnet);
        EXPECT_EQ(terminal->screen().columns, 100);
        send_peer("\r\xff\xfa\x1f\x00\x5a\x00\x1e\xff\xf0"sv);  // the window made 90x30
        terminal->write_text("The game");
        terminal->wait_until(0);
        EXPECT_EQ(terminal->screen().columns, 90);
        EXPECT_EQ(terminal->screen().rows, 30);
        send_peer("x");
        EXPECT_EQ(terminal->wait_for_key("1x\r"), 'x');
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(CallerTerminalTest, TheCallersTimeEndsAGameKeyWaitButNotTheLogins) {
    time_up_ms = 60'000;
    FakeConnection line(now_ms);
    line.end_at_last = false;
    line.send("n", 100'000);
    auto login = make(line);
    EXPECT_EQ(login->next_typed_key(), 'n');
    EXPECT_EQ(now_ms, 100'000);
    EXPECT_TRUE(gone_reasons.empty());

    now_ms = 0;
    FakeConnection game_line(now_ms);
    game_line.end_at_last = false;
    game_line.send("n", 100'000);
    auto game = make(game_line);
    EXPECT_EQ(game->wait_for_key("n\x1b"), KEY_ESC);
    EXPECT_EQ(now_ms, 60'000);
    EXPECT_EQ(gone_reasons, std::vector<std::string>{"caller gone: time used up"});
}

// The login's key wait: it ends at the login's moment with the caller
// still there; its idle time counts from the end of the door's own wait
// (a failed try's 30 s delay here), so the warning comes 30 s before the
// idle timeout counted from there, not at once; and the key after the one
// that answers the warning is the field's.
TEST_F(CallerTerminalTest, TheLoginsKeyWaitEndsAtItsMomentAndItsIdleCountsFromTheDoorsOwnWait) {
    {
        FakeConnection line(now_ms);
        line.end_at_last = false;
        auto terminal = make(line);
        EXPECT_EQ(terminal->next_typed_key(5'000), 0);
        EXPECT_EQ(now_ms, 5'000);
        EXPECT_FALSE(terminal->caller_gone());
    }
    struct Case {
        const char* what;
        bool restarted;
        std::int64_t warned_at;
    } cases[] = {
        {"the idle count restarted after the door's wait", true, 60'000},
        {"not restarted: the door's wait counted as the caller's", false, 30'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        gone_reasons.clear();
        DoorConfig config;
        config.idle_timeout_seconds = 60;
        TimedConnection line(now_ms);
        line.end_at_last = false;
        line.send(" ", 61'000);
        line.send("a", 62'000);
        auto terminal = make(line, config);
        terminal->wait_ms(30'000);
        if (c.restarted) terminal->restart_idle_count();
        line.at.clear();
        if (!c.restarted) {
            // Warned at once; the caller is gone before his Space.
            EXPECT_EQ(terminal->next_typed_key(), 0);
            ASSERT_FALSE(line.at.empty());
            EXPECT_EQ(line.at.front().first, c.warned_at);
            EXPECT_EQ(gone_reasons, std::vector<std::string>{"caller gone: no key for 60 seconds"});
            continue;
        }
        EXPECT_EQ(terminal->next_typed_key(), 'a') << "the Space answered the warning, the a is the field's";
        EXPECT_EQ(now_ms, 62'000);
        ASSERT_FALSE(line.at.empty());
        EXPECT_EQ(line.at.front().first, c.warned_at);
        EXPECT_TRUE(gone_reasons.empty());
    }
}

// ---- The caller gone ---------------------------------------------------------------

TEST_F(CallerTerminalTest, EachWayTheCallerGoesIsToldOnceAndEndsTheWaits) {
    struct Case {
        const char* what;
        int baud;
        bool line_dead;
        std::string sent;         // at 500 ms
        bool input_ends;          // at 1 s
        std::int64_t time_up_ms;  // 0: not within the test
        const char* reason;
        std::int64_t gone_at_ms;
        std::string farewell;     // for a caller still there, at finish()
    } cases[] = {
        {"input ends", 9600, false, "", true, 0, "caller gone: end of input", 1'000, ""},
        {"the line is dead", 9600, true, "", false, 0, "caller gone: output failed", 0, ""},
        {"no key", 9600, false, "", false, 0, "caller gone: no key for 300 seconds", 300'000,
         "No key for 300 seconds: the game is over."},
        {"his time is used up", 9600, false, "", false, 120'000, "caller gone: time used up", 120'000,
         "Your time is used up: the game is over."},
        {"Ctrl-C in local play", 0, false, "\x03", false, 0, "caller left with Ctrl-C", 500, "You left the game."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now_ms = 0;
        gone_reasons.clear();
        time_up_ms = c.time_up_ms > 0 ? c.time_up_ms : 24 * 3600 * 1000;
        FakeConnection line(now_ms);
        line.end_at_last = c.input_ends;
        line.fail_writes = c.line_dead;
        if (!c.sent.empty()) line.send(c.sent, 500);
        if (c.input_ends) line.end_input_at(1'000);
        DoorConfig config;
        config.baud = c.baud;
        auto terminal = make(line, config);
        terminal->write_text("\x01Hi");

        EXPECT_EQ(terminal->wait_for_key("\r\x1b"), KEY_ESC) << "the lost-connection rule's key";
        EXPECT_EQ(now_ms, c.gone_at_ms);
        EXPECT_TRUE(terminal->gone());
        EXPECT_EQ(terminal->gone_ms(), c.gone_at_ms);
        EXPECT_EQ(terminal->gone_reason(), c.reason);

        terminal->wait_ms(5'000);
        EXPECT_EQ(now_ms, c.gone_at_ms) << "waits return at once";
        EXPECT_EQ(terminal->take_waiting_key(), 0);
        EXPECT_EQ(terminal->input_field(3, 0), "");
        line.written.clear();
        terminal->write_text("dropped");
        terminal->mark_gone("call ended");
        EXPECT_TRUE(terminal->caller_gone());
        terminal->finish();
        EXPECT_EQ(line.written, c.farewell.empty() ? "" : "\x1b[0m\x1b[2J\x1b[H\r\n" + c.farewell + "\r\n")
            << "his colours back, a clean screen and why; nothing the game wrote after";
        EXPECT_EQ(gone_reasons, std::vector<std::string>{c.reason}) << "told once";
    }
}

}  // namespace
}  // namespace zm::test
