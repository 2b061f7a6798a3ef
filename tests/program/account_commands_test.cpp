// The sysop's account commands through the real executable: what they
// print, what they change in the user store and what SYSTEM.LOG keeps, over
// accounts made through the store itself.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/user_store.h"
#include "support/door_process.h"
#include "support/pty_door.h"
#include "terminal/cp437.h"

namespace zm::test {
namespace {

// Cheap enough for many accounts per test; the door checks any cost.
constexpr PasswordCost CHEAP{1, 8192};
// The door's view: a UTF-8 locale, dates in UTC.
const std::vector<std::string> ENVIRONMENT = {"LC_ALL=C.UTF-8", "TZ=UTC"};

constexpr std::time_t CREATED = 1766000000;     // 2025-12-17 19:33:20 UTC
constexpr std::time_t LOGGED_IN = 1766090000;   // 2025-12-18 20:33:20 UTC
constexpr const char* PASSWORD = "old secret 1";
constexpr const char* NEW_PASSWORD = "brand new 22";
const std::string ZOE = utf8_to_cp437("Zoë");  // as the store keeps it

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

Finished run_command(const std::vector<std::string>& args, std::string_view input = {}) {
    DoorProcess door(args, {.environment = ENVIRONMENT});
    if (!door.started()) return {};
    door.send(input);
    door.close_input();
    Finished run;
    run.status = door.wait_exit().value_or(-1);
    run.out = door.output();
    run.err = door.errors();
    return run;
}

std::string hhmm(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return format_text("%02d:%02d", utc.tm_hour, utc.tm_min);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A system directory with a play log and four accounts: Alice has played
// today, Bob is locked by the sysop, Carol's logins are locked after
// failures, Zoë has never logged in. Alice and Carol have deposits.
struct Board {
    Board() {
        prepare_system_dir(dir);
        dir.write("HZWSLOTS.LOG", "Carol played here\nAlice played here\n");
        const std::optional<std::string> hash = hash_password(PASSWORD, CHEAP);
        if (!hash) return;
        for (const std::string& name : {std::string("Alice"), std::string("Bob"), std::string("Carol"), ZOE})
            if (accounts.create(name, *hash, CREATED) != AccountStore::Change::done) return;
        if (accounts.start_day("Alice", "2025-12-18", 60, LOGGED_IN) != std::optional<std::int64_t>(60)) return;
        if (accounts.set_minutes_left("Alice", 42) != AccountStore::Change::done) return;
        if (accounts.set_locked("Bob", true) != AccountStore::Change::done) return;
        for (int i = 0; i < 3; ++i) accounts.count_failure(LoginKey::name, "Carol", std::time(nullptr));
        if (!accounts.lock_logins(LoginKey::name, "Carol", carol_until)) return;
        ready = UserStore(store_path()).add("Alice", {5, 6, 7}) && UserStore(store_path()).add("Carol", {1, 2, 3, 4});
    }
    std::string store_path() const { return dir.path() + USER_STORE_NAME; }
    std::vector<std::string> args(std::vector<std::string> command) const {
        command.insert(command.begin(), {"--system-dir", dir.path()});
        return command;
    }
    std::string hash_of(const std::string& name) const {
        const std::optional<Account> account = accounts.find(name);
        return account ? account->password_hash : "";
    }

    TempDir dir;
    AccountStore accounts{dir.path() + USER_STORE_NAME};
    std::time_t carol_until = std::time(nullptr) + 600;
    bool ready = false;
};

TEST(AccountCommands, ListShowsEachAccountAndItsLocksButNoHash) {
    const Board board;
    ASSERT_TRUE(board.ready) << board.accounts.last_error();
    const Finished run = run_command(board.args({"--list-accounts"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find("$argon2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
    const std::vector<std::string> expected = {
        "Alice  created 2025-12-17  last login 2025-12-18 20:33  42 minutes left on 2025-12-18",
        "Bob  created 2025-12-17  last login never  no minutes given yet  locked",
        "Carol  created 2025-12-17  last login never  no minutes given yet  logins locked until " + hhmm(board.carol_until),
        "Zoë  created 2025-12-17  last login never  no minutes given yet",
    };
    EXPECT_EQ(lines_of(run.out), expected) << run.out;
    EXPECT_EQ(board.dir.read(SYSTEM_LOG_NAME), "") << "a list changes nothing";
}

TEST(AccountCommands, EachChangeIsDoneSaidAndLogged) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        int status;
        std::string out;  // also the log line's text after "Door : sysop: "
        std::string err;
        std::function<void(const Board&)> check;
    };
    const std::vector<Case> cases = {
        {"lock: the password still right, the account locked", {"--lock-account", "alice"}, "", 0,
         "account Alice locked", "",
         [](const Board& t) {
             const std::optional<Account> alice = t.accounts.find("Alice");
             ASSERT_TRUE(alice);
             EXPECT_TRUE(alice->locked);
             EXPECT_TRUE(password_matches(alice->password_hash, PASSWORD));
             EXPECT_EQ(alice->minutes_left, 42);
         }},
        {"a name in the locale's encoding", {"--lock-account", "zoë"}, "", 0, "account Zoë locked", "",
         [](const Board& t) { EXPECT_TRUE(t.accounts.find(ZOE)->locked); }},
        {"unlock: the sysop's lock goes", {"--unlock-account", "Bob"}, "", 0, "account Bob unlocked", "",
         [](const Board& t) { EXPECT_FALSE(t.accounts.find("Bob")->locked); }},
        {"unlock: a lock after failed logins goes, and its failures", {"--unlock-account", "Carol"}, "", 0,
         "account Carol unlocked", "",
         [](const Board& t) {
             EXPECT_EQ(t.accounts.locked_until(LoginKey::name, "Carol", std::time(nullptr)), std::nullopt);
             EXPECT_EQ(t.accounts.failure(), StoreFailure::none);
             EXPECT_EQ(t.accounts.count_failure(LoginKey::name, "Carol", std::time(nullptr)), 1)
                 << "the earlier failures are forgotten";
         }},
        {"a new password from standard input", {"--reset-password", "Alice"}, std::string(NEW_PASSWORD) + "\n", 0,
         "account Alice given a new password", "",
         [](const Board& t) {
             const std::string hash = t.hash_of("Alice");
             EXPECT_TRUE(password_matches(hash, NEW_PASSWORD));
             EXPECT_FALSE(password_matches(hash, PASSWORD));
             EXPECT_FALSE(password_needs_rehash(hash)) << "made at the door's cost";
         }},
        {"a script's line ending in CR LF", {"--reset-password", "Alice"}, std::string(NEW_PASSWORD) + "\r\n", 0,
         "account Alice given a new password", "",
         [](const Board& t) { EXPECT_TRUE(password_matches(t.hash_of("Alice"), NEW_PASSWORD)); }},
        {"a password in the locale's encoding, as the login builds it", {"--reset-password", "Alice"},
         "grüße aus köln\n", 0, "account Alice given a new password", "",
         [](const Board& t) {
             EXPECT_TRUE(password_matches(t.hash_of("Alice"), utf8_to_cp437("grüße aus köln")));
         }},
        {"a short password refused", {"--reset-password", "Alice"}, "seven 7\n", 1, "",
         "zephyrmandolin: a password needs at least 8 characters\n",
         nullptr},
        {"no line at all refused", {"--reset-password", "Alice"}, "", 1, "",
         "zephyrmandolin: a password needs at least 8 characters\n",
         nullptr},
        {"a password the login could not take refused", {"--reset-password", "Alice"}, "tab\tin the middle\n", 1,
         "", "zephyrmandolin: a password takes no control characters\n",
         nullptr},
        {"a password longer than the login reads refused", {"--reset-password", "Alice"},
         std::string(LONGEST_PASSWORD + 1, 'x') + "\n", 1, "", "zephyrmandolin: a password has at most 128 characters\n",
         nullptr},
        {"remove: the account and its deposits go, the others' and the play log stay", {"--remove-account", "CAROL"},
         "", 0, "account Carol removed", "",
         [](const Board& t) {
             EXPECT_EQ(t.accounts.find("Carol"), std::nullopt);
             EXPECT_EQ(t.accounts.failure(), StoreFailure::none);
             EXPECT_EQ(UserStore(t.store_path()).load("Carol"), std::optional<BankCounters>(BankCounters{}));
             EXPECT_EQ(UserStore(t.store_path()).load("Alice"), std::optional<BankCounters>({5, 6, 7, 0}));
             EXPECT_EQ(t.accounts.list()->size(), 3u);
             EXPECT_EQ(t.dir.read("HZWSLOTS.LOG"), "Carol played here\nAlice played here\n");
             EXPECT_EQ(t.accounts.locked_until(LoginKey::name, "Carol", std::time(nullptr)), std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Board board;
        ASSERT_TRUE(board.ready) << board.accounts.last_error();
        const std::string old_hash = board.hash_of("Alice");
        const Finished run = run_command(board.args(c.command), c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out.empty() ? "" : c.out + "\n");
        EXPECT_EQ(run.err, c.err);
        const std::string log = board.dir.read(SYSTEM_LOG_NAME);
        if (c.out.empty()) {
            EXPECT_EQ(log, "") << "nothing done, nothing logged";
        } else {
            EXPECT_EQ(lines_of(log).size(), 1u) << log;
            EXPECT_TRUE(log.ends_with(" node 0  Door : sysop: " + utf8_to_cp437(c.out) + "\n")) << log;
        }
        EXPECT_EQ(log.find(NEW_PASSWORD), std::string::npos);
        EXPECT_EQ(log.find("$argon2"), std::string::npos);
        if (c.check) c.check(board);
        if (c.status != 0) {
            EXPECT_EQ(board.hash_of("Alice"), old_hash) << "a refused password changes nothing";
        }
    }
}

TEST(AccountCommands, AnUnknownNameChangesNothing) {
    const Board board;
    ASSERT_TRUE(board.ready) << board.accounts.last_error();
    const std::string before = board.dir.read(USER_STORE_NAME);
    for (const char* option : {"--lock-account", "--unlock-account", "--reset-password", "--remove-account"}) {
        SCOPED_TRACE(option);
        const Finished run = run_command(board.args({option, "Nobody"}), std::string(NEW_PASSWORD) + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "zephyrmandolin: no account is named Nobody\n");
    }
    EXPECT_EQ(board.dir.read(SYSTEM_LOG_NAME), "");
    EXPECT_EQ(board.dir.read(USER_STORE_NAME), before);
}

TEST(AccountCommands, AStoreThatCannotBeReadIsSaid) {
    const Board board;
    board.dir.write(USER_STORE_NAME, std::string(4096, 'x'));
    for (const char* option : {"--list-accounts", "--lock-account"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> command{option};
        if (std::string_view(option) != "--list-accounts") command.push_back("Alice");
        const Finished run = run_command(board.args(command));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("zephyrmandolin: the user store " + board.store_path() + " cannot be used ("))
            << run.err;
    }
}

// Typed at the sysop's terminal: twice, never echoed.
TEST(AccountCommands, ANewPasswordTypedAtTheTerminal) {
    const Board board;
    ASSERT_TRUE(board.ready) << board.accounts.last_error();
    struct Case {
        const char* what;
        std::string second;
        int status;
        bool changed;
    };
    const std::string old_hash = board.hash_of("Alice");
    const Case cases[] = {
        {"the two differ", "brand new 23", 1, false},
        {"the two alike", NEW_PASSWORD, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyDoor door(board.args({"--reset-password", "Alice"}), {.environment = ENVIRONMENT});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_for("New password: ")) << door.output();
        door.send(std::string(NEW_PASSWORD) + "\r");
        ASSERT_TRUE(door.wait_for("Password again: ")) << door.output();
        door.send(c.second + "\r");
        EXPECT_EQ(door.wait_exit(), c.status) << door.output();
        EXPECT_EQ(door.output().find("brand new"), std::string::npos) << door.output();
        if (c.changed) {
            EXPECT_NE(door.output().find("account Alice given a new password"), std::string::npos) << door.output();
            EXPECT_TRUE(password_matches(board.hash_of("Alice"), NEW_PASSWORD));
        } else {
            EXPECT_NE(door.output().find("zephyrmandolin: the two passwords differ"), std::string::npos)
                << door.output();
            EXPECT_EQ(board.hash_of("Alice"), old_hash);
        }
    }
}

// No store, or no system directory at all: no accounts, and nothing made.
TEST(AccountCommandsWithoutAStore, NothingIsListedAndNothingMade) {
    TempDir dir;
    prepare_system_dir(dir);
    const std::string missing = dir.path() + "not/there/";
    for (const std::string& system_dir : {dir.path(), missing}) {
        SCOPED_TRACE(system_dir);
        DoorProcess list({"--system-dir", system_dir, "--list-accounts"}, {.environment = ENVIRONMENT});
        EXPECT_EQ(list.wait_exit(), 0);
        EXPECT_EQ(list.output(), "");
        EXPECT_EQ(list.errors(), "");
        DoorProcess lock({"--system-dir", system_dir, "--lock-account", "Alice"}, {.environment = ENVIRONMENT});
        EXPECT_EQ(lock.wait_exit(), 1);
        EXPECT_EQ(lock.errors(), "zephyrmandolin: no account is named Alice\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + USER_STORE_NAME));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "not"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + SYSTEM_LOG_NAME));
}

}  // namespace
}  // namespace zm::test
