// The door host on a virtual clock: time, waits, the lost connection, the
// system log, the user store and screen files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "game/game.h"
#include "host/time_account.h"
#include "play/door_host.h"
#include "play/screen_files.h"
#include "store/system_log.h"
#include "support/door_test_support.h"
#include "terminal/signals.h"

namespace zm::test {
namespace {

constexpr const char* COMMAND_KEYS = "TRVPLQH\x1b\r";

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

void use_utc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class DoorHostTest : public ::testing::Test {
protected:
    void SetUp() override { use_utc(); }

    DoorConfig options() const {
        DoorConfig o;
        o.user_name = "JOHN DOE";
        o.system_dir = dir.path();
        o.screen_dirs = {dir.path() + "screens"};
        return o;
    }
    DoorClock clock() {
        return DoorClock{[this] { return now_ms; }, [this] { return wall_start + now_ms / 1000; }};
    }
    std::unique_ptr<DoorHost> make(const DoorConfig& o) {
        auto host = std::make_unique<DoorHost>(connection, o, clock());
        host->set_end_call_action([this] { end_calls++; });
        return host;
    }
    std::unique_ptr<DoorHost> make() { return make(options()); }
    // For a test of the host's own bytes, as they are before the wire
    // encoder (whose bytes wire_encoder_test proves on a terminal emulator).
    std::unique_ptr<DoorHost> make_unencoded() {
        DoorConfig o = options();
        o.lean_output = false;
        return make(o);
    }
    std::string system_log() const { return dir.read(SYSTEM_LOG_NAME); }

    TempDir dir;
    std::int64_t now_ms = 0;
    std::time_t wall_start = utc(2026, 12, 22, 13, 4, 5);
    FakeConnection connection{now_ms};
    int end_calls = 0;
};

// ---- Time ------------------------------------------------------------------------

TEST(TimeAccount, CountsWholeMinutesAdjustmentsAndDeposits) {
    TimeAccount account(60, 1'000);
    EXPECT_EQ(account.left(1'000), 60);
    EXPECT_EQ(account.left(1'000 + 59'999), 60) << "only whole minutes count";
    EXPECT_EQ(account.left(1'000 + 60'000), 59);
    EXPECT_EQ(account.ms_to_next_minute(1'000 + 90'000), 30'000);
    account.adjust(-1, 61'000);
    EXPECT_EQ(account.left(61'000), 58);
    account.adjust(15, 61'000);
    EXPECT_EQ(account.left(61'000), 73);
    account.take_deposit(4);
    EXPECT_EQ(account.left(61'000), 69);
    EXPECT_EQ(account.left(1'000 + 10 * 60'000), 60);
    EXPECT_EQ(account.left(0), 70) << "a clock before the start counts no minute";
}

TEST(TimeAccount, StaysWithinInt16) {
    TimeAccount account(32'767, 0);
    account.adjust(100, 0);
    EXPECT_EQ(account.left(0), 32'767);
    account.adjust(-1, 0);
    EXPECT_EQ(account.left(0), 32'766) << "the excess was not kept";
    account.adjust(-70'000, 0);
    EXPECT_EQ(account.left(0), -32'768);
}

TEST_F(DoorHostTest, TimeLeftFollowsTheClockAdjustmentsAndDeposits) {
    DoorConfig o = options();
    o.minutes = 30;
    auto host = make(o);
    now_ms = 125'000;
    EXPECT_EQ(host->time_left(), 28);
    host->adjust_time(5);
    EXPECT_EQ(host->time_left(), 33);
    host->current_user.bank_minutes_1 += 4;
    host->current_user.bank_minutes_2 += 4;
    host->current_user.bank_minutes_3 += 4;
    EXPECT_EQ(host->time_left(), 33) << "a deposit counts once refresh_status takes it in";
    host->refresh_status();
    EXPECT_EQ(host->time_left(), 29);
    host->refresh_status();
    EXPECT_EQ(host->time_left(), 29) << "taken in once";
}

TEST_F(DoorHostTest, TimeUsedUpDuringAWaitEndsTheCall) {
    DoorConfig o = options();
    o.minutes = 2;
    connection.end_at_last = false;
    auto host = make(o);
    EXPECT_EQ(host->wait_for_key(COMMAND_KEYS), KEY_ESC);
    EXPECT_TRUE(host->caller_gone());
    EXPECT_EQ(now_ms, 120'000) << "gone as the second minute ran out";
    EXPECT_LT(connection.reads, 20) << "the wait sleeps, it does not spin";
    EXPECT_NE(system_log().find("node 1  Door : caller gone: time used up\n"), std::string::npos) << system_log();
}

TEST_F(DoorHostTest, TimeGoneBeforeAWaitLetsTheCallerPressEnter) {
    // The forfeit leaves -2 minutes, then waits for Enter on its message.
    connection.end_at_last = false;
    connection.send("\r", 20'000);
    auto host = make();
    host->adjust_time(-static_cast<std::int32_t>(host->time_left()) - 2);
    EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
    EXPECT_FALSE(host->caller_gone()) << host->gone_reason();
    EXPECT_EQ(now_ms, 20'000) << "the wait lasted until the caller's Enter";
    EXPECT_EQ(system_log().find("time used up"), std::string::npos) << system_log();
}

TEST_F(DoorHostTest, IdleTimeoutWarnsThenEndsTheCall) {
    connection.end_at_last = false;
    connection.send("x", 200'000);  // not an allowed key, but a key: the idle clock starts again
    auto host = make_unencoded();
    EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
    EXPECT_EQ(now_ms, 500'000);
    EXPECT_EQ(count(connection.written, "\a"), 1u) << "one bell half a minute before";
    EXPECT_LT(connection.reads, 30);
    EXPECT_NE(system_log().find("Door : caller gone: no key for 300 seconds\n"), std::string::npos);

    host->print_text("\x03dropped: the caller is gone");
    connection.written.clear();
    host->finish();
    EXPECT_EQ(connection.written, "\x1b[0m\x1b[2J\x1b[H\r\nNo key for 300 seconds: the game is over.\r\n")
        << "the caller is still there: his colours back, a clean screen and why";
}

TEST_F(DoorHostTest, IdleWarningStandsOnTheMessageLineUntilTheNextKey) {
    connection.end_at_last = false;
    connection.send(" ", 280'000);  // answers the warning
    connection.send("x", 281'000);
    connection.send(" ", 560'000);
    connection.send("y", 561'000);
    auto host = make_unencoded();
    host->move_cursor(22, 16);
    host->print_text("\x03 PULL HANDLE ..");
    host->move_cursor(4, 7);
    host->print_text("\x02 60");
    host->delay_ms(1);
    connection.written.clear();

    const std::string warning = "\a\x1b[s\x1b[16;22H\x1b[0;1;31m Press Space, or the game ends in 30 sec ";
    const std::string back = "\x1b[u\x1b[0;1;36m";  // the cursor and the colour in force come back
    const std::string blank = "\x1b[s\x1b[16;22H\x1b[0;37m" + std::string(41, ' ');
    EXPECT_EQ(host->wait_for_key("x"), 'x');
    host->delay_ms(1);
    EXPECT_EQ(connection.written, warning + back +  // at 270 s
                                      blank + "\x1b[16;22H\x1b[0;1;32m PULL HANDLE .." + back)  // the key
        << "the game's message comes back";

    connection.written.clear();
    host->print_text("\f");
    EXPECT_EQ(host->wait_for_key("y"), 'y');
    host->delay_ms(1);
    EXPECT_EQ(connection.written, "\x1b[2J\x1b[H\a\x1b[s\x1b[24;44H\x1b[0;1;31mPress Space: the game ends in 30 sec" +
                                      back + "\x1b[s\x1b[24;44H\x1b[0;37m" + std::string(36, ' ') + back)
        << "off the game screen a short warning stands in the bottom corner, and goes again";

    EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
    EXPECT_EQ(now_ms, 861'000) << "warned again after the key, and ended 300 s after it";
}

// The answer takes the warning off at once, while the game still waits
// for its key: not a minute later with whatever the game draws next.
TEST_F(DoorHostTest, AnAnsweredIdleWarningGoesAtOnce) {
    TimedConnection timed(now_ms);
    timed.end_at_last = false;
    timed.send(" ", 280'000);  // answers the warning
    timed.send("x", 400'000);
    DoorConfig o = options();
    o.lean_output = false;
    DoorHost host(timed, o, clock());
    host.move_cursor(22, 16);
    host.print_text("\x03 PULL HANDLE ..");
    host.delay_ms(1);
    EXPECT_EQ(host.wait_for_key("x"), 'x');
    std::int64_t message_back_at = -1;
    for (const auto& [when, bytes] : timed.at)
        if (bytes.find("PULL HANDLE") != std::string::npos && when >= 270'000) message_back_at = when;
    EXPECT_EQ(message_back_at, 280'000);
}

TEST_F(DoorHostTest, IdleWarningUsesTheMessageLineOfAGameScreenJustDrawn) {
    std::filesystem::create_directory(dir.path() + "screens");
    dir.write("screens/SLOT_SCR.ANS", "machine");
    connection.end_at_last = false;
    connection.send(" x", 280'000);
    auto host = make();
    host->print_text("\f");
    host->run_menu_function(5, "SLOT_SCR");
    host->delay_ms(1);
    connection.written.clear();
    EXPECT_EQ(host->wait_for_key("x"), 'x');
    // The bell, then the warning on the message line (row 16, column 22).
    EXPECT_EQ(connection.written.find("\a\x1b[s\x1b[16;22H\x1b[0;1;31m Press Space"), 0u) << connection.written;
}

TEST_F(DoorHostTest, IdleWarningWithoutAnsiIsALineOfItsOwn) {
    DoorConfig o = options();
    o.ansi = false;
    connection.end_at_last = false;
    connection.send(" x", 280'000);
    auto host = make(o);
    EXPECT_EQ(host->wait_for_key("x"), 'x');
    EXPECT_EQ(connection.written, "\a\r\n Press Space, or the game ends in 30 sec\r\n");
}

TEST_F(DoorHostTest, ShortIdleTimeoutsWarnAtHalfTheirTime) {
    struct Case {
        int timeout_seconds;
        const char* warning;  // empty: no warning
    } cases[] = {
        {61, " Press Space, or the game ends in 30 sec"},
        {60, " Press Space, or the game ends in 30 sec"},
        {45, " Press Space, or the game ends in 22 sec"},
        {10, " Press Space, or the game ends in 5 sec"},
        {9, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeout_seconds);
        DoorConfig o = options();
        o.ansi = false;
        o.idle_timeout_seconds = c.timeout_seconds;
        connection.end_at_last = false;
        connection.written.clear();
        now_ms = 0;
        auto host = make(o);
        EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
        EXPECT_EQ(now_ms, c.timeout_seconds * 1000);
        EXPECT_EQ(connection.written, *c.warning ? "\a\r\n" + std::string(c.warning) + "\r\n" : "");
    }
}

TEST_F(DoorHostTest, TheKeyThatAnswersTheIdleWarningIsNotTheGames) {
    struct Case {
        const char* what;
        bool ansi;
        std::string sent;  // at 280 s, after the warning
        char allowed;      // the wait's key set
        bool only_answer;  // nothing the game takes follows the answer
    } cases[] = {
        {"Enter answers and does not pull", true, "\r", '\r', true},
        {"Esc answers and does not leave", true, "\x1b", '\x1b', true},
        {"Space answers, then Enter pulls", true, " \r", '\r', false},
        {"any key answers", true, "qp", 'p', false},
        {"an arrow key answers, and is no key of the game", true, "\x1b[Ap", 'p', false},
        {"without ANSI too", false, "\rp", 'p', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorConfig o = options();
        o.ansi = c.ansi;
        connection.end_at_last = false;
        connection.written.clear();
        now_ms = 0;
        connection.send(c.sent, 280'000);
        auto host = make(o);
        const char allowed[] = {c.allowed, '\0'};
        EXPECT_EQ(host->wait_for_key(allowed), c.allowed);
        if (c.only_answer) {
            EXPECT_EQ(now_ms, 580'000) << "the key only answered the warning";
            EXPECT_TRUE(host->caller_gone());
        } else {
            EXPECT_LT(now_ms, 290'000) << "the key after the answer is the game's";
            EXPECT_FALSE(host->caller_gone());
            EXPECT_EQ(host->take_waiting_key(), 0) << "nothing more was queued";
        }
        EXPECT_EQ(count(connection.written, "\a"), c.only_answer ? 2u : 1u) << "warned again before the end";
    }
    // Before the warning every key is the game's.
    connection.written.clear();
    now_ms = 0;
    connection.send("\r", 100'000);
    auto host = make();
    EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
    EXPECT_EQ(now_ms, 100'000);
    EXPECT_EQ(connection.written, "") << "no warning stood";
}

TEST_F(DoorHostTest, NoIdleTimeoutWhenZero) {
    DoorConfig o = options();
    o.minutes = 10;
    o.idle_timeout_seconds = 0;
    connection.end_at_last = false;
    auto host = make(o);
    host->wait_for_key("\r");
    EXPECT_EQ(host->gone_reason(), "caller gone: time used up");
    EXPECT_EQ(now_ms, 600'000);
}

TEST_F(DoorHostTest, TheDateFollowsTheWallClockPastMidnight) {
    wall_start = utc(2026, 12, 22, 23, 59, 30);
    connection.end_at_last = false;
    auto host = make();
    EXPECT_EQ(host->current_date.day, 22);
    host->pause_seconds(45);
    host->time_left();
    EXPECT_EQ(host->current_date.day, 23);
    EXPECT_EQ(host->current_date.month, 12);
    EXPECT_EQ(host->current_date.year, 2026);
}

// ---- Keys and the lost connection ---------------------------------------------------

TEST_F(DoorHostTest, KeysComeInOrderWhileTheCallerIsThereThenTheLostConnectionRule) {
    connection.send("pq", 0);
    connection.end_input_at(1'000);
    auto host = make();
    EXPECT_EQ(host->wait_for_key("PQ"), 'P') << "either case, returned as listed";
    EXPECT_EQ(host->wait_for_key("pq"), 'q');
    EXPECT_FALSE(host->caller_gone());

    EXPECT_EQ(host->wait_for_key(COMMAND_KEYS), KEY_ESC);
    EXPECT_TRUE(host->caller_gone());
    EXPECT_EQ(host->gone_reason(), "caller gone: end of input");
    EXPECT_EQ(now_ms, 1'000);
    EXPECT_EQ(host->wait_for_key("\r"), KEY_ENTER);
    EXPECT_EQ(host->wait_for_key("XxQq"), 'X');
    EXPECT_EQ(host->take_waiting_key(), 0);
    EXPECT_EQ(host->input_field(3, 3), "");
    host->pause_seconds(5);
    host->delay_ms(500);
    EXPECT_EQ(now_ms, 1'000) << "waits return at once";
    std::size_t written = connection.written.size();
    host->print_text("dropped");
    host->move_cursor(1, 1);
    host->pause_seconds(1);
    EXPECT_EQ(connection.written.size(), written) << "output is dropped";
}

TEST_F(DoorHostTest, KeysTypedAheadDoNotActOnceTheCallerIsGone) {
    struct Case {
        const char* what;
        bool signal;  // a hang-up signal, else the end of input behind the keys
    };
    for (const Case& c : {Case{"end of input", false}, Case{"SIGHUP", true}}) {
        SCOPED_TRACE(c.what);
        door_signals::install();
        struct Forget {
            ~Forget() { door_signals::reset(); }  // also stops the watchdog
        } forget;
        now_ms = 0;
        FakeConnection line(now_ms);
        line.end_at_last = !c.signal;
        line.send("p", 0);
        line.send("ppppp", 100);
        auto host = std::make_unique<DoorHost>(line, options(), clock());
        EXPECT_EQ(host->wait_for_key("P"), 'P') << "a key with the caller still there";
        now_ms = 200;  // the pull under way; the caller typed on, then went
        EXPECT_EQ(host->take_waiting_key(), 'p');
        if (c.signal) std::raise(SIGHUP);
        EXPECT_EQ(host->wait_for_key("P"), KEY_ESC) << "the keys he typed before going stay unplayed";
        EXPECT_EQ(host->take_waiting_key(), 0);
        EXPECT_TRUE(host->caller_gone());
    }
}

TEST_F(DoorHostTest, TypeAheadIsASmallQueueWhatDoesNotFitIsDropped) {
    connection.end_at_last = false;
    connection.send(std::string(100, 'p') + "q", 0);
    connection.send("r", 1'000);
    auto host = make();
    host->delay_ms(10);  // the keys arrive during a reel's delay
    std::string taken;
    while (char key = host->take_waiting_key()) taken += key;
    EXPECT_EQ(taken, std::string(16, 'p')) << "a keyboard buffer's worth; the rest, Q too, was dropped";
    EXPECT_EQ(host->wait_for_key("PQR"), 'R') << "room again for what comes later";
    EXPECT_FALSE(host->caller_gone());
}

TEST_F(DoorHostTest, CtrlCIsTheCallerLeavingInLocalPlayOnly) {
    connection.send("p", 0);
    connection.send("\x03q", 100);
    auto local = make();
    EXPECT_EQ(local->wait_for_key("PQ\x1b"), 'P');
    EXPECT_EQ(local->wait_for_key("PQ\x1b"), KEY_ESC) << "keys after Ctrl-C are not the caller's";
    EXPECT_EQ(local->gone_reason(), "caller left with Ctrl-C");
    EXPECT_NE(system_log().find("Door : caller left with Ctrl-C\n"), std::string::npos);

    DoorConfig o = options();
    o.baud = 2400;
    connection.send("p\x03q", 0);
    connection.end_input_at(1'000);
    auto remote = make(o);
    EXPECT_EQ(remote->wait_for_key("PQ\x1b"), 'P');
    EXPECT_EQ(remote->wait_for_key("PQ\x1b"), 'Q');
    EXPECT_FALSE(remote->caller_gone());
}

TEST_F(DoorHostTest, A0xFFFromATelnetTransportDoesNotTakeTheNextKey) {
    connection.telnet = true;
    connection.send("\xffq", 0);
    connection.end_input_at(1'000);
    auto host = make();
    EXPECT_EQ(host->wait_for_key("Q"), 'Q');
    EXPECT_FALSE(host->caller_gone());
}

TEST_F(DoorHostTest, EscWaitsBrieflyForTheRestOfASequence) {
    connection.send("\x1b", 0);
    connection.send("[A", 30);
    connection.send("q", 1'000);
    connection.send("\x1b", 2'000);
    connection.send("q", 2'500);
    auto host = make();
    EXPECT_EQ(host->wait_for_key("Q\x1b"), 'Q') << "the arrow key was swallowed";
    EXPECT_EQ(host->wait_for_key("Q\x1b"), KEY_ESC);
    EXPECT_GE(now_ms, 2'000 + ESC_WAIT_MS);
    EXPECT_LT(now_ms, 2'500);
}

TEST_F(DoorHostTest, TakeWaitingKeyNeverWaits) {
    connection.end_at_last = false;
    connection.send("r", 5'000);
    auto host = make();
    EXPECT_EQ(host->take_waiting_key(), 0);
    EXPECT_EQ(now_ms, 0);
    now_ms = 5'000;
    EXPECT_EQ(host->take_waiting_key(), 'r');
}

TEST_F(DoorHostTest, InputFieldEchoesDigitsAndHandlesBackspace) {
    int at = 0;
    for (const char* key : {"1", "a", "2", "\x7f", "3", "4", "5", "\r", "\r"}) connection.send(key, at += 100);
    auto host = make();
    EXPECT_EQ(host->input_field(3, 3), "134");
    EXPECT_EQ(connection.written, "12\b \b34");
    EXPECT_EQ(host->input_field(3, 3), "") << "Enter alone";
}

TEST_F(DoorHostTest, OutputGoesOutInOneWriteBeforeAWait) {
    auto host = make_unencoded();
    host->print_text("\x0c\x01%s", "Hey");
    host->move_cursor(4, 7);
    host->print_text("\x02%3d", 60);
    EXPECT_EQ(connection.written, "") << "buffered";
    host->delay_ms(10);
    EXPECT_EQ(connection.written, std::string("\x1b[2J\x1b[H\x1b[0;1;33mHey\x1b[7;4H\x1b[0;1;36m 60"));
}

TEST_F(DoorHostTest, TerminalSettingsFollowTheCallersRecord) {
    DoorConfig o = options();
    o.ansi = false;
    o.clear_screen = false;
    auto host = make(o);
    EXPECT_EQ(host->current_user.flags, 0u);
    host->print_text("\x0c\x01Hi");
    host->move_cursor(4, 7);
    host->current_user.flags |= FLAG_ANSI | FLAG_CLEAR_SCREEN;  // the game switches them on
    host->print_text("\x0c\x01Hi");
    host->delay_ms(1);
    EXPECT_EQ(connection.written, "Hi\x1b[2J\x1b[H\x1b[0;1;33mHi");
}

TEST_F(DoorHostTest, AFailedWriteMeansTheCallerIsGone) {
    connection.fail_writes = true;
    auto host = make();
    host->print_text("anyone?");
    host->pause_seconds(1);
    EXPECT_TRUE(host->caller_gone());
    EXPECT_EQ(host->gone_reason(), "caller gone: output failed");
}

TEST_F(DoorHostTest, HangUpSignalEndsTheWait) {
    door_signals::install();
    struct Forget {
        ~Forget() { door_signals::reset(); }  // also stops the watchdog
    } forget;
    connection.end_at_last = false;
    auto host = make();
    std::raise(SIGHUP);
    EXPECT_EQ(host->wait_for_key(COMMAND_KEYS), KEY_ESC);
    EXPECT_EQ(host->gone_reason(), "caller gone: SIGHUP");
    EXPECT_EQ(now_ms, 0);
}

TEST_F(DoorHostTest, EndCallStoresTheRecordAndFlushes) {
    auto host = make();
    host->print_text("\x07" "bye");
    host->current_user.bank_minutes_1 = 3;
    host->end_call();
    EXPECT_EQ(end_calls, 1);
    EXPECT_EQ(connection.written, "\x1b[0;37mbye\x1b[0m");
    EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->minutes_1, 3);
}

// ---- The game's result for the board ------------------------------------------------------

// The forfeit as the game plays it: all the time and two minutes more,
// the record, then the end of the call.
void forfeit(DoorHost& host) {
    host.adjust_time(-host.time_left() - 2);
    host.refresh_status();
    host.end_call();
}

// A deposit as the game makes it.
void deposit(DoorHost& host, int minutes) {
    host.current_user.bank_minutes_2 = static_cast<std::int16_t>(host.current_user.bank_minutes_2 + minutes);
    host.current_user.bank_minutes_3 = static_cast<std::int16_t>(host.current_user.bank_minutes_3 + minutes);
    host.current_user.bank_minutes_1 += minutes;
    host.refresh_status();
}

TEST_F(DoorHostTest, TheResultCountsStakesAndWinningsNotTheClockNorTheForfeit) {
    struct Case {
        const char* label;
        std::int32_t minutes;
        std::function<void(DoorHost&, std::int64_t& now_ms)> play;
        std::int64_t net, deposited;
        bool forfeited;
        std::int64_t left;
    };
    const std::vector<Case> cases = {
        {"nothing", 60, [](DoorHost&, std::int64_t&) {}, 0, 0, false, 60},
        {"stakes and a win over three minutes", 60,
         [](DoorHost& host, std::int64_t& now) {
             host.adjust_time(-2);
             now += 90'000;
             host.adjust_time(-2);
             now += 90'000;
             host.adjust_time(10);
         },
         6, 0, false, 63},
        {"a win and a deposit", 60,
         [](DoorHost& host, std::int64_t&) {
             host.adjust_time(-2);
             host.adjust_time(12);
             deposit(host, 5);
         },
         10, 5, false, 65},
        // What the caller did not get is no winning.
        {"a win held at the longest time", 32'760, [](DoorHost& host, std::int64_t&) { host.adjust_time(100); }, 7,
         0, false, 32'767},
        {"the time used up", 2,
         [](DoorHost& host, std::int64_t& now) {
             host.adjust_time(-1);
             now += 5 * 60'000;
         },
         -1, 0, false, -4},
        {"a forfeit", 60,
         [](DoorHost& host, std::int64_t&) {
             host.adjust_time(-2);
             forfeit(host);
         },
         -2, 0, true, -2},
        {"a forfeit after a win not deposited: it goes with his time", 60,
         [](DoorHost& host, std::int64_t&) {
             host.adjust_time(-2);
             host.adjust_time(20);
             forfeit(host);
         },
         0, 0, true, -2},
        {"a forfeit after a win and a deposit", 60,
         [](DoorHost& host, std::int64_t& now) {
             host.adjust_time(-2);
             host.adjust_time(20);
             deposit(host, 8);
             now += 60'000;
             forfeit(host);
         },
         8, 8, true, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        now_ms = 0;
        end_calls = 0;
        TempDir fresh;
        DoorConfig o = options();
        o.system_dir = fresh.path();
        o.minutes = c.minutes;
        auto host = make(o);
        c.play(*host, now_ms);
        const GameResult result = host->result();
        EXPECT_EQ(result.net_minutes, c.net);
        EXPECT_EQ(result.deposited_minutes, c.deposited);
        EXPECT_EQ(result.forfeited, c.forfeited);
        EXPECT_EQ(result.minutes_left, c.left);
        EXPECT_EQ(end_calls, c.forfeited ? 1 : 0);
        EXPECT_EQ(host->result().net_minutes, c.net) << "asked again, the same";
    }
}

// MODUSER.DAT in a drop directory, the minute bank given.
WriteBackPlan moduser_plan(const std::string& drop_dir, std::int64_t bank) {
    WriteBackPlan plan;
    plan.kind = WriteBackKind::moduser_dat;
    plan.path = drop_dir + MODUSER_NAME;
    plan.bank_minutes = bank;
    plan.bank_from = "--bank-minutes";
    plan.hangup_reason = "$SBBSNODE is not set";
    return plan;
}

TEST_F(DoorHostTest, TheResultReachesTheBoardOnceAGameAndTheDebtIsTheCallers) {
    const std::string moduser = dir.path() + MODUSER_NAME;
    const std::string line = "Door : written back for JOHN DOE: MODUSER.DAT line 9 -5 to the minute bank (" +
                             moduser + "); 3 minutes of the loss beyond the bank kept as debt, debt now 3 minutes\n";
    DoorConfig o = options();
    o.write_back = moduser_plan(dir.path(), 5);
    {
        auto host = make(o);
        host->adjust_time(-8);
        host->finish();
        EXPECT_EQ(dir.read(MODUSER_NAME), "\n\n\n\n\n\n\n\n-5\n");
        EXPECT_EQ(host->debt_minutes(), 3);
        EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->debt_minutes, 3);
        std::filesystem::remove(moduser);
        host->adjust_time(-1);
        host->finish();
        EXPECT_FALSE(std::filesystem::exists(moduser)) << "given once";
        EXPECT_EQ(count(system_log(), line), 1u) << system_log();
        EXPECT_EQ(host->exit_status(), 0);
    }
    {
        // The next game: its winnings pay the debt before the board hears of them.
        auto host = make(o);
        EXPECT_EQ(host->debt_minutes(), 3);
        host->adjust_time(5);
        host->finish();
        EXPECT_EQ(dir.read(MODUSER_NAME), "\n\n\n\n\n\n\n\n2\n");
        EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->debt_minutes, 0);
    }
    EXPECT_EQ(make(o)->debt_minutes(), 0);
}

TEST_F(DoorHostTest, AResultThatCannotBeWrittenLeavesTheDebtAndKeepsTheDeposit) {
    ASSERT_TRUE(UserStore(dir.path() + USER_STORE_NAME).add("JOHN DOE", {0, 0, 0, 2}));
    std::filesystem::create_directory(dir.path() + MODUSER_NAME);
    DoorConfig o = options();
    o.write_back = moduser_plan(dir.path(), 5);
    auto host = make(o);
    host->adjust_time(12);
    deposit(*host, 4);
    host->adjust_time(-20);
    host->finish();
    EXPECT_EQ(host->exit_status(), EXIT_RECORD_LOST);
    EXPECT_NE(system_log().find("Door : JOHN DOE's result not written back (-8 net): cannot write " + dir.path() +
                                "MODUSER.DAT: is a directory\n"),
              std::string::npos)
        << system_log();
    EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE"), (BankCounters{4, 4, 4, 2}));
}

// Another process holds the store as the game ends: the debt the
// winnings would pay cannot be kept, so the board gets them whole and
// the caller still owes what the store says; never both.
TEST_F(DoorHostTest, ADebtTheStoreDoesNotTakeLeavesTheWinningsWhole) {
    const std::string path = dir.path() + USER_STORE_NAME;
    ASSERT_TRUE(UserStore(path).add("JOHN DOE", {0, 0, 0, 10}));
    DoorConfig o = options();
    o.write_back = moduser_plan(dir.path(), 5);
    auto host = make(o);
    host->adjust_time(15);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    host->finish();
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(dir.read(MODUSER_NAME), "\n\n\n\n\n\n\n\n15\n");
    EXPECT_EQ(UserStore(path).load("JOHN DOE")->debt_minutes, 10);
    EXPECT_EQ(host->debt_minutes(), 10);
    EXPECT_NE(system_log().find("Door : written back for JOHN DOE: MODUSER.DAT line 9 +15 to the minute bank (" +
                                dir.path() + "MODUSER.DAT); debt still 10 minutes, as the user store did not take "
                                             "the change to 0 minutes\n"),
              std::string::npos)
        << system_log();
}

// A forfeit asks the board to drop the call where the door can; the
// result is given once, though the game goes on after end_call here.
TEST_F(DoorHostTest, AForfeitEndsTheCallAndTheBoardIsAskedToDropIt) {
    struct LineDropper : FakeConnection {
        using FakeConnection::FakeConnection;
        bool hang_up() override {
            ++hang_ups;
            return socket;
        }
        bool socket = false;
        int hang_ups = 0;
    };
    struct Case {
        const char* label;
        bool socket;
        const char* node_dir;  // under the test's directory; null: none known
        bool no_write_back;
        std::string log_tail;  // after "JOHN DOE forfeited the call", {node} for the node directory
        bool lost;             // a record lost: the exit status says so
    };
    const std::vector<Case> cases = {
        {"a pty, hangup.now", false, "node3/", false, ": hangup.now written in {node} for the board", false},
        {"a socket, hangup.now", true, "node3/", false,
         ": the connection is shut down and hangup.now written in {node} for the board", false},
        {"a socket alone", true, nullptr, false, ": the connection is shut down", false},
        {"a pty alone", false, nullptr, false,
         ", but the board could not be asked to drop it ($SBBSNODE is not set); the door ends", false},
        {"--no-write-back, hangup.now", false, "node3/", true, ": hangup.now written in {node} for the board", false},
        {"no node directory", false, "gone/", false,
         ", but the board could not be asked to drop it: cannot write {node}hangup.now: No such file or directory",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir fresh;
        DoorConfig o = options();
        o.system_dir = fresh.path();
        o.write_back = moduser_plan(fresh.path(), 10);
        o.write_back.disabled = c.no_write_back;
        const std::string node = c.node_dir ? fresh.path() + c.node_dir : "";
        if (c.node_dir && std::string_view(c.node_dir) != "gone/") std::filesystem::create_directory(node);
        o.write_back.hangup_dir = node;
        LineDropper line(now_ms);
        line.socket = c.socket;
        DoorHost host(line, o, clock());
        int ended = 0;
        host.set_end_call_action([&] { ++ended; });
        host.adjust_time(-2);
        forfeit(host);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(line.hang_ups, 1);
        EXPECT_TRUE(host.caller_gone());
        const std::string moduser = fresh.path() + MODUSER_NAME;
        if (c.no_write_back) {
            EXPECT_FALSE(std::filesystem::exists(moduser));
        } else {
            EXPECT_EQ(fresh.read(MODUSER_NAME), "\n\n\n\n\n\n\n\n-2\n") << "the stake, not the forfeited time";
        }
        EXPECT_EQ(std::filesystem::exists(node + HANGUP_NAME), c.node_dir && !c.lost);
        std::string tail = c.log_tail;
        if (const std::size_t at = tail.find("{node}"); at != std::string::npos) tail.replace(at, 6, node);
        const std::string log = fresh.read(SYSTEM_LOG_NAME);
        EXPECT_EQ(count(log, "Door : JOHN DOE forfeited the call" + tail + "\n"), 1u) << log;
        EXPECT_EQ(host.exit_status(), c.lost ? EXIT_RECORD_LOST : 0);

        // The game's end after it gives nothing twice.
        std::filesystem::remove(moduser);
        host.finish();
        EXPECT_FALSE(std::filesystem::exists(moduser));
        EXPECT_EQ(count(fresh.read(SYSTEM_LOG_NAME), "written back"), c.no_write_back ? 0u : 1u)
            << fresh.read(SYSTEM_LOG_NAME);
    }
}

// A board that adopts EXITINFO.BBS reads a forfeit in its time limit:
// none left, which ends the call there.
TEST_F(DoorHostTest, AForfeitOnABoardThatAdoptsItsTimeLimitLeavesItNone) {
    const std::string exitinfo = dir.path() + "EXITINFO.BBS";
    std::filesystem::copy_file(std::string(ZM_DROPFILE_FIXTURES) + "/boards/elebbs/EXITINFO.BBS", exitinfo);
    DoorConfig o = options();
    o.write_back.kind = WriteBackKind::exitinfo_time;
    o.write_back.path = exitinfo;
    o.write_back.hangup_reason = "EleBBS reads no hang-up file";
    DoorHost host(connection, o, clock());
    host.set_end_call_action([] {});
    forfeit(host);
    const std::string bytes = dir.read("EXITINFO.BBS");
    const std::optional<std::size_t> field = binary_time_field(DropFileType::exitinfo_bbs, bytes.size());
    ASSERT_TRUE(field);
    EXPECT_EQ(bytes.substr(*field, 2), std::string(2, '\0'));
    const std::string line = "Door : JOHN DOE forfeited the call: the board's EXITINFO.BBS says 0 minutes are left\n";
    EXPECT_EQ(count(system_log(), line), 1u) << system_log();
}

// ---- The caller's record ------------------------------------------------------------------

TEST_F(DoorHostTest, ControlBytesInTheNameShowAsQuestionMarks) {
    DoorConfig o = options();
    o.user_name = "BAD\x1b[2JNAME\x07\x7f";
    auto host = make(o);
    EXPECT_EQ(host->current_user.name, "BAD?[2JNAME??");
    EXPECT_EQ(host->config_name, "Local Board");
    EXPECT_EQ(host->system_path, dir.path());
    EXPECT_EQ(host->current_date.day, 22);
    EXPECT_EQ(host->current_date.month, 12);
    EXPECT_EQ(host->current_date.year, 2026);
}

TEST_F(DoorHostTest, NamesAreCutToWhatTheViewerLineHolds) {
    DoorConfig o = options();
    o.user_name = std::string(300, 'N');
    o.board_name = "Board\x1b[2J";
    auto host = make(o);
    EXPECT_EQ(host->current_user.name, std::string(35, 'N'));
    EXPECT_EQ(host->config_name, "Board?[2J");
}

TEST_F(DoorHostTest, ADepositSurvivesARestart) {
    {
        auto host = make();
        host->current_user.bank_minutes_2 += 12;
        host->current_user.bank_minutes_3 += 12;
        host->current_user.bank_minutes_1 += 12;
        host->refresh_status();
        // No finish(): the process dies right after the deposit.
    }
    ASSERT_TRUE(std::filesystem::exists(dir.path() + USER_STORE_NAME));
    DoorConfig o = options();
    o.user_name = "John Doe";  // the board may spell it in another case
    auto again = make(o);
    EXPECT_EQ(again->current_user.bank_minutes_1, 12);
    EXPECT_EQ(again->current_user.bank_minutes_2, 12);
    EXPECT_EQ(again->current_user.bank_minutes_3, 12);
    EXPECT_EQ(again->time_left(), 60) << "an old deposit is not taken off again";
    again->refresh_status();
    EXPECT_EQ(again->time_left(), 60);
}

TEST_F(DoorHostTest, ADepositIsKeptByRefreshStatus) {
    connection.end_at_last = false;
    auto host = make();
    host->current_user.bank_minutes_1 += 9;
    host->pause_seconds(2);
    EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->minutes_1, 0) << "a wait keeps nothing";
    EXPECT_TRUE(host->refresh_status());
    EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->minutes_1, 9);
    EXPECT_EQ(host->time_left(), 51);
    EXPECT_TRUE(host->refresh_status());
    host->finish();
    EXPECT_EQ(UserStore(dir.path() + USER_STORE_NAME).load("JOHN DOE")->minutes_1, 9) << "stored once";
    EXPECT_EQ(host->time_left(), 51);
}

// Another process holds the store past the wait: the deposit is not made,
// each time with the reason in the system log, and nothing of it is tried
// again behind the game's back.
TEST_F(DoorHostTest, ALockedUserStoreMakesNoDeposit) {
    connection.end_at_last = false;
    auto host = make();
    const std::string path = dir.path() + USER_STORE_NAME;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    for (int deposit = 1; deposit <= 2; ++deposit) {
        host->current_user.bank_minutes_2 += 9;
        host->current_user.bank_minutes_3 += 9;
        host->current_user.bank_minutes_1 += 9;
        EXPECT_FALSE(host->refresh_status()) << "the lock is waited out, then the deposit is given up";
        EXPECT_EQ(host->current_user.bank_minutes_1, 0) << "the record is back as the store has it";
        EXPECT_EQ(host->current_user.bank_minutes_2, 0);
        EXPECT_EQ(host->current_user.bank_minutes_3, 0);
        EXPECT_EQ(host->time_left(), 60) << "the minutes stay in the caller's time";
        EXPECT_EQ(count(system_log(), "Door : JOHN DOE's deposit of 9 minutes not made: user store " + path +
                                          ": database is locked (another process held it past 3000 ms)\n"),
                  static_cast<std::size_t>(deposit))
            << system_log();
    }
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    host->pause_seconds(10);
    host->end_call();
    EXPECT_EQ(UserStore(path).load("JOHN DOE")->minutes_1, 0) << "nothing was left to store at the end";
    EXPECT_EQ(host->time_left(), 60);
}

TEST_F(DoorHostTest, TwoNodesDepositingForOneCallerBothCount) {
    auto node1 = make();
    auto node2 = make();
    node1->current_user.bank_minutes_1 += 5;
    node1->refresh_status();
    node2->current_user.bank_minutes_1 += 7;
    node2->refresh_status();
    EXPECT_EQ(make()->current_user.bank_minutes_1, 12);
}

TEST(UserStore, FailuresAreReportedByValue) {
    UserStore store("/nonexistent-dir/users.db");
    EXPECT_FALSE(store.load("JOHN DOE").has_value());
    EXPECT_FALSE(store.add("JOHN DOE", {1, 1, 1}));
    EXPECT_FALSE(store.last_error().empty());
}

// ---- The system log ---------------------------------------------------------------------------

TEST(SystemLog, LineFormat) {
    use_utc();
    struct Case {
        std::time_t when;
        int node;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {utc(2026, 12, 22, 13, 4, 5), 1, "HZW SLOT : User Broke even  ",
         "2026-12-22 13:04:05 node 1  HZW SLOT : User Broke even  \n"},
        {utc(2000, 3, 5, 0, 0, 0), 12, "HZW SLOT : 010 Minutes Won ",
         "2000-03-05 00:00:00 node 12  HZW SLOT : 010 Minutes Won \n"},
        {utc(2031, 1, 9, 23, 59, 59), 3, "HzW SLOT : J\x94RG Deposited 5 Minutes",
         "2031-01-09 23:59:59 node 3  HzW SLOT : J\x94RG Deposited 5 Minutes\n"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(system_log_line(cases[i].when, cases[i].node, cases[i].text), cases[i].expected);
    }
}

TEST_F(DoorHostTest, SystemLogLinesAreAppended) {
    DoorConfig o = options();
    o.node = 7;
    auto host = make(o);
    host->write_system_log(0, "HzW SLOT : %s Deposited %d Minutes", host->current_user.name.c_str(), 5);
    now_ms = 61'000;
    host->write_system_log(0, "HZW SLOT : %03d Minutes Lost", 7);
    EXPECT_EQ(system_log(),
              "2026-12-22 13:04:05 node 7  HzW SLOT : JOHN DOE Deposited 5 Minutes\n"
              "2026-12-22 13:05:06 node 7  HZW SLOT : 007 Minutes Lost\n");
}

TEST_F(DoorHostTest, ASystemLogLineBeginsALineOfItsOwn) {
    dir.write(SYSTEM_LOG_NAME, "a line ended by hand");
    auto host = make();
    host->write_system_log(0, "HZW SLOT : User Broke even  ");
    EXPECT_EQ(system_log(), "a line ended by hand\n2026-12-22 13:04:05 node 1  HZW SLOT : User Broke even  \n");
    EXPECT_EQ(host->exit_status(), 0);
}

// A record the game could not write: SYSTEM.LOG and stderr name it once,
// and the door's exit status says a record was lost.
TEST_F(DoorHostTest, ARecordNotWrittenIsNamedOnceAndChangesTheExitStatus) {
    auto host = make();
    const std::string play_log = dir.path() + "HZWSLOTS.LOG";
    testing::internal::CaptureStderr();
    host->record_not_written(play_log, "No space left on device");
    host->record_not_written(play_log, "No space left on device");
    host->record_not_written(dir.path() + "USERDOES.1", "is a FIFO");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zephyrmandolin: cannot write " + play_log + ": No space left on device\n"
              "zephyrmandolin: cannot write " + dir.path() + "USERDOES.1: is a FIFO\n");
    EXPECT_EQ(system_log(), "2026-12-22 13:04:05 node 1  Door : cannot write " + play_log +
                                ": No space left on device\n"
                                "2026-12-22 13:04:05 node 1  Door : cannot write " + dir.path() +
                                "USERDOES.1: is a FIFO\n");
    EXPECT_EQ(host->exit_status(), EXIT_RECORD_LOST);
    EXPECT_TRUE(connection.written.empty()) << "nothing reaches the caller";
}

// A system log that cannot take a line: stderr alone names it, once.
TEST_F(DoorHostTest, ASystemLogThatCannotBeWrittenIsNamedOnStderr) {
    std::filesystem::create_directory(dir.path() + SYSTEM_LOG_NAME);
    auto host = make();
    const std::string path = dir.path() + SYSTEM_LOG_NAME;
    testing::internal::CaptureStderr();
    host->write_system_log(0, "HZW SLOT : User Broke even  ");
    host->record_not_written(dir.path() + "HZWSLOTS.LOG", "No space left on device");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zephyrmandolin: cannot write " + path + ": is a directory\n"
              "zephyrmandolin: cannot write " + dir.path() + "HZWSLOTS.LOG: No space left on device\n");
    EXPECT_EQ(host->exit_status(), EXIT_RECORD_LOST);
    EXPECT_TRUE(connection.written.empty());
}

// ---- Settings -------------------------------------------------------------------------------------

TEST_F(DoorHostTest, SettingsFileInAnyLetterCase) {
    dir.write("hzwslots.ini", "MAXTURN = 25\n");
    auto host = make();
    EXPECT_EQ(host->read_ini_value(dir.path() + "HZWSLOTS.INI", "MAXTURN", 4), "25");
    EXPECT_EQ(host->read_ini_value(dir.path() + "HZWSLOTS.INI", "CREDITS", 4), "");
    EXPECT_EQ(host->read_ini_value(dir.path() + "nowhere/HZWSLOTS.INI", "MAXTURN", 4), "");
    EXPECT_EQ(host->read_ini_value(dir.path() + "nowhere/HZWSLOTS.INI", "CREDITS", 4), "");
    EXPECT_EQ(system_log(), "2026-12-22 13:04:05 node 1  Door : cannot read the settings file " + dir.path() +
                                "nowhere/HZWSLOTS.INI (No such file or directory): MAXTURN is 0, nobody can play\n")
        << "a missing file is noted once, a present one not at all";
}

TEST_F(DoorHostTest, EachSettingsLineTheGameCannotUseIsNotedOnceAGame) {
    dir.write("HZWSLOTS.INI",
              "[Slots]\n"            // 1: a header changes nothing
              "CREDITS = 2\n"        // 2
              "MAXTURN = abc\n"      // 3
              "MAXWINS = 5000\n"     // 4
              "MAXTURN = 20\n"       // 5
              "ANIMSPD\n"            // 6
              "ANIMSPEED = 10\n"     // 7
              "animspd = -4\n");     // 8
    auto host = make();
    host->baud_rate = 9600;
    Game game(*host);
    const std::vector<std::string> words{"ZEPHYR"};
    start_up(game, words);
    for (const SettingKey& key : SETTING_KEYS) host->read_ini_value(dir.path() + "HZWSLOTS.INI", key.name, 4);

    const std::string at = "2026-12-22 13:04:05 node 1  Door : HZWSLOTS.INI ";
    EXPECT_EQ(system_log(), at + "line 3: MAXTURN = abc is not a whole number; nobody can play\n" +
                                at + "line 4: MAXWINS = 5000 has more than three characters; the game takes 500\n" +
                                at + "line 5: MAXTURN = 20 repeats line 3; line 3 counts\n" +
                                at + "line 6: ANIMSPD is no KEY = value line; ignored\n" +
                                at + "line 7: ANIMSPEED = 10 is no setting of the game; ignored\n" +
                                at + "line 8: animspd = -4 is below 1; the reels do not pause\n");
    EXPECT_EQ(game.settings.credits, 2);
    EXPECT_EQ(game.settings.maxturn, 0);
    EXPECT_EQ(game.settings.maxwins, 500);
    EXPECT_EQ(game.settings.animspd, -4);
}

TEST_F(DoorHostTest, ASettingsFileWithoutMaxturnIsNoted) {
    dir.write("HZWSLOTS.INI", "; all but one\nCREDITS = 1\nMAXWINS = 30\nANIMSPD = 50\n");
    auto host = make();
    for (const SettingKey& key : SETTING_KEYS) host->read_ini_value(dir.path() + "HZWSLOTS.INI", key.name, 4);
    EXPECT_EQ(system_log(), "2026-12-22 13:04:05 node 1  Door : HZWSLOTS.INI: no MAXTURN; nobody can play\n");
}

TEST_F(DoorHostTest, ASettingsFileThatIsNoSmallRegularFileIsNotRead) {
    const std::string settings = "MAXTURN = 25\n";
    auto padded = [&](std::size_t size) { return std::string(size - settings.size(), ';') + "\n" + settings; };
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* why;  // empty: read as usual
    };
    const std::vector<Case> cases = {
        {"64 KiB", [&](const std::string& path) { std::ofstream(path) << padded(64 * 1024 - 1); }, ""},
        {"70 KiB", [&](const std::string& path) { std::ofstream(path) << padded(70 * 1024); }, "is larger than 64 KiB"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "is a FIFO"},
        {"a link", [&](const std::string& path) {
             std::ofstream(path + ".real") << settings;
             ASSERT_EQ(symlink((path + ".real").c_str(), path.c_str()), 0);
         }, "is a symbolic link"},
        {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }, "is a directory"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string case_dir = dir.path() + "case" + std::to_string(i) + "/";
        std::filesystem::create_directory(case_dir);
        const std::string path = case_dir + "HZWSLOTS.INI";
        c.make(path);
        std::filesystem::remove(dir.path() + SYSTEM_LOG_NAME);
        auto host = make();
        EXPECT_EQ(host->read_ini_value(path, "MAXTURN", 4), *c.why ? "" : "25");
        EXPECT_EQ(system_log(), *c.why ? "2026-12-22 13:04:05 node 1  Door : cannot read the settings file " +
                                             path + " (" + c.why + "): MAXTURN is 0, nobody can play\n"
                                       : "");
    }
}

TEST_F(DoorHostTest, SettingsNotesShowNoControlByteAndNameABrokenHeader) {
    dir.write("HZWSLOTS.INI", "[Slots\nMAXTURN = 5\x1b[2J\nCREDITS\x07 = 1\nMAX\x9bWINS = 30\n");
    auto host = make();
    for (const SettingKey& key : SETTING_KEYS) host->read_ini_value(dir.path() + "HZWSLOTS.INI", key.name, 4);
    host->read_ini_value(dir.path() + "odd\x1b[2Jdir/HZWSLOTS.INI", "MAXTURN", 4);
    const std::string at = "2026-12-22 13:04:05 node 1  Door : ";
    // Bytes above 0x7F stay: the sysop's terminal shows UTF-8 paths with
    // them, and a raw 0x9B is no control to a UTF-8 terminal.
    EXPECT_EQ(system_log(), at + "HZWSLOTS.INI line 1: [Slots is a section header without its closing ]; ignored\n" +
                                at + "HZWSLOTS.INI line 2: MAXTURN = 5?[2J holds a control byte (0x1B, column 12) and "
                                     "is not a whole number; the game takes 5\n" +
                                at + "HZWSLOTS.INI line 3: CREDITS? = 1 holds a control byte (0x07, column 8) and is no "
                                     "setting of the game; ignored\n" +
                                at + "HZWSLOTS.INI line 4: MAX\x9bWINS = 30 is no setting of the game; ignored\n" +
                                at + "cannot read the settings file " + dir.path() +
                                "odd?[2Jdir/HZWSLOTS.INI (No such file or directory): MAXTURN is 0, nobody can play\n");
}

// A NUL or other control byte is named with its line, and the lines after
// it keep their numbers and their values; the line itself is read as it
// stands, its value's digits ending at the byte.
TEST_F(DoorHostTest, EachControlByteInTheSettingsIsNamedAndTheLinesAfterItKeepTheirNumbers) {
    dir.write("HZWSLOTS.INI", std::string("MAXTURN = 5\0junk\n"          // 1
                                          "MAXWINS = 7\n"                // 2
                                          "; a note\x07\r\n"             // 3
                                          "CREDITS = 2 ; two\x01\n"       // 4
                                          "MAX\0TURN = 9\n"              // 5
                                          "; old line ends\rANIMSPD = 4\n"  // 6
                                          "ANIMSPD = 3\x7f\n"             // 7
                                          "FROBS = 1\n"                  // 8
                                          "\f\n"                         // 9
                                          "\x1a",                        // a DOS end of file
                                          126));
    auto host = make();
    host->baud_rate = 9600;
    Game game(*host);
    const std::vector<std::string> words{"ZEPHYR"};
    start_up(game, words);
    for (const SettingKey& key : SETTING_KEYS) host->read_ini_value(dir.path() + "HZWSLOTS.INI", key.name, 4);

    const std::string at = "2026-12-22 13:04:05 node 1  Door : HZWSLOTS.INI ";
    EXPECT_EQ(system_log(),
              at + "line 1: MAXTURN = 5?junk holds a control byte (0x00, column 12) and is not a whole number; the "
                   "game takes 5\n" +
                  at + "line 3: ; a note? holds a control byte (0x07, column 9); ignored\n" +
                  at + "line 4: CREDITS = 2 ; two? holds a control byte (0x01, column 18); the game takes CREDITS = 2\n" +
                  at + "line 5: MAX?TURN = 9 holds a control byte (0x00, column 4) and is no setting of the game; "
                       "ignored\n" +
                  at + "line 6: ; old line ends?ANIMSPD = 4 holds a control byte (0x0D, column 16); ignored\n" +
                  at + "line 7: ANIMSPD = 3? holds a control byte (0x7F, column 12) and is not a whole number; the "
                       "game takes 3\n" +
                  at + "line 8: FROBS = 1 is no setting of the game; ignored\n" +
                  at + "line 9: ? holds a control byte (0x0C, column 1) and is no KEY = value line; ignored\n");
    EXPECT_EQ(game.settings.maxturn, 5);
    EXPECT_EQ(game.settings.maxwins, 7);
    EXPECT_EQ(game.settings.credits, 2);
    EXPECT_EQ(game.settings.animspd, 3);
}

// ---- Screen files ---------------------------------------------------------------------------------

TEST(ScreenFiles, LookupIgnoresCaseTakesAnsBeforeAscAndKeepsTheDirectoryOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // relative to dir, made empty
        std::string name;
        std::string expected;  // relative to dir, or empty
    };
    const std::vector<Case> cases = {
        {"exact name", {"first/SLOT_SCR.ANS"}, "SLOT_SCR", "first/SLOT_SCR.ANS"},
        {"lower-case file", {"first/slot_scr.ans"}, "SLOT_SCR", "first/slot_scr.ans"},
        {"lower-case name asked", {"second/TOPSCORE.ANS"}, "topscore", "second/TOPSCORE.ANS"},
        {".ANS before .ASC", {"first/TopScore.Asc", "first/TopScore.Ans"}, "topscore", "first/TopScore.Ans"},
        {".ASC when no .ANS", {"second/Slot_Prc.Asc"}, "SLOT_PRC", "second/Slot_Prc.Asc"},
        {"an earlier directory wins", {"first/SLOT_HLP.ASC", "second/SLOT_HLP.ANS"}, "SLOT_HLP",
         "first/SLOT_HLP.ASC"},
        {"a directory is no screen file", {"first/SLOT_HLP.ANS/", "second/SLOT_HLP.ANS"}, "SLOT_HLP",
         "second/SLOT_HLP.ANS"},
        {"other extensions do not count", {"first/SLOT_SCR.ANSI", "first/SLOT_SCR"}, "SLOT_SCR", ""},
        {"no path tricks", {"SLOT_SCR.ANS"}, "../SLOT_SCR", ""},
        {"missing", {}, "SLOT_SCR", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
        TempDir fresh;
        std::filesystem::create_directory(fresh.path() + "first");
        std::filesystem::create_directory(fresh.path() + "second");
        for (const std::string& file : c.files) {
            if (file.back() == '/') std::filesystem::create_directory(fresh.path() + file);
            else fresh.write(file, "x");
        }
        std::string found =
            find_screen_file({fresh.path() + "first", fresh.path() + "second/"}, c.name);
        EXPECT_EQ(found, c.expected.empty() ? "" : fresh.path() + c.expected);
    }
}

TEST(ScreenFiles, ReadingStopsAtCtrlZ) {
    TempDir dir;
    dir.write("art.ans", std::string("\x1b[1;33mART\x1a" "SAUCE00 title", 23));
    dir.write("plain.asc", "no end mark\r\n");
    EXPECT_EQ(read_screen_file(dir.path() + "art.ans"), "\x1b[1;33mART");
    EXPECT_EQ(read_screen_file(dir.path() + "plain.asc"), "no end mark\r\n");
    EXPECT_EQ(read_screen_file(dir.path() + "missing.ans"), "");
}

TEST_F(DoorHostTest, ScreenFilePauseCodeWaitsForEnter) {
    std::filesystem::create_directory(dir.path() + "screens");
    dir.write("screens/Slot_Prc.ans", "one\x01two\x1aSAUCE00");
    connection.send("x\r", 1'000);
    connection.end_at_last = false;
    auto host = make_unencoded();
    host->run_menu_function(5, "SLOT_PRC");
    host->delay_ms(1);
    EXPECT_EQ(now_ms, 1'001) << "waited for Enter";
    std::string erase;
    for (int i = 0; i < 13; ++i) erase += "\b \b";
    EXPECT_EQ(connection.written, "one\x1b[0;37m[\x1b[0;1;33mPress Enter\x1b[0;37m]" + erase + "two");
}

TEST_F(DoorHostTest, ScreenFilePauseDoesNotWaitForAGoneCaller) {
    std::filesystem::create_directory(dir.path() + "screens");
    dir.write("screens/SLOT_HLP.ANS", "one\x01two\x01three");
    auto host = make();
    host->run_menu_function(5, "SLOT_HLP");
    EXPECT_TRUE(host->caller_gone());
    EXPECT_EQ(now_ms, 0);
}

TEST_F(DoorHostTest, ShowScreenWithKeysWaitsForOneOfThem) {
    std::filesystem::create_directory(dir.path() + "screens");
    dir.write("screens/TOPSCORE.ANS", "Bank!");
    connection.send("aq", 1);  // after the screen: keys before it are the board's
    connection.end_at_last = false;
    auto host = make();
    EXPECT_EQ(host->show_screen_with_keys("topscore", "XxQq"), 'Q');
    EXPECT_EQ(host->show_screen_with_keys("nothing", "XxQq"), 0) << "no file, no wait";
    host->delay_ms(1);
    EXPECT_EQ(connection.written, "Bank!");
    EXPECT_FALSE(host->caller_gone());
}

TEST_F(DoorHostTest, AScreenFileThatIsNoSmallRegularFileIsPassedOverWithANote) {
    const std::string own = "own art";
    auto sized = [&](std::size_t size) { return own + std::string(size - own.size(), '.'); };
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* why;  // empty: the file is shown
        bool noted = true;
    };
    const std::vector<Case> cases = {
        {"256 KiB", [&](const std::string& path) { std::ofstream(path) << sized(256 * 1024); }, ""},
        {"300 KiB", [&](const std::string& path) { std::ofstream(path) << sized(300 * 1024); },
         "is larger than 256 KiB"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "is a FIFO"},
        {"a link to art elsewhere, followed", [&](const std::string& path) {
             std::ofstream(path + ".shared") << sized(100);
             ASSERT_EQ(symlink((path + ".shared").c_str(), path.c_str()), 0);
         }, ""},
        {"a link to a FIFO", [](const std::string& path) {
             ASSERT_EQ(mkfifo((path + ".fifo").c_str(), 0644), 0);
             ASSERT_EQ(symlink((path + ".fifo").c_str(), path.c_str()), 0);
         }, "is a FIFO"},
        {"a link to nothing is no file", [](const std::string& path) {
             ASSERT_EQ(symlink((path + ".gone").c_str(), path.c_str()), 0);
         }, "-", false},
    };
    connection.end_at_last = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string case_dir = dir.path() + "case" + std::to_string(i) + "/";
        std::filesystem::create_directories(case_dir + "screens");
        std::filesystem::create_directories(case_dir + "shipped");
        std::ofstream(case_dir + "shipped/SLOT_SCR.ANS") << "shipped";
        const std::string path = case_dir + "screens/SLOT_SCR.ANS";
        c.make(path);
        std::filesystem::remove(dir.path() + SYSTEM_LOG_NAME);
        connection.written.clear();
        DoorConfig o = options();
        o.screen_dirs = {case_dir + "screens", case_dir + "shipped"};
        auto host = make(o);
        host->run_menu_function(5, "SLOT_SCR");
        host->delay_ms(1);
        if (!*c.why) {
            EXPECT_TRUE(connection.written.starts_with(own)) << connection.written.substr(0, 20);
            EXPECT_EQ(system_log(), "");
        } else {
            EXPECT_EQ(connection.written, "shipped");
            EXPECT_EQ(system_log(), c.noted ? "2026-12-22 13:04:05 node 1  Door : cannot show the screen file " + path +
                                                  " (" + c.why + "); " + case_dir + "shipped/SLOT_SCR.ANS is shown instead\n"
                                            : "");
        }
    }
}

TEST_F(DoorHostTest, AScreenFileIsReadOncePerGame) {
    std::filesystem::create_directory(dir.path() + "screens");
    dir.write("screens/SLOT_SCR.ANS", "first");
    dir.write("screens/SLOT_HLP.ANS", std::string(300 * 1024, 'x'));
    connection.end_at_last = false;
    auto host = make();
    host->run_menu_function(5, "SLOT_SCR");
    host->run_menu_function(5, "slot_hlp");
    dir.write("screens/SLOT_SCR.ANS", "second");
    host->run_menu_function(5, "SLOT_SCR");
    host->run_menu_function(5, "SLOT_HLP");
    host->delay_ms(1);
    EXPECT_EQ(connection.written, "firstfirst") << "the redraw shows the file as the game began with it";
    EXPECT_EQ(system_log(), "2026-12-22 13:04:05 node 1  Door : cannot show the screen file " + dir.path() +
                                "screens/SLOT_HLP.ANS (is larger than 256 KiB); no other is shown\n")
        << "noted once";
}

}  // namespace
}  // namespace zm::test
