// The accounts in the user store: names without regard to case, the day's
// minutes renewed once a day, failed logins counted in their window and
// locking for a while, a removal that leaves others' rows, an earlier
// door's database brought up to date, and two nodes making one name.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/user_store.h"
#include "support/door_test_support.h"
#include "support/sqlite_query.h"

namespace zm::test {
namespace {

constexpr std::time_t T0 = 1'800'000'000;
constexpr const char* HASH = "$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA";

class AccountsTest : public ::testing::Test {
protected:
    std::string path() const { return dir.path() + USER_STORE_NAME; }
    void make(const char* name, std::time_t now = T0) {
        ASSERT_EQ(store.create(name, HASH, now), AccountStore::Change::done) << store.last_error();
    }

    TempDir dir;
    AccountStore store{path()};
};

TEST(AccountNames, WhatANameMayHold) {
    struct Case {
        std::string name;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"Zoe", ""},
        {"J", ""},
        {std::string(35, 'n'), ""},
        {"Jean-Luc O'Brien, Jr.", ""},
        {"Ren\x82 M\x81ller", ""},  // code page 437 letters
        {"", "A name needs 1 to 35 characters."},
        {std::string(36, 'n'), "A name needs 1 to 35 characters."},
        {"Tab\there", "A name cannot hold control characters."},
        {"Bell\a", "A name cannot hold control characters."},
        {"Esc\x1B[2J", "A name cannot hold control characters."},
        {"Del\x7F", "A name cannot hold control characters."},
        {std::string("N\0L", 3), "A name cannot hold control characters."},
        {" Zoe", "A name cannot begin or end with a blank."},
        {"Zoe ", "A name cannot begin or end with a blank."},
        {" ", "A name cannot begin or end with a blank."},
        {"Zoe\xFF", "A name cannot begin or end with a blank."},  // code page 437's no-break space
        {"Zo\xFF" "e", ""},
        {"zoe@board", "A name cannot hold '@'."},
        {"@", "A name cannot hold '@'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(account_name_problem(c.name), c.problem);
    }
}

TEST_F(AccountsTest, AnAccountIsFoundByItsNameInAnyCaseAndItsNameIsTaken) {
    EXPECT_FALSE(store.find("Zoe Quick"));
    EXPECT_EQ(store.failure(), StoreFailure::none) << "no account is no failure";

    make("Zoe Quick", T0);
    for (const char* typed : {"Zoe Quick", "ZOE QUICK", "zoe quick"}) {
        SCOPED_TRACE(typed);
        const auto account = store.find(typed);
        ASSERT_TRUE(account) << store.last_error();
        EXPECT_EQ(account->name, "Zoe Quick") << "the case it was made in";
        EXPECT_EQ(account->password_hash, HASH);
        EXPECT_FALSE(account->locked);
        EXPECT_EQ(account->created, T0);
        EXPECT_EQ(account->last_login, 0);
        EXPECT_EQ(account->day, "");
        EXPECT_EQ(account->minutes_left, 0) << "the first login gives the day's minutes";
    }
    EXPECT_EQ(store.create("zoe QUICK", "other", T0 + 5), AccountStore::Change::name_taken);
    EXPECT_EQ(store.failure(), StoreFailure::none);
    EXPECT_EQ(store.find("Zoe Quick")->password_hash, HASH) << "the first account is left as it was";
    EXPECT_FALSE(store.find("Zoe Quic"));
    EXPECT_FALSE(store.find("Zoe Quick "));

    // Names are data, never SQL.
    const char* odd = "x'); DROP TABLE accounts; --";
    make(odd);
    EXPECT_EQ(store.find(odd)->name, odd);
    EXPECT_TRUE(store.find("Zoe Quick"));
}

TEST_F(AccountsTest, ChangesToAnAccountAndToNone) {
    using Change = AccountStore::Change;
    make("Zoe");
    EXPECT_EQ(store.set_password_hash("ZOE", "new hash"), Change::done);
    EXPECT_EQ(store.set_locked("zoe", true), Change::done);
    EXPECT_EQ(store.set_minutes_left("Zoe", 17), Change::done);
    const auto zoe = store.find("Zoe");
    ASSERT_TRUE(zoe);
    EXPECT_EQ(zoe->password_hash, "new hash");
    EXPECT_TRUE(zoe->locked);
    EXPECT_EQ(zoe->minutes_left, 17);
    EXPECT_EQ(store.set_locked("Zoe", false), Change::done);
    EXPECT_FALSE(store.find("Zoe")->locked);

    EXPECT_EQ(store.set_password_hash("Zed", "x"), Change::no_account);
    // The login's rehash stands back where the sysop set a new hash meanwhile.
    EXPECT_EQ(store.renew_password_hash("Zoe", "an older hash", "rehashed"), Change::no_account);
    EXPECT_EQ(store.find("Zoe")->password_hash, "new hash");
    EXPECT_EQ(store.renew_password_hash("Zoe", "new hash", "rehashed"), Change::done);
    EXPECT_EQ(store.find("Zoe")->password_hash, "rehashed");
    EXPECT_EQ(store.set_locked("Zed", true), Change::no_account);
    EXPECT_EQ(store.set_minutes_left("Zed", 1), Change::no_account);
    EXPECT_EQ(store.remove("Zed"), Change::no_account);
    EXPECT_EQ(store.failure(), StoreFailure::none);
    EXPECT_FALSE(store.find("Zed")) << "a change to no account makes none";
}

TEST_F(AccountsTest, TheDaysMinutesAreRenewedOnANewDayOnly) {
    make("Zoe");
    EXPECT_EQ(store.start_day("zoe", "2027-01-15", 60, T0 + 10), 60);
    ASSERT_EQ(store.set_minutes_left("Zoe", 17), AccountStore::Change::done);
    // Another login the same day keeps what the games left, whatever the allowance now.
    EXPECT_EQ(store.start_day("Zoe", "2027-01-15", 90, T0 + 20), 17);
    auto zoe = store.find("Zoe");
    EXPECT_EQ(zoe->day, "2027-01-15");
    EXPECT_EQ(zoe->last_login, T0 + 20);
    EXPECT_EQ(zoe->minutes_left, 17);
    // The next day: the allowance again, also after a day spent to nothing.
    EXPECT_EQ(store.start_day("Zoe", "2027-01-16", 45, T0 + 86'400), 45);
    ASSERT_EQ(store.set_minutes_left("Zoe", 0), AccountStore::Change::done);
    EXPECT_EQ(store.start_day("Zoe", "2027-01-16", 45, T0 + 86'500), 0);
    EXPECT_EQ(store.start_day("Zoe", "2027-01-17", 45, T0 + 2 * 86'400), 45);
    zoe = store.find("Zoe");
    EXPECT_EQ(zoe->day, "2027-01-17");
    EXPECT_EQ(zoe->last_login, T0 + 2 * 86'400);

    EXPECT_FALSE(store.start_day("Nobody", "2027-01-17", 45, T0));
    EXPECT_EQ(store.failure(), StoreFailure::none);
}

TEST_F(AccountsTest, FailuresCountInTheirWindowByKindAndKeyAndOldOnesAreForgotten) {
    // Nine failures a minute apart for one name, in any case.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(store.count_failure(LoginKey::name, i % 2 ? "ZOE" : "zoe", T0 + 60 * i), i + 1) << i;
    }
    // Other keys and the other kind count apart.
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zed", T0 + 540), 1);
    EXPECT_EQ(store.count_failure(LoginKey::address, "zoe", T0 + 540), 1);
    EXPECT_EQ(store.count_failure(LoginKey::address, "192.0.2.7", T0 + 540), 1);
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 599), 10) << "all ten within the window";
    // At T0 + 600 the first is ten minutes old: out of the window.
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 600), 10);
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 661), 10);
    // Long after: only the new one counts, and only it is kept, of any key.
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 5000), 1);
    EXPECT_EQ(query_text(path(), "SELECT count(*) FROM login_failures"), "1");
    EXPECT_EQ(store.failure(), StoreFailure::none);
}

// Sign-ups by address: taken while the window holds fewer than the limit,
// each address apart, forgotten once the window has passed them, and one
// given back when no account came of it.
TEST_F(AccountsTest, SignUpsAreTakenUpToTheLimitByAddressInTheirWindow) {
    for (int i = 0; i < SIGN_UPS_PER_ADDRESS; ++i) {
        EXPECT_EQ(store.sign_ups_from("192.0.2.7", T0 + i), i);
        EXPECT_EQ(store.take_sign_up("192.0.2.7", T0 + i), true) << i;
    }
    EXPECT_EQ(store.take_sign_up("192.0.2.7", T0 + 10), false) << "the limit reached";
    EXPECT_EQ(store.sign_ups_from("192.0.2.7", T0 + 10), SIGN_UPS_PER_ADDRESS) << "a refusal takes none";
    EXPECT_EQ(store.take_sign_up("198.51.100.1", T0 + 10), true) << "another address";

    ASSERT_TRUE(store.give_back_sign_up("192.0.2.7", T0 + 4));
    EXPECT_EQ(store.sign_ups_from("192.0.2.7", T0 + 10), SIGN_UPS_PER_ADDRESS - 1);
    EXPECT_EQ(store.take_sign_up("192.0.2.7", T0 + 11), true);

    // The first one leaves the window an hour after it was taken.
    EXPECT_EQ(store.sign_ups_from("192.0.2.7", T0 + SIGN_UP_WINDOW_SECONDS - 1), SIGN_UPS_PER_ADDRESS);
    EXPECT_EQ(store.sign_ups_from("192.0.2.7", T0 + SIGN_UP_WINDOW_SECONDS), SIGN_UPS_PER_ADDRESS - 1);
    // Sign-ups are no failed logins.
    EXPECT_EQ(store.count_failure(LoginKey::address, "192.0.2.7", T0 + 20), 1);
}

TEST_F(AccountsTest, ALoginLockHoldsUntilItEndsAndTheSysopsUnlockClearsIt) {
    EXPECT_FALSE(store.locked_until(LoginKey::name, "Zoe", T0));
    EXPECT_EQ(store.failure(), StoreFailure::none);
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Zoe", T0 + LOGIN_LOCK_SECONDS));
    ASSERT_TRUE(store.lock_logins(LoginKey::address, "192.0.2.7", T0 + 100));
    EXPECT_EQ(store.locked_until(LoginKey::name, "ZOE", T0), T0 + LOGIN_LOCK_SECONDS);
    EXPECT_EQ(store.locked_until(LoginKey::name, "zoe", T0 + LOGIN_LOCK_SECONDS - 1), T0 + LOGIN_LOCK_SECONDS);
    EXPECT_FALSE(store.locked_until(LoginKey::name, "Zoe", T0 + LOGIN_LOCK_SECONDS)) << "it has ended";
    EXPECT_FALSE(store.locked_until(LoginKey::address, "Zoe", T0)) << "a lock by name is no lock by address";
    EXPECT_FALSE(store.locked_until(LoginKey::name, "192.0.2.7", T0));
    EXPECT_EQ(store.locked_until(LoginKey::address, "192.0.2.7", T0 + 99), T0 + 100);
    EXPECT_FALSE(store.locked_until(LoginKey::address, "192.0.2.7", T0 + 100));

    // A new lock of the same key replaces the old.
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "zoe", T0 + 2000));
    EXPECT_EQ(store.locked_until(LoginKey::name, "Zoe", T0 + 1000), T0 + 2000);

    // The unlock takes the lock and the failures of its key, no other's.
    for (int i = 0; i < 3; ++i) {
        store.count_failure(LoginKey::name, "Zoe", T0 + i);
        store.count_failure(LoginKey::address, "Zoe", T0 + i);
    }
    ASSERT_TRUE(store.clear_login_lock(LoginKey::name, "ZOE"));
    EXPECT_FALSE(store.locked_until(LoginKey::name, "Zoe", T0 + 1000));
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 10), 1);
    EXPECT_EQ(store.count_failure(LoginKey::address, "Zoe", T0 + 10), 4);
    EXPECT_TRUE(store.clear_login_lock(LoginKey::name, "never locked"));

    // A failure counted once a lock has ended takes it from the table.
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Zed", T0 + 3000));
    EXPECT_EQ(query_text(path(), "SELECT key FROM login_locks ORDER BY key"), "192.0.2.7,Zed");
    store.count_failure(LoginKey::address, "198.51.100.1", T0 + 2999);
    EXPECT_EQ(query_text(path(), "SELECT key FROM login_locks"), "Zed");
    EXPECT_EQ(store.locked_until(LoginKey::name, "Zed", T0 + 2999), T0 + 3000);
    store.count_failure(LoginKey::address, "198.51.100.1", T0 + 3000);
    EXPECT_EQ(query_text(path(), "SELECT count(*) FROM login_locks"), "0");
}

// What the sysop's list shows: the locks that hold at the second asked,
// addresses before names, each with its end.
TEST_F(AccountsTest, TheLocksThatHoldAreListedWithTheirEnds) {
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Zoe", T0 + 100));
    ASSERT_TRUE(store.lock_logins(LoginKey::address, "192.0.2.7", T0 + 200));
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Abe", T0 + 300));
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Ended", T0));
    const auto listed = [&](std::time_t now) {
        std::string text;
        const std::optional<std::vector<LoginLock>> locks = store.login_locks(now);
        if (!locks) return std::string("failed: ") + store.last_error();
        for (const LoginLock& lock : *locks)
            text += std::string(lock.kind == LoginKey::address ? "address " : "name ") + lock.key + " " +
                    std::to_string(lock.until - T0) + ";";
        return text;
    };
    EXPECT_EQ(listed(T0), "address 192.0.2.7 200;name Abe 300;name Zoe 100;");
    EXPECT_EQ(listed(T0 + 100), "address 192.0.2.7 200;name Abe 300;") << "a lock ends at its second";
    EXPECT_EQ(listed(T0 + 300), "");
}

TEST_F(AccountsTest, ARemovedAccountTakesItsOwnRowsOnly) {
    make("Zoe");
    make("Zed");
    const UserStore users(path());
    ASSERT_TRUE(users.add("ZOE", {5, 5, 5, 2}));
    ASSERT_TRUE(users.add("Zed", {7, 7, 7, 0}));
    ASSERT_TRUE(users.add("Board Caller", {1, 1, 1, 0}));
    store.count_failure(LoginKey::name, "Zoe", T0);
    store.count_failure(LoginKey::name, "Zed", T0);
    store.count_failure(LoginKey::address, "Zoe", T0);
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Zoe", T0 + 900));
    ASSERT_TRUE(store.lock_logins(LoginKey::name, "Zed", T0 + 900));
    ASSERT_TRUE(store.lock_logins(LoginKey::address, "Zoe", T0 + 900));

    ASSERT_EQ(store.remove("zoe"), AccountStore::Change::done) << store.last_error();
    EXPECT_FALSE(store.find("Zoe"));
    EXPECT_EQ(query_text(path(), "SELECT name FROM users ORDER BY name"), "Board Caller,Zed");
    EXPECT_EQ(query_text(path(), "SELECT kind || ' ' || key FROM login_failures ORDER BY kind, key"),
              "address Zoe,name Zed");
    EXPECT_EQ(query_text(path(), "SELECT kind || ' ' || key FROM login_locks ORDER BY kind, key"),
              "address Zoe,name Zed");
    EXPECT_TRUE(store.find("Zed"));
    EXPECT_EQ(users.load("Zed"), (BankCounters{7, 7, 7, 0}));

    // A new account of that name starts afresh.
    make("Zoe");
    EXPECT_EQ(users.load("Zoe"), (BankCounters{}));
    EXPECT_FALSE(store.locked_until(LoginKey::name, "Zoe", T0));
    EXPECT_EQ(store.remove("Zoe"), AccountStore::Change::done);
    EXPECT_EQ(store.remove("Zoe"), AccountStore::Change::no_account);
}

TEST_F(AccountsTest, TheListHasEveryAccountByNameInAnyCase) {
    const auto none = store.list();
    ASSERT_TRUE(none) << store.last_error();
    EXPECT_TRUE(none->empty());
    make("zed", T0 + 1);
    make("Amy", T0 + 2);
    make("BOB", T0 + 3);
    ASSERT_EQ(store.set_locked("Bob", true), AccountStore::Change::done);
    const auto all = store.list();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].name, "Amy");
    EXPECT_EQ((*all)[1].name, "BOB");
    EXPECT_EQ((*all)[2].name, "zed");
    EXPECT_TRUE((*all)[1].locked);
    EXPECT_EQ((*all)[2].created, T0 + 1);
}

// ---- An earlier door's database ----------------------------------------------------------

TEST_F(AccountsTest, AnEarlierDoorsDatabaseGetsTheAccountsItsRowsKept) {
    struct Case {
        const char* made_by;
        const char* sql;
        const char* after;  // the users rows after the migration
    };
    const std::vector<Case> cases = {
        {"the door before the accounts (version 1)",
         "CREATE TABLE users (name TEXT PRIMARY KEY COLLATE NOCASE,"
         " bank_minutes_1 INTEGER NOT NULL DEFAULT 0, bank_minutes_2 INTEGER NOT NULL DEFAULT 0,"
         " bank_minutes_3 INTEGER NOT NULL DEFAULT 0, updated TEXT,"
         " debt_minutes INTEGER NOT NULL DEFAULT 0);"
         "INSERT INTO users VALUES ('JOHN DOE', 5, 6, 7, '2025-03-04 05:06:07', 3);"
         "INSERT INTO users VALUES ('Zoe', 1, 2, 3, '2025-01-02 03:04:05', 0);"
         "PRAGMA user_version = 1;",
         "JOHN DOE 5 6 7 3 2025-03-04 05:06:07,Zoe 1 2 3 0 2025-01-02 03:04:05"},
        {"the door before the debt (version 0)",
         "CREATE TABLE users (name TEXT PRIMARY KEY COLLATE NOCASE,"
         " bank_minutes_1 INTEGER NOT NULL DEFAULT 0, bank_minutes_2 INTEGER NOT NULL DEFAULT 0,"
         " bank_minutes_3 INTEGER NOT NULL DEFAULT 0, updated TEXT);"
         "INSERT INTO users VALUES ('JOHN DOE', 5, 6, 7, '2025-03-04 05:06:07');"
         "INSERT INTO users VALUES ('Zoe', 1, 2, 3, '2025-01-02 03:04:05');",
         "JOHN DOE 5 6 7 0 2025-03-04 05:06:07,Zoe 1 2 3 0 2025-01-02 03:04:05"},
    };
    constexpr const char* USERS =
        "SELECT name || ' ' || bank_minutes_1 || ' ' || bank_minutes_2 || ' ' || bank_minutes_3 || ' ' ||"
        " debt_minutes || ' ' || updated FROM users ORDER BY name";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made_by);
        TempDir fresh;
        const std::string old_path = fresh.path() + USER_STORE_NAME;
        run_sql(old_path, c.sql);
        const AccountStore accounts(old_path);
        // Its first open, by a look that finds nothing, brings it up to date.
        EXPECT_FALSE(accounts.find("Zoe"));
        EXPECT_EQ(accounts.failure(), StoreFailure::none) << accounts.last_error();
        EXPECT_EQ(query_text(old_path, "PRAGMA user_version"), std::to_string(USER_STORE_SCHEMA_VERSION));
        EXPECT_EQ(query_text(old_path, USERS), c.after);
        // A board caller's name with deposits in the store is his: no
        // account of it takes them over. A new name is made as ever.
        EXPECT_EQ(accounts.create("zoe", HASH, T0), AccountStore::Change::name_taken);
        EXPECT_EQ(UserStore(old_path).load("Zoe"), (BankCounters{1, 2, 3, 0}));
        ASSERT_EQ(accounts.create("Yves", HASH, T0), AccountStore::Change::done) << accounts.last_error();
        EXPECT_EQ(accounts.start_day("yves", "2027-01-15", 60, T0), 60);
        EXPECT_EQ(query_text(old_path, "PRAGMA quick_check"), "ok");
    }
}

// ---- Two nodes at once --------------------------------------------------------------------

// The exit codes of nodes forked to run work(node) all at once, in order.
std::vector<int> exits_of_nodes_at_once(int nodes, const std::function<int(int node)>& work) {
    int start[2];
    if (::pipe(start) != 0) return {};
    std::vector<pid_t> pids;
    for (int node = 0; node < nodes; ++node) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(start[1]);
            char go;
            (void)::read(start[0], &go, 1);  // returns when the parent closes its end
            ::_exit(work(node));
        }
        pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);  // all go at once
    std::vector<int> exits;
    for (const pid_t pid : pids) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            exits.push_back(-1);
            continue;
        }
        exits.push_back(WEXITSTATUS(status));
    }
    std::sort(exits.begin(), exits.end());
    return exits;
}

TEST_F(AccountsTest, TwoNodesMakingOneNameAtOnceMakeItOnce) {
    constexpr int ROUNDS = 10;
    enum Exit { done = 0, taken = 1, other = 2 };
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir fresh;
        const std::string shared = fresh.path() + USER_STORE_NAME;
        if (round % 2) {
            ASSERT_TRUE(AccountStore(shared).list()) << "half the rounds on a database made before";
        }
        const auto exits = exits_of_nodes_at_once(2, [&](int node) {
            const std::string hash = "hash of node " + std::to_string(node);
            const auto change = AccountStore(shared).create(node ? "ZOE" : "zoe", hash, T0);
            return change == AccountStore::Change::done         ? done
                   : change == AccountStore::Change::name_taken ? taken
                                                                : other;
        });
        EXPECT_EQ(exits, (std::vector<int>{done, taken}));
        const auto all = AccountStore(shared).list();
        ASSERT_TRUE(all);
        ASSERT_EQ(all->size(), 1u);
        const int winner = (*all)[0].name == "ZOE" ? 1 : 0;
        EXPECT_EQ((*all)[0].password_hash, "hash of node " + std::to_string(winner))
            << "the account is the one node's whole";
    }
}

// Failures from several nodes at once: each counts the ones before it, and
// none is lost or counted twice.
TEST_F(AccountsTest, FailuresFromNodesAtOnceAreEachCountedOnce) {
    constexpr int NODES = 6;
    make("Zoe");
    const auto exits = exits_of_nodes_at_once(NODES, [&](int node) {
        return AccountStore(path()).count_failure(LoginKey::name, "Zoe", T0 + node);
    });
    EXPECT_EQ(exits, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(store.count_failure(LoginKey::name, "Zoe", T0 + 10), NODES + 1);
}

// Logins of one account on several nodes at once: each waits for the
// other's day to start, none fails.
TEST_F(AccountsTest, LoginsOfOneAccountAtOnceAllStartTheDay) {
    constexpr int NODES = 6;
    make("Zoe");
    const auto exits = exits_of_nodes_at_once(NODES, [&](int node) {
        const auto minutes = AccountStore(path()).start_day("Zoe", "2027-01-15", 60, T0 + node);
        return minutes ? static_cast<int>(*minutes) : 255;
    });
    EXPECT_EQ(exits, std::vector<int>(NODES, 60));
    EXPECT_EQ(store.find("Zoe")->day, "2027-01-15");
}

}  // namespace
}  // namespace zm::test
