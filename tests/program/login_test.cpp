// Players without a board, on the real executable: a telnet service on a
// loopback TCP connection (the caller's address 127.0.0.1), and the shared
// ssh account's --login under a pseudo-terminal with the client's address
// in $SSH_CONNECTION. An account made at the first login and played with
// its day's minutes, those minutes kept for the same day and renewed the
// next, three wrong passwords, a locked address and the sysop lifting it,
// one game at a time for an account, and the same answer for an unknown
// name as for a wrong password.
//
// Failed tries wait 1, 2, 4 ... seconds, so the slow cases are tests of
// their own, which ctest runs side by side.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "service_door.h"
#include "telnet_peer.h"

#include "play/door_host.h"
#include "service/login.h"
#include "service/password.h"
#include "store/accounts.h"
#include "support/door_process.h"
#include "support/door_run.h"
#include "support/pty_door.h"
#include "support/sqlite_query.h"

namespace zm::test {
namespace {

constexpr std::string_view NAME_PROMPT = "Name     : ";
constexpr std::string_view PASSWORD_PROMPT = "Password : ";
constexpr std::string_view NO_MATCH = "That name and password match no account.";
constexpr std::string_view TRY_AGAIN = ", Enter: try again ";
constexpr std::string_view LOST = "Sorry You Lost";
constexpr std::string_view PULL_PROMPT = "PULL HANDLE";
constexpr std::string_view GAME_OVER = "To Continue.";

// The client's address as sshd gives it to the account's shell.
constexpr const char* SSH_CLIENT = "SSH_CONNECTION=192.0.2.7 50022 198.51.100.1 22";

// Waits (a failed try takes its delay first) for a moment from from on
// that shows text, or with prompted, text as a prompt that waits for what
// the caller types; returns that moment (CallerScreen::mark), or npos.
template <typename Caller>
std::size_t after(Caller& caller, std::string_view text, std::size_t from, int timeout_ms = WAIT_GUARD_MS,
                  bool prompted = false) {
    const std::optional<std::size_t> at = caller.wait_until(
        [&](const ScreenMoment& m) { return prompted ? m.waits_after(text) : m.shows(text); }, from, timeout_ms);
    return at.value_or(std::string::npos);
}
template <typename Caller>
std::size_t prompt_after(Caller& caller, std::string_view prompt, std::size_t from, int timeout_ms = WAIT_GUARD_MS) {
    return after(caller, prompt, from, timeout_ms, true);
}

// Name and password typed at the prompts drawn after from, each line sent
// at once as a paste or a client in line mode sends it; the moment of the
// password's prompt, after which its answer comes, or npos.
template <typename Caller>
std::size_t type_login(Caller& caller, std::size_t from, const std::string& name, const std::string& password) {
    const std::size_t name_at = prompt_after(caller, NAME_PROMPT, from);
    if (name_at == std::string::npos) return name_at;
    caller.send(name + "\r");
    const std::size_t password_at = prompt_after(caller, PASSWORD_PROMPT, name_at + 1);
    if (password_at == std::string::npos) return password_at;
    caller.send(password + "\r");
    return password_at;
}

// A new account: the name and password at the screen, N at the offer, the
// password again. Returns the moment of the welcome, or npos.
template <typename Caller>
std::size_t make_account(Caller& caller, const std::string& name, const std::string& password) {
    std::size_t at = type_login(caller, 0, name, password);
    if (at == std::string::npos || (at = prompt_after(caller, TRY_AGAIN, at)) == std::string::npos)
        return std::string::npos;
    caller.send("n");
    if ((at = prompt_after(caller, "Password again : ", at)) == std::string::npos) return at;
    caller.send(password + "\r");
    return after(caller, "Account made. Welcome, " + name + "!", at);
}

// Q and Enter at the game's end, the game waiting for a key after from.
template <typename Caller>
::testing::AssertionResult quit(Caller& caller, std::size_t from) {
    caller.send("q");
    if (after(caller, GAME_OVER, from) == std::string::npos) return ::testing::AssertionFailure() << "no game end";
    caller.send("\r");
    return ::testing::AssertionSuccess();
}

// The moment the game screen is drawn from from on, or npos.
template <typename Caller>
std::size_t game_screen_after(Caller& caller, std::size_t from, int timeout_ms = WAIT_GUARD_MS) {
    return caller.wait_until(game_screen_drawn, from, timeout_ms).value_or(std::string::npos);
}

// The game screen drawn after from, then Q.
template <typename Caller>
::testing::AssertionResult play_nothing(Caller& caller, std::size_t from) {
    const std::size_t at = game_screen_after(caller, from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no game screen";
    return quit(caller, at);
}

// One losing pull, then Q.
template <typename Caller>
::testing::AssertionResult lose_one_pull_and_quit(Caller& caller, std::size_t from) {
    std::size_t at = game_screen_after(caller, from);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "no game screen";
    caller.send("p");
    if ((at = after(caller, LOST, at)) == std::string::npos ||
        (at = after(caller, PULL_PROMPT, at + 1)) == std::string::npos)
        return ::testing::AssertionFailure() << "no lost pull";
    return quit(caller, at);
}

// Reads until the door closes the connection; false if it is still open
// at the guard.
bool read_to_end(TelnetPeer& caller) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
    while (std::chrono::steady_clock::now() < deadline)
        if (!caller.read_some(100)) return true;
    return false;
}

// The door as a telnet service on a new loopback connection, its clock at
// second; the caller's end as a telnet client of an ANSI terminal.
struct TelnetLogin {
    TelnetLogin(const TempDir& dir, std::time_t second, std::vector<std::string> more = {},
                std::vector<std::string> environment = {})
        : door(args(dir, std::move(more)), line.door, false, second, with_utc(std::move(environment))) {
        line.close_door_end();
    }
    static std::vector<std::string> with_utc(std::vector<std::string> environment) {
        environment.push_back("TZ=UTC");
        return environment;
    }
    static std::vector<std::string> args(const TempDir& dir, std::vector<std::string> more) {
        std::vector<std::string> all{"--system-dir", dir.path(), "--idle-timeout", "60"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    Loopback line;
    ServiceDoor door;
    TelnetPeer caller{line.caller, "ANSI"};
};

// The ssh account's shell: --login on a terminal, sshd's client address set.
PtyDoor ssh_login(const TempDir& dir, std::time_t second, std::vector<std::string> more = {},
                  std::string client = SSH_CLIENT) {
    std::vector<std::string> args{"--login", "--system-dir", dir.path(), "--idle-timeout", "60"};
    args.insert(args.end(), more.begin(), more.end());
    return PtyDoor(args, {.environment = {std::move(client), "TZ=UTC"}, .frozen_second = second});
}

std::optional<Account> account(const TempDir& dir, const std::string& name) {
    return AccountStore(dir.path() + USER_STORE_NAME).find(name);
}

// An account made as the login makes one, before the door runs.
void add_account(const TempDir& dir, const std::string& name, const std::string& password) {
    const std::optional<std::string> hash = hash_password(password);
    ASSERT_TRUE(hash);
    ASSERT_EQ(AccountStore(dir.path() + USER_STORE_NAME).create(name, *hash, std::time(nullptr)),
              AccountStore::Change::done);
}

bool logged(const TempDir& dir, const std::string& line) {
    return dir.read(SYSTEM_LOG_NAME).find("  " + line + "\n") != std::string::npos;
}

// ---- A new player's day --------------------------------------------------------

TEST(LoginTelnet, ANewPlayerMakesHisAccountAndPlaysWithHisDailyMinutes) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::optional<std::time_t> loss = losing_second(std::time(nullptr));
    ASSERT_TRUE(loss);
    TelnetLogin login(dir, *loss);
    ASSERT_TRUE(login.door.started());
    const std::size_t welcome = make_account(login.caller, "Ann Player", "correct horse battery staple");
    ASSERT_NE(welcome, std::string::npos) << login.caller.picture();
    // Not in the bytes at all, let alone on the screen.
    EXPECT_EQ(login.caller.data().find("correct horse battery staple"), std::string::npos) << "the password is never echoed";
    ASSERT_TRUE(lose_one_pull_and_quit(login.caller, welcome)) << login.caller.picture();
    EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();

    const std::string play_log = dir.read("HZWSLOTS.LOG");
    EXPECT_TRUE(std::regex_match(play_log, std::regex(play_log_date(*loss) + " 001 \\S+ Ann Player\r\n"))) << play_log;
    const std::optional<Account> made = account(dir, "ann player");
    ASSERT_TRUE(made) << "names compare without regard to case";
    EXPECT_EQ(made->name, "Ann Player");
    EXPECT_LT(made->minutes_left, DEFAULT_DAILY_MINUTES) << "the lost stake came off his day";
    EXPECT_GT(made->minutes_left, 0);
    EXPECT_TRUE(made->password_hash.starts_with("$argon2id$")) << made->password_hash;
    EXPECT_TRUE(logged(dir, "Door : account Ann Player made from 127.0.0.1")) << dir.read(SYSTEM_LOG_NAME);
    const std::string system_log = dir.read(SYSTEM_LOG_NAME);
    EXPECT_EQ(system_log.find("correct horse battery staple"), std::string::npos) << "no password in the log";
    EXPECT_EQ(system_log.find("$argon2id$"), std::string::npos) << "no hash in the log";
}

// The minutes of a day are given once: a login later that day finds what
// the last game left, the first login of the next day a full allowance,
// and a day used up gives no game.
TEST(LoginSsh, TheDaysMinutesAreKeptThatDayAndRenewedTheNext) {
    TempDir dir;
    prepare_system_dir(dir);
    add_account(dir, "Bo", "bo's password");
    const AccountStore store(dir.path() + USER_STORE_NAME);
    const std::time_t today = std::time(nullptr);
    struct Day {
        const char* what;
        std::time_t second;
        std::int64_t left_before;  // stored before the login
        std::int64_t least_after;  // what the game ends with, at least (a minute may pass)
        std::int64_t most_after;
    } days[] = {
        {"the first login of a day", today, 0, 19, 20},
        {"the same day: not renewed", today, 7, 6, 7},
        {"the next day: renewed", today + 24 * 60 * 60, 7, 19, 20},
    };
    for (const Day& day : days) {
        SCOPED_TRACE(day.what);
        if (day.left_before > 0) {
            ASSERT_EQ(store.set_minutes_left("Bo", day.left_before), AccountStore::Change::done);
        }
        PtyDoor door = ssh_login(dir, day.second, {"--daily-minutes", "20"});
        ASSERT_TRUE(door.started());
        const std::size_t at = type_login(door, 0, "bo", "bo's password");
        ASSERT_NE(at, std::string::npos) << door.picture();
        ASSERT_TRUE(play_nothing(door, at)) << door.picture();
        EXPECT_EQ(door.wait_exit(), 0);
        const std::optional<Account> bo = account(dir, "Bo");
        ASSERT_TRUE(bo);
        EXPECT_GE(bo->minutes_left, day.least_after);
        EXPECT_LE(bo->minutes_left, day.most_after);
    }
    EXPECT_TRUE(logged(dir, "Door : Bo logged in from 192.0.2.7")) << dir.read(SYSTEM_LOG_NAME);

    // A day used up: no game until the next. Used up is what the game's own
    // time check would end at once (no more than twice the stake), told in
    // words for a caller without a board and with no game logged.
    dir.write("HZWSLOTS.INI", "[HZWSLOTS]\r\nCREDITS=2\r\nMAXTURN=50\r\n");
    const std::size_t games_logged = dir.read(SYSTEM_LOG_NAME).size();
    for (const std::int64_t left : {0, 3, 4}) {
        SCOPED_TRACE(left);
        ASSERT_EQ(store.set_minutes_left("Bo", left), AccountStore::Change::done);
        PtyDoor door = ssh_login(dir, days[2].second, {"--daily-minutes", "20"});
        ASSERT_TRUE(door.started());
        ASSERT_NE(type_login(door, 0, "Bo", "bo's password"), std::string::npos) << door.picture();
        EXPECT_TRUE(door.wait_for("Your minutes for today are used up: come back tomorrow.")) << door.picture();
        EXPECT_EQ(door.wait_exit(), 0);
        EXPECT_FALSE(door.screen().find(game_screen_drawn)) << "no game";
        EXPECT_FALSE(door.screen().showed("Sorry your short on time"));
    }
    EXPECT_EQ(dir.read(SYSTEM_LOG_NAME).find("Broke even", games_logged), std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
    // One minute more than twice the stake plays.
    ASSERT_EQ(store.set_minutes_left("Bo", 5), AccountStore::Change::done);
    PtyDoor door = ssh_login(dir, days[2].second, {"--daily-minutes", "20"});
    ASSERT_TRUE(door.started());
    const std::size_t at = type_login(door, 0, "Bo", "bo's password");
    ASSERT_NE(at, std::string::npos) << door.picture();
    ASSERT_TRUE(play_nothing(door, at)) << door.picture();
    EXPECT_EQ(door.wait_exit(), 0);
}

// Under a board the day is the board's: a caller short on time reads the
// game's own words, and the game is logged as any other.
TEST(LoginBoard, ACallerShortOnTimeUnderABoardReadsTheGamesOwnWords) {
    TempDir dir;
    prepare_system_dir(dir);
    dir.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n1\r\nAnn\r\nAnn\r\n10\r\n2\r\n1\r\n1\r\n");
    PtyDoor door({"--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path()}, {});
    ASSERT_TRUE(door.started());
    EXPECT_TRUE(door.wait_for("Sorry your short on time, returning to the BBS")) << door.picture();
    EXPECT_TRUE(door.wait_for(GAME_OVER)) << door.picture();
    door.send("\r");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_FALSE(door.screen().showed("Your minutes for today are used up"));
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find("HZW SLOT : User Broke even"), std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
}

// ---- The defences --------------------------------------------------------------

// A password typed at the login stays in buffers nobody wipes, so the door
// that asks for one leaves no core dump, whatever limit it was started with.
TEST(LoginSsh, TheLoginLeavesNoCoreDump) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    if (before.rlim_max == 0) GTEST_SKIP() << "core dumps are off for this test already";
    rlimit allowed = before;
    allowed.rlim_cur = before.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
    TempDir dir;
    prepare_system_dir(dir);
    PtyDoor door = ssh_login(dir, std::time(nullptr));
    setrlimit(RLIMIT_CORE, &before);
    ASSERT_TRUE(door.started());
    ASSERT_NE(prompt_after(door, NAME_PROMPT, 0), std::string::npos) << door.picture();
    std::ifstream limits("/proc/" + std::to_string(door.pid()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && !line.starts_with("Max core file size")) {
    }
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^Max core file size +0 +0 )"))) << line;
}

// Three wrong passwords end the connection; the first answer reads as the
// answer to a name nobody has.
TEST(LoginTelnet, ThreeWrongPasswordsEndTheConnectionInTheWordsOfAnUnknownName) {
    TempDir dir;
    prepare_system_dir(dir);
    add_account(dir, "Cy", "cy's password");
    TempDir empty;
    prepare_system_dir(empty);
    TelnetLogin wrong(dir, std::time(nullptr));
    TelnetLogin unknown(empty, std::time(nullptr));
    ASSERT_TRUE(wrong.door.started() && unknown.door.started());

    const std::size_t unknown_at = type_login(unknown.caller, 0, "Cy", "cy's password");
    std::size_t at = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        at = type_login(wrong.caller, at, "Cy", "not cy's password");
        ASSERT_NE(at, std::string::npos) << wrong.caller.picture();
        if (attempt == 3) break;
        const std::size_t offered = prompt_after(wrong.caller, TRY_AGAIN, at);
        ASSERT_NE(offered, std::string::npos) << wrong.caller.picture();
        if (attempt == 1) {
            // What the caller reads at the offer of a new account, as he reads it.
            const std::size_t unknown_offered = prompt_after(unknown.caller, TRY_AGAIN, unknown_at);
            ASSERT_NE(unknown_offered, std::string::npos) << unknown.caller.picture();
            const ScreenMoment& told = wrong.caller.screen().moment(offered);
            EXPECT_EQ(told.picture(), unknown.caller.screen().moment(unknown_offered).picture());
            EXPECT_TRUE(told.shows(NO_MATCH)) << told.picture();
        }
        at = offered + 1;
        wrong.caller.send("\r");
    }
    EXPECT_TRUE(read_to_end(wrong.caller)) << "the door closed the connection";
    EXPECT_TRUE(wrong.caller.screen().showed("Too many failed tries: goodbye.", at)) << wrong.caller.picture();
    EXPECT_FALSE(wrong.caller.screen().find([](const ScreenMoment& m) { return m.waits_after(TRY_AGAIN); }, at))
        << "no offer after the third";
    EXPECT_EQ(wrong.door.wait_exit(), 0) << wrong.door.errors();
    EXPECT_TRUE(logged(dir, "Door : a login from 127.0.0.1 ended after 3 failed tries")) << dir.read(SYSTEM_LOG_NAME);
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "") << "no game";
}

// Ten failures from one address within the window lock it: the tenth is
// one line in SYSTEM.LOG, and the next connection is told at once. The
// tenth's delay, the longest, and its answer after it are the login's own
// tests (tests/door/service/login_test.cpp, on a virtual clock): here the
// caller hangs up during it.
TEST(LoginTelnet, TenFailuresFromAnAddressLockItAndTheNextConnectionIsToldAtOnce) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::time_t now = std::time(nullptr);
    const std::string locked = "Door : logins from 127.0.0.1 locked for 15 minutes after 10 failed in 10 minutes";
    {
        // Nine failures from this address already, under other names.
        const AccountStore store(dir.path() + USER_STORE_NAME);
        for (int i = 1; i <= LOGIN_FAILURES_TO_LOCK - 1; ++i)
            ASSERT_EQ(store.count_failure(LoginKey::address, "127.0.0.1", now - 60), i);
    }
    {
        TelnetLogin login(dir, now);
        ASSERT_TRUE(login.door.started());
        const std::size_t at = type_login(login.caller, 0, "Dee", "any password");
        ASSERT_NE(at, std::string::npos) << login.caller.picture();
        // The lock is written before the delay begins.
        EXPECT_TRUE(eventually([&] { return logged(dir, locked); })) << dir.read(SYSTEM_LOG_NAME);
        shutdown(login.line.caller, SHUT_RDWR);
        EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
    }

    TelnetLogin next(dir, now + 1);
    ASSERT_TRUE(next.door.started());
    EXPECT_TRUE(next.caller.wait_for("Too many failed logins from your address: try again later."))
        << next.caller.picture();
    EXPECT_TRUE(read_to_end(next.caller));
    EXPECT_FALSE(next.caller.screen().showed(NAME_PROMPT)) << "no name asked for";
    EXPECT_EQ(next.door.wait_exit(), 0);
}

// New players behind one address: each account made takes back what its
// first try counted, so the address keeps no failures for it; its own
// limit, five an hour, refuses the next in plain words.
TEST(LoginTelnet, NewPlayersBehindOneAddressAreNoFailedLoginsAndHaveTheirOwnLimit) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::string users = dir.path() + USER_STORE_NAME;
    for (const char* name : {"Gil", "Hal"}) {
        SCOPED_TRACE(name);
        TelnetLogin login(dir, std::time(nullptr));
        ASSERT_TRUE(login.door.started());
        const std::size_t welcome = make_account(login.caller, name, "a long enough password");
        ASSERT_NE(welcome, std::string::npos) << login.caller.picture();
        ASSERT_TRUE(play_nothing(login.caller, welcome)) << login.caller.picture();
        EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
        EXPECT_EQ(query_text(users, "SELECT count(*) FROM login_failures"), "0");
    }
    const AccountStore store(users);
    for (int i = 2; i < SIGN_UPS_PER_ADDRESS; ++i) ASSERT_EQ(store.take_sign_up("127.0.0.1", std::time(nullptr)), true);

    TelnetLogin over(dir, std::time(nullptr));
    ASSERT_TRUE(over.door.started());
    std::size_t at = type_login(over.caller, 0, "Ivy", "a long enough password");
    ASSERT_NE(at = prompt_after(over.caller, TRY_AGAIN, at), std::string::npos) << over.caller.picture();
    over.caller.send("n");
    EXPECT_NE(after(over.caller, "5 accounts were made from your address in the last hour: try again later.", at),
              std::string::npos)
        << over.caller.picture();
    shutdown(over.line.caller, SHUT_RDWR);
    EXPECT_EQ(over.door.wait_exit(), 0);
    EXPECT_FALSE(account(dir, "Ivy"));
    EXPECT_TRUE(logged(dir, "Door : a new account refused from 127.0.0.1: 5 made from there in the last hour"))
        << dir.read(SYSTEM_LOG_NAME);
}

// Where the sysop makes the accounts, the screen invites no new one and
// an unknown name is answered as a wrong password, with no offer.
TEST(LoginSsh, WithoutSignUpNoAccountIsOffered) {
    TempDir dir;
    prepare_system_dir(dir);
    PtyDoor door = ssh_login(dir, std::time(nullptr), {"--no-sign-up"});
    ASSERT_TRUE(door.started());
    const std::size_t at = type_login(door, 0, "Jo", "any password");
    ASSERT_NE(at, std::string::npos) << door.picture();
    const std::size_t again = prompt_after(door, NAME_PROMPT, at);
    ASSERT_NE(again, std::string::npos) << door.picture();
    EXPECT_TRUE(door.screen().showed(NO_MATCH, at)) << door.picture();
    EXPECT_FALSE(door.screen().showed(TRY_AGAIN)) << "no account offered";
    EXPECT_TRUE(door.screen().moment(again).shows("Log in to play.")) << door.picture();
    EXPECT_FALSE(door.screen().showed("makes you a new account"));
    door.hang_up();
    door.wait_exit();
    EXPECT_FALSE(account(dir, "Jo"));
}

// A login that never comes to a known caller ends when its time is up:
// the caller is told, the sysop's log says so, and no game follows.
TEST(LoginTelnet, ALoginThatStallsEndsWhenItsTimeIsUp) {
    TempDir dir;
    prepare_system_dir(dir);
    TelnetLogin login(dir, std::time(nullptr), {"--login-timeout", "1"});
    ASSERT_TRUE(login.door.started());
    ASSERT_NE(prompt_after(login.caller, NAME_PROMPT, 0), std::string::npos) << login.caller.picture();
    login.caller.send("Ki");
    EXPECT_TRUE(login.caller.wait_for("The time for the login is up: goodbye.")) << login.caller.picture();
    EXPECT_TRUE(read_to_end(login.caller));
    EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
    EXPECT_TRUE(logged(dir, "Door : a login from 127.0.0.1 ended: its time limit (1 s) was up")) << dir.read(SYSTEM_LOG_NAME);
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "") << "no game";
}

// The door's own delay after a failed try is the caller's time for neither
// of the login's limits: after a 30 s delay, 41 s more without a key find
// him still within his 60 s idle limit, counted from the delay's end, so
// what ends his login is its time limit of 40 s, the delay not counted.
// Were the delay counted as idle time, the 60 s would be up first. The
// door's clock is moved on by hand.
TEST(LoginTelnet, TheDoorsDelayIsNotTheCallersIdleTime) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::time_t now = std::time(nullptr);
    {
        // Failures from this address already: the next waits the longest.
        const AccountStore store(dir.path() + USER_STORE_NAME);
        for (int i = 1; login_delay_seconds(i) < MOST_LOGIN_DELAY; ++i)
            ASSERT_EQ(store.count_failure(LoginKey::address, "127.0.0.1", now - 60), i);
        // A cheap hash: the wrong password's check is over at once.
        const std::optional<std::string> hash = hash_password("lee's password", {1, 8192});
        ASSERT_TRUE(hash);
        ASSERT_EQ(store.create("Lee", *hash, now), AccountStore::Change::done);
    }
    const std::string counted = query_text(dir.path() + USER_STORE_NAME, "SELECT count(*) FROM login_failures");
    ClockJumps clock;
    TelnetLogin login(dir, now, {"--login-timeout", "40"}, {clock.setting()});
    ASSERT_TRUE(login.door.started());
    const std::size_t at = type_login(login.caller, 0, "Lee", "not lee's password");
    ASSERT_NE(at, std::string::npos) << login.caller.picture();
    // The try counted (by name and by address), its delay begins; through
    // it half a second at a time, to the offer after it.
    ASSERT_TRUE(eventually([&] {
        return query_text(dir.path() + USER_STORE_NAME, "SELECT count(*) FROM login_failures") !=
               counted;
    }));
    std::size_t offered = std::string::npos;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
    while (offered == std::string::npos && std::chrono::steady_clock::now() < guard) {
        clock.jump(std::chrono::milliseconds(500));
        offered = prompt_after(login.caller, TRY_AGAIN, at, 100);
    }
    ASSERT_NE(offered, std::string::npos) << login.caller.picture();
    // Past the login's time, short of the idle limit counted from the
    // delay's end (with room for the half seconds moved on since it).
    clock.jump(std::chrono::seconds(41));
    EXPECT_NE(after(login.caller, "The time for the login is up: goodbye.", offered), std::string::npos)
        << login.caller.picture();
    EXPECT_TRUE(read_to_end(login.caller));
    EXPECT_TRUE(login.caller.screen().showed("Press Space: the game ends in 30 sec", offered))
        << "warned 30 s into the idle limit";
    EXPECT_FALSE(login.caller.screen().showed("No key for 60 seconds")) << login.caller.picture();
    EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
    EXPECT_TRUE(logged(dir, "Door : a login from 127.0.0.1 ended: its time limit (40 s) was up"))
        << dir.read(SYSTEM_LOG_NAME);
}

// The sysop sees the address a real failed login locked, lifts it, and the
// next connection is asked for a name again.
TEST(LoginTelnet, TheSysopSeesAndLiftsAnAddressLockAFailedLoginMade) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::time_t now = std::time(nullptr);
    {
        const AccountStore store(dir.path() + USER_STORE_NAME);
        for (int i = 1; i <= LOGIN_FAILURES_TO_LOCK - 1; ++i)
            ASSERT_EQ(store.count_failure(LoginKey::address, "127.0.0.1", now - 60), i);
    }
    {
        TelnetLogin login(dir, now);
        ASSERT_TRUE(login.door.started());
        ASSERT_NE(type_login(login.caller, 0, "Dee", "any password"), std::string::npos) << login.caller.picture();
        const std::string locked = "Door : logins from 127.0.0.1 locked for 15 minutes after 10 failed in 10 minutes";
        EXPECT_TRUE(eventually([&] { return logged(dir, locked); })) << dir.read(SYSTEM_LOG_NAME);
        shutdown(login.line.caller, SHUT_RDWR);
        EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
    }
    const auto sysop = [&](std::vector<std::string> command) {
        command.insert(command.begin(), {"--system-dir", dir.path()});
        DoorProcess door(command, {.frozen_second = now + 1, .environment = {"TZ=UTC"}});
        door.close_input();
        const std::optional<int> status = door.wait_exit();
        return std::make_pair(status.value_or(-1), door.output());
    };
    std::tm end{};
    const std::time_t until = now + LOGIN_LOCK_SECONDS;
    gmtime_r(&until, &end);
    char until_text[32];
    ASSERT_NE(std::strftime(until_text, sizeof until_text, "%Y-%m-%d %H:%M", &end), 0u);
    const auto [listed, list] = sysop({"--list-accounts"});
    EXPECT_EQ(listed, 0);
    EXPECT_NE(list.find("address 127.0.0.1  " + std::string(until_text) + "\n"), std::string::npos) << list;
    const auto [unlocked, said] = sysop({"--unlock-address", "127.0.0.1"});
    EXPECT_EQ(unlocked, 0);
    EXPECT_EQ(said, "logins from 127.0.0.1 unlocked: the lock after failed logins (until " + std::string(until_text) +
                        ") lifted\n");

    TelnetLogin next(dir, now + 2);
    ASSERT_TRUE(next.door.started());
    EXPECT_NE(prompt_after(next.caller, NAME_PROMPT, 0), std::string::npos) << next.caller.picture();
    shutdown(next.line.caller, SHUT_RDWR);
    EXPECT_EQ(next.door.wait_exit(), 0);
}

// ---- One game at a time --------------------------------------------------------

// Two connections log in to one account at once: the telnet one plays, the
// ssh one is told where and let go.
TEST(LoginBoth, TwoLoginsToOneAccountAtOncePlayOneGame) {
    TempDir dir;
    prepare_system_dir(dir);
    add_account(dir, "Eve", "eve's password");
    TelnetLogin first(dir, std::time(nullptr), {"--nodes", "4"});
    ASSERT_TRUE(first.door.started());
    const std::size_t playing = type_login(first.caller, 0, "Eve", "eve's password");
    ASSERT_NE(playing, std::string::npos);
    const std::size_t drawn = game_screen_after(first.caller, playing);
    ASSERT_NE(drawn, std::string::npos) << first.caller.picture();

    PtyDoor second = ssh_login(dir, std::time(nullptr), {"--nodes", "4"});
    ASSERT_TRUE(second.started());
    ASSERT_NE(type_login(second, 0, "EVE", "eve's password"), std::string::npos) << second.picture();
    EXPECT_TRUE(second.wait_for("You are already playing on node 1: one game at a time.")) << second.picture();
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_FALSE(second.screen().find(game_screen_drawn)) << "no second game";

    ASSERT_TRUE(quit(first.caller, drawn));
    EXPECT_EQ(first.door.wait_exit(), 0) << first.door.errors();
    EXPECT_TRUE(logged(dir, "Door : Eve is already playing on node 1: no second game")) << dir.read(SYSTEM_LOG_NAME);
}

// The address the counts and locks go by, from what sshd says: an IPv6
// client by its /64 (one subscriber has all of it), and text that is no
// address as "local", so the variable cannot write into the log.
TEST(LoginSsh, TheClientsAddressIsCountedByWhatSshdSays) {
    const struct {
        const char* client;
        const char* logged;
    } cases[] = {
        {"SSH_CONNECTION=2001:db8:1:2:aa:bb:cc:dd 50022 2001:db8::1 22", "from 2001:db8:1:2::/64"},
        {"SSH_CONNECTION=not-an-address; locked 50022 198.51.100.1 22", "from local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        TempDir dir;
        prepare_system_dir(dir);
        add_account(dir, "Bo", "bo's password");
        PtyDoor door = ssh_login(dir, std::time(nullptr), {}, c.client);
        ASSERT_TRUE(door.started());
        const std::size_t at = type_login(door, 0, "bo", "bo's password");
        ASSERT_NE(at, std::string::npos) << door.picture();
        ASSERT_TRUE(play_nothing(door, at)) << door.picture();
        EXPECT_EQ(door.wait_exit(), 0);
        EXPECT_TRUE(logged(dir, std::string("Door : Bo logged in ") + c.logged)) << dir.read(SYSTEM_LOG_NAME);
    }
}

}  // namespace
}  // namespace zm::test

namespace zm::test {
namespace {

// count callers, each with his connection at the Name prompt.
void stall_at_name_prompt(const TempDir& dir, std::time_t now, const std::vector<std::string>& args, int count,
                          std::vector<std::unique_ptr<TelnetLogin>>& stalled) {
    for (int i = 0; i < count; ++i) {
        stalled.push_back(std::make_unique<TelnetLogin>(dir, now, args));
        ASSERT_NE(prompt_after(stalled.back()->caller, NAME_PROMPT, 0), std::string::npos)
            << stalled.back()->caller.picture();
    }
}

// Callers who sit at the Name prompt hold login slots, not nodes: one more
// than --max-logins lets in is told the door is busy, and with the default
// cap a pool of two with two of them still gives the next caller a node
// once he logs in, his login's lines stamped with the pool until then.
TEST(LoginPool, CallersStalledAtTheLoginHoldNoNode) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::time_t now = std::time(nullptr);
    const std::vector<std::string> pool{"--nodes", "2"};
    std::vector<std::unique_ptr<TelnetLogin>> stalled;
    ASSERT_NO_FATAL_FAILURE(stall_at_name_prompt(dir, now, pool, 2, stalled));

    // --check sees the slots held, as the next caller finds them.
    const Ran check = run_door({"--check", "--login", "--nodes", "2", "--max-logins", "2", "--system-dir", dir.path()});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(check.output.ends_with("The door would not play now: all 2 logins are in progress.\n")) << check.output;

    TelnetLogin busy(dir, now, {"--nodes", "2", "--max-logins", "2"});
    ASSERT_TRUE(read_to_end(busy.caller));
    EXPECT_NE(busy.caller.data().find("The door is busy now; please call again later.\r\n"), std::string::npos)
        << busy.caller.data();
    EXPECT_EQ(busy.door.wait_exit(), 0) << busy.door.errors();
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find(" pool 1-2  Door : all 2 logins are in progress: a caller is let go\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);

    TelnetLogin player(dir, now, pool);
    const std::size_t welcome = make_account(player.caller, "Ann Player", "correct horse battery staple");
    ASSERT_NE(welcome, std::string::npos) << player.caller.picture();
    ASSERT_NE(game_screen_after(player.caller, welcome), std::string::npos) << player.caller.picture();
    EXPECT_TRUE(lock_held(dir.path() + "nodes/1.lock")) << "the player's node";
    EXPECT_FALSE(lock_held(dir.path() + "nodes/2.lock")) << "none for the callers at the prompt";
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find(" pool 1-2  Door : account Ann Player made from 127.0.0.1\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
    ASSERT_TRUE(quit(player.caller, welcome)) << player.caller.picture();
    EXPECT_EQ(player.door.wait_exit(), 0) << player.door.errors();
}

// Callers who stall at the login fill the logins the pool lets in, and are
// let go when the login's time is up: their slots free, the next real
// caller logs in and gets a node.
TEST(LoginPool, StalledLoginsEndAtTheirTimeAndFreeTheirSlotsForARealCaller) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::time_t now = std::time(nullptr);
    const std::vector<std::string> pool{"--nodes", "2", "--max-logins", "2"};
    std::vector<std::string> stalling = pool;
    stalling.insert(stalling.end(), {"--login-timeout", "1"});
    std::vector<std::unique_ptr<TelnetLogin>> stalled;
    ASSERT_NO_FATAL_FAILURE(stall_at_name_prompt(dir, now, stalling, 2, stalled));
    for (auto& login : stalled) login->caller.send("K");
    for (auto& login : stalled) {
        EXPECT_TRUE(login->caller.wait_for("The time for the login is up: goodbye.")) << login->caller.picture();
        EXPECT_TRUE(read_to_end(login->caller));
        EXPECT_EQ(login->door.wait_exit(), 0) << login->door.errors();
    }

    TelnetLogin player(dir, now, pool);
    const std::size_t welcome = make_account(player.caller, "Ann Player", "correct horse battery staple");
    ASSERT_NE(welcome, std::string::npos) << player.caller.picture();
    ASSERT_NE(game_screen_after(player.caller, welcome), std::string::npos) << player.caller.picture();
    EXPECT_TRUE(lock_held(dir.path() + "nodes/1.lock")) << "the player's node";
    ASSERT_TRUE(quit(player.caller, welcome)) << player.caller.picture();
    EXPECT_EQ(player.door.wait_exit(), 0) << player.door.errors();
}

// The pool's one node taken while a player logged in: he reads that it is
// busy once his login has passed, and the door lets him go.
TEST(LoginPool, APlayerLoggedInToAFullPoolIsLetGo) {
    TempDir dir;
    prepare_system_dir(dir);
    DoorProcess playing({"--system-dir", dir.path(), "--user", "Busy Player", "--nodes", "1", "--idle-timeout", "60"});
    ASSERT_TRUE(playing.wait_until(game_screen_drawn)) << playing.picture() << playing.errors();

    TelnetLogin login(dir, std::time(nullptr), {"--nodes", "1"});
    const std::size_t welcome = make_account(login.caller, "Ann Player", "correct horse battery staple");
    ASSERT_NE(welcome, std::string::npos) << login.caller.picture();
    EXPECT_NE(after(login.caller, "The one node is busy now; please call again later.", welcome), std::string::npos)
        << login.caller.picture();
    ASSERT_TRUE(read_to_end(login.caller));
    EXPECT_EQ(login.door.wait_exit(), 0) << login.door.errors();
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find(" pool 1-1  Door : all nodes of 1 to 1 are busy: a caller is let go\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), "") << "no game";

    playing.close_input();
    EXPECT_EQ(playing.wait_exit(), 0) << playing.errors();
}

}  // namespace
}  // namespace zm::test
