// The user store under faults, through the door host: a damaged file stops
// the start and stays as it is, a lock at the start costs nothing, an
// earlier door's database is brought up to date with its rows, and a
// deposit the store cannot commit (locked, full, read-only) is not made.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "store/user_store.h"
#include "support/door_test_support.h"
#include "support/sqlite_query.h"
#include "terminal/signals.h"

namespace zm::test {
namespace {

// The row key in the tests below. The users table collates names without case, so a load of "john
// doe" finds this row too.
constexpr const char* CALLER = "JOHN DOE";

// Each test gets its own directory and fake connection. A test may point system_dir at another
// directory: options(), store_path() and system_log() read it at each call, so this must come
// before make_store() or make().
class StoreTest : public ::testing::Test {
protected:
    // Leaves the time limit at its default, which the tests count on as 60 minutes: a deposit of 5
    // leaves 55, one of 3 leaves 57.
    DoorConfig options() const {
        DoorConfig o;
        o.user_name = CALLER;
        o.system_dir = system_dir;
        return o;
    }
    std::unique_ptr<DoorHost> make() {
        // The first clock reads now_ms through this, so the host must not outlive the fixture. The
        // second gives one fixed calendar time, so nothing here depends on the real date.
        auto host = std::make_unique<DoorHost>(connection, options(), DoorClock{[this] { return now_ms; }, [] {
                                                   return std::time_t{1'800'000'000};
                                               }});
        // Ending the call does nothing here, so a host can be finished inside the test process.
        host->set_end_call_action([] {});
        return host;
    }
    std::string store_path() const { return system_dir + USER_STORE_NAME; }
    std::string system_log() const { return read_file(system_dir + SYSTEM_LOG_NAME); }
    // A store with one deposit in it, as the door leaves it.
    void make_store() const { ASSERT_TRUE(UserStore(store_path()).add("Someone Else", {7, 7, 7})); }
    // Deposits minutes through host as the game does; true when kept.
    static bool deposit(DoorHost& host, int minutes) {
        // All three counters rise by the same amount, as a load after one deposit of 4 minutes
        // shows. The first two are 16-bit fields, hence the casts back from int. refresh_status()
        // is what carries the change to the store, and its result tells whether it was kept.
        host.current_user.bank_minutes_2 = static_cast<std::int16_t>(host.current_user.bank_minutes_2 + minutes);
        host.current_user.bank_minutes_3 = static_cast<std::int16_t>(host.current_user.bank_minutes_3 + minutes);
        host.current_user.bank_minutes_1 += minutes;
        return host.refresh_status();
    }

    // Order matters: system_dir is initialized from dir, and connection from now_ms. Members are
    // destroyed in reverse, so the directory goes last.
    TempDir dir;
    std::string system_dir = dir.path();  // ends with '/'
    std::int64_t now_ms = 0;
    FakeConnection connection{now_ms};
};

// ---- At the start ---------------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<void(const std::string& path)> apply;
    const char* reason;  // in the reason the door gives
};

// Writes in place without O_TRUNC, so the bytes around the damage and the file's length stay as
// they were. It returns void because gtest's ASSERT macros need that; a failed one leaves this
// function only, not the test that called it.
void overwrite(const std::string& path, off_t at, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_F(StoreTest, AStoreThatCannotBeUsedStopsTheStartAndIsLeftAsItIs) {
    // Each damage is caught at a different depth. SQLite's header is the first 100 bytes, so 8
    // bytes at offset 0 spoil its signature and a cut at 50 falls inside it. With the default
    // 4096-byte pages, offset 4100 is 4 bytes into the second page: the header is still good and
    // only the check of the contents finds the damage. A cut at 5000 leaves 904 bytes of that
    // page.
    const std::vector<Damage> damages = {
        {"garbage over the header", [](const std::string& p) { overwrite(p, 0, "garbage!"); },
         "file is not a database"},
        {"garbage inside a page", [](const std::string& p) { overwrite(p, 4100, "garbage garbage garbage"); },
         "fails its check: "},
        {"truncated inside the header", [](const std::string& p) { std::filesystem::resize_file(p, 50); },
         "database disk image is malformed"},
        {"truncated inside a page", [](const std::string& p) { std::filesystem::resize_file(p, 5000); },
         "database disk image is malformed"},
        {"a text file", [](const std::string& p) { write_file(p, "name,minutes\nJOHN DOE,12\n"); },
         "file is not a database"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A fresh directory for each damage, so that neither the store nor the log of the case
        // before can satisfy this one. host is declared later and so is destroyed before its
        // directory.
        TempDir fresh;
        system_dir = fresh.path();
        // The connection is shared by all the cases, so what an earlier one wrote has to go before
        // the check that nothing was shown.
        connection.written.clear();
        make_store();
        damage.apply(store_path());
        // Taken after the damage and compared after finish(), so a write at the start or at the
        // end of the game would both show.
        const std::string before = read_file(store_path());
        auto host = make();
        EXPECT_NE(host->unusable_store().find(damage.reason), std::string::npos) << host->unusable_store();
        EXPECT_TRUE(host->unusable_store().starts_with("the user store " + store_path() + " cannot be used ("));
        EXPECT_TRUE(host->unusable_store().ends_with("): the door stops and leaves it as it is"));
        EXPECT_NE(system_log().find("node 1  Door : " + host->unusable_store() + "\n"), std::string::npos)
            << system_log();
        host->finish();
        EXPECT_EQ(read_file(store_path()), before) << "never written over";
        EXPECT_FALSE(std::filesystem::exists(store_path() + "-journal"));
        EXPECT_EQ(connection.written, "") << "nothing shown";
    }
}

TEST_F(StoreTest, OnlyARegularFileIsOpenedAsTheStore) {
    TempDir elsewhere;
    // A valid store that holds this very caller: the link to it can be refused only for being a
    // link, not for what it leads to.
    ASSERT_TRUE(UserStore(elsewhere.path() + "real.db").add(CALLER, {5, 5, 5}));
    const std::string target = elsewhere.read("real.db");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a database",
         [&](const std::string& p) { std::filesystem::create_symlink(elsewhere.path() + "real.db", p); },
         "is a symbolic link"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all() takes away a symbolic link itself and not its target, so real.db survives
        // to be compared at the end.
        std::filesystem::remove_all(store_path());
        c.plant(store_path());
        auto host = make();  // a FIFO would hang it here
        EXPECT_EQ(host->unusable_store(), "the user store " + store_path() + " cannot be used (" + c.reason +
                                              "): the door stops and leaves it as it is");
        // A refused store also refuses deposits: the host still exists after the failed start, and
        // must not reach the planted file through a later write.
        EXPECT_FALSE(deposit(*host, 3));
    }
    EXPECT_EQ(elsewhere.read("real.db"), target) << "nothing written through the link";
    EXPECT_EQ(UserStore(elsewhere.path() + "real.db").load(CALLER)->minutes_1, 5);
}

// SQLite opens its journal (and in WAL mode its log and shared memory) by
// name: a FIFO there hung the door before it showed anything.
TEST_F(StoreTest, OnlyARegularFileIsOpenedBesideTheStore) {
    // Here the store itself is good and only the file beside it is wrong. Three suffixes with
    // three kinds each make nine starts, and the reason has to name the side file and not just the
    // store.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    TempDir elsewhere;
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
        {"a symbolic link",
         [&](const std::string& p) { std::filesystem::create_symlink(elsewhere.path() + "elsewhere", p); },
         "is a symbolic link"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
    };
    make_store();
    const std::string before = read_file(store_path());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(suffix) + ": " + c.name);
            const std::string side = store_path() + suffix;
            c.plant(side);
            auto host = make();  // a FIFO as the journal hung it here
            EXPECT_EQ(host->unusable_store(), "the user store " + store_path() + " cannot be used (" + side + " " +
                                                  c.reason + "): the door stops and leaves it as it is");
            EXPECT_FALSE(deposit(*host, 3));
            // The next case plants its file under the same name, and the last start of the test
            // needs all of them gone.
            std::filesystem::remove_all(side);
        }
    }
    EXPECT_EQ(read_file(store_path()), before);
    // The link's target never existed. Had the link been followed by an open that creates files,
    // the target would be there now.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "elsewhere"));
    EXPECT_TRUE(make()->unusable_store().empty()) << "usable again once they are gone";
}

TEST_F(StoreTest, AMissingOrEmptyStoreIsMadeAndADirectoryReachedByALinkIsTheSysops) {
    {
        // The block ends the host before the store is read back through a separate UserStore.
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        EXPECT_TRUE(deposit(*host, 4));
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 4);

    std::filesystem::remove(store_path());
    // A file of zero bytes is a valid empty database to SQLite, unlike the text file or the cut
    // header above, so the door makes its table in it.
    write_file(store_path(), "");
    {
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        EXPECT_TRUE(deposit(*host, 2));
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 2);

    TempDir links;
    // Only the last part of the path has to be a regular file; a link higher up is followed. The
    // deposit of 1 through the link lands in the same store, so the direct path reads 2 + 1 = 3.
    const std::string linked = links.path() + "board";
    std::filesystem::create_directory_symlink(dir.path(), linked);
    EXPECT_EQ(UserStore(linked + "/" + USER_STORE_NAME).load(CALLER, true)->minutes_1, 2);
    EXPECT_TRUE(UserStore(linked + "/" + USER_STORE_NAME).add(CALLER, {1, 1, 1}));
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 3);
}

// Held by another process through the start: the game goes on without the
// counters (deposits add to what the store holds), and a hang-up ends the
// wait for the lock.
TEST_F(StoreTest, AStoreLockedAtTheStartIsNoReasonToStop) {
    make_store();
    // The caller has 10 minutes before the lock. They tell a deposit that is added from one that
    // overwrites: 15 against 5 at the end.
    ASSERT_TRUE(UserStore(store_path()).add(CALLER, {10, 10, 10}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
    // An exclusive transaction shuts out readers as well as writers, so even the load at the start
    // fails.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        // Zero stands for counters not read, not for an empty account: the store still holds 10.
        EXPECT_EQ(host->current_user.bank_minutes_1, 0);
        EXPECT_NE(system_log().find("Door : user store " + store_path() +
                                    " not read at the start: database is locked (another process held it past "
                                    "3000 ms); each deposit is tried when it is made, the debt read again at "
                                    "the end\n"),
                  std::string::npos)
            << system_log();
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        // The host counts from 0 to 5 while the store goes from 10 to 15, so what reaches the
        // store must be the difference and not the host's total.
        EXPECT_TRUE(deposit(*host, 5));
        EXPECT_EQ(host->time_left(), 55);
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 15) << "added to what the store held";

    // Needed before the raise below: the default action of SIGHUP would end the test process.
    door_signals::install();
    // A destructor, so that the signal state is reset even when an ASSERT leaves the test early.
    // host is declared after it and is therefore destroyed before the reset.
    struct Forget {
        ~Forget() { door_signals::reset(); }  // also stops the watchdog
    } forget;
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Raised before the host is made, so the hang-up is already there when the start meets the
    // lock, and the log gives it as the end of the wait instead of the 3000 ms.
    std::raise(SIGHUP);
    auto host = make();
    EXPECT_EQ(host->unusable_store(), "");
    EXPECT_NE(system_log().find("not read at the start: database is locked (the wait for its lock ended with the "
                                "hang-up)"),
              std::string::npos)
        << system_log();
    // Closing the connection rolls back its open transaction and so frees the lock.
    sqlite3_close(other);
}

// A debt the start could not read is read again when the game ends, so
// the winnings still pay it before they reach the board.
TEST_F(StoreTest, ADebtTheLockedStartMissedIsPaidAtTheEnd) {
    // The fourth counter is the debt: 4 minutes owed, nothing in the bank.
    ASSERT_TRUE(UserStore(store_path()).add(CALLER, {0, 0, 0, 4}));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Built by hand instead of through make(), because the write-back has to be in the
    // configuration when the host is constructed.
    DoorConfig o = options();
    o.write_back.kind = WriteBackKind::moduser_dat;
    o.write_back.path = system_dir + MODUSER_NAME;
    o.write_back.bank_minutes = 0;
    DoorHost host(connection, o, DoorClock{[this] { return now_ms; }, [] { return std::time_t{1'800'000'000}; }});
    // The lock is let go only after the constructor has returned, so the start has missed the debt
    // and finish() is able to read it.
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The caller wins 10 minutes. At the end 4 of them pay the debt and the other 6 go to the
    // board, which finds them on the ninth line of the file, after eight empty ones.
    host.adjust_time(10);
    host.finish();
    EXPECT_EQ(read_file(system_dir + MODUSER_NAME), "\n\n\n\n\n\n\n\n6\n");
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->debt_minutes, 0);
    EXPECT_EQ(host.exit_status(), 0);
}

// ---- An earlier door's database ----------------------------------------------------------

// A database as the door made it before the debt column: the users table
// without debt_minutes, PRAGMA user_version 0, and two callers in it.
void make_old_store(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The counters differ from each other and between the two rows, so a migration that mixed up
    // columns or callers would show.
    const char* sql =
        "CREATE TABLE users (name TEXT PRIMARY KEY COLLATE NOCASE,"
        " bank_minutes_1 INTEGER NOT NULL DEFAULT 0, bank_minutes_2 INTEGER NOT NULL DEFAULT 0,"
        " bank_minutes_3 INTEGER NOT NULL DEFAULT 0, updated TEXT);"
        "INSERT INTO users VALUES ('JOHN DOE', 5, 6, 7, '2025-03-04 05:06:07');"
        "INSERT INTO users VALUES ('Someone Else', 1, 2, 3, '2025-01-02 03:04:05');";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

std::string user_version(const std::string& path) { return query_text(path, "PRAGMA user_version"); }
const std::string CURRENT_VERSION = std::to_string(USER_STORE_SCHEMA_VERSION);
// One row per column in table order, which query_text() gives as a single text with commas
// between.
std::string columns(const std::string& path) { return query_text(path, "SELECT name FROM pragma_table_info('users')"); }

constexpr const char* OLD_COLUMNS = "name,bank_minutes_1,bank_minutes_2,bank_minutes_3,updated";
// debt_minutes comes last because a column added to an existing table goes to the end. A new
// database has the same order, so one text serves for both.
constexpr const char* COLUMNS = "name,bank_minutes_1,bank_minutes_2,bank_minutes_3,updated,debt_minutes";

TEST_F(StoreTest, AnEarlierDoorsDatabaseGetsTheDebtAtItsFirstOpenItsRowsKept) {
    // Each way of opening the store has to migrate by itself, since any of them may be the first
    // to meet an old file. after_open is what JOHN DOE's row holds after that first operation: 5,
    // 6, 7 and a debt of 0, or of 3 where the operation itself adds 3.
    struct Case {
        const char* first;  // the operation that opens it first
        std::function<bool(const UserStore&)> open;
        BankCounters after_open;
    };
    const std::vector<Case> cases = {
        {"load", [](const UserStore& store) { return store.load("john doe").has_value(); }, {5, 6, 7, 0}},
        {"load with its check", [](const UserStore& store) { return store.load(CALLER, true).has_value(); },
         {5, 6, 7, 0}},
        {"add", [](const UserStore& store) { return store.add(CALLER, {0, 0, 0, 3}); }, {5, 6, 7, 3}},
        {"add for a new caller", [](const UserStore& store) { return store.add("New Caller", {2, 2, 2, 1}); },
         {5, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        TempDir fresh;
        const std::string path = fresh.path() + USER_STORE_NAME;
        make_old_store(path);
        // One UserStore serves the whole case, so the check, the migration and the later deposit
        // also show that the object copes with the schema changing between its calls.
        const UserStore store(path);

        // --check reads it as it stands and migrates nothing.
        EXPECT_EQ(store.check_without_writing(), UserStore::Look::whole);
        EXPECT_EQ(user_version(path), "0");
        EXPECT_EQ(columns(path), OLD_COLUMNS);

        ASSERT_TRUE(c.open(store)) << store.last_error();
        EXPECT_EQ(user_version(path), CURRENT_VERSION);
        EXPECT_EQ(columns(path), COLUMNS);
        EXPECT_EQ(store.load(CALLER), c.after_open);
        EXPECT_EQ(store.load("Someone Else"), (BankCounters{1, 2, 3, 0}));
        EXPECT_EQ(query_text(path, "SELECT updated FROM users WHERE name = 'Someone Else'"), "2025-01-02 03:04:05")
            << "a row nobody played is left as it was";

        // A second write after the migration. In the "add" case the row goes from 5, 6, 7, 3 to 6,
        // 7, 8, 7.
        ASSERT_TRUE(store.add(CALLER, {1, 1, 1, 4}));
        EXPECT_EQ(store.load(CALLER),
                  (BankCounters{c.after_open.minutes_1 + 1, c.after_open.minutes_2 + 1, c.after_open.minutes_3 + 1,
                                c.after_open.debt_minutes + 4}));
        EXPECT_EQ(query_text(path, "PRAGMA quick_check"), "ok");
    }

    // Through the door host, as a game starts on it.
    make_old_store(store_path());
    // The loop used directories of its own, so this old store in the fixture's directory is first
    // opened by the host's start.
    auto host = make();
    EXPECT_EQ(host->unusable_store(), "");
    EXPECT_EQ(host->current_user.bank_minutes_1, 5);
    EXPECT_EQ(host->debt_minutes(), 0);
    EXPECT_EQ(user_version(store_path()), CURRENT_VERSION);
}

TEST_F(StoreTest, ADatabaseAtItsVersionIsNotMigratedAgain) {
    ASSERT_TRUE(UserStore(store_path()).add(CALLER, {1, 2, 3, 4}));
    EXPECT_EQ(user_version(store_path()), CURRENT_VERSION) << "a new database is made at the current version";
    EXPECT_EQ(columns(store_path()), COLUMNS);
    // A second migration would add the column again, and fail.
    for (int open = 0; open < 3; ++open) {
        ASSERT_TRUE(UserStore(store_path()).add(CALLER, {1, 1, 1, 1})) << UserStore(store_path()).last_error();
        ASSERT_TRUE(UserStore(store_path()).load(CALLER, true));
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER), (BankCounters{4, 5, 6, 7}));
    EXPECT_EQ(user_version(store_path()), CURRENT_VERSION);

    // A later door's database: used as it stands, its version left.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &db), SQLITE_OK);
    // A version above the door's own must be neither refused nor set back, so that an older and a
    // newer door can share the file.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(UserStore(store_path()).add(CALLER, {1, 1, 1, 1}));
    EXPECT_EQ(UserStore(store_path()).load(CALLER), (BankCounters{5, 6, 7, 8}));
    EXPECT_EQ(user_version(store_path()), "7");
}

// Nodes starting at once on an earlier door's database: each migration
// waits for the other's, and no node's first deposit is lost to it.
TEST_F(StoreTest, NodesMigratingAtOnceAllSucceed) {
    constexpr int NODES = 6;
    constexpr int ROUNDS = 8;
    // The outcome depends on how the processes interleave, so the race is run several times, each
    // on a new old-style database.
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir fresh;
        const std::string path = fresh.path() + USER_STORE_NAME;
        make_old_store(path);
        // A starting gate: read() on the empty pipe returns only when every copy of the write end
        // is closed. That is why each child closes its own copy first; otherwise the children
        // would hold each other, and themselves, back for good.
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<pid_t> nodes;
        for (int node = 0; node < NODES; ++node) {
            // Processes and not threads, as nodes are: SQLite's file locks then work between them
            // as they do on a board.
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::close(start[1]);
                char go;
                (void)::read(start[0], &go, 1);  // returns when the parent closes its end
                // Half of them read first, as a game's start does.
                const UserStore store(path);
                // The readers may find the old schema and migrate it in load(), while the others
                // do so in add(), so both paths compete for the same migration.
                const bool ok = node % 2 == 0 ? store.load(CALLER, true).has_value() &&
                                                    store.add(CALLER, {1, 1, 1, 1})
                                              : store.add(CALLER, {1, 1, 1, 1});
                ::_exit(ok ? 0 : 1);
            }
            nodes.push_back(pid);
        }
        ::close(start[0]);
        ::close(start[1]);  // all go at once
        for (const pid_t pid : nodes) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        // Six nodes add 1 to each counter: 5, 6, 7 and 0 become 11, 12, 13 and 6. A deposit lost
        // to a migration would leave them lower.
        EXPECT_EQ(UserStore(path).load(CALLER), (BankCounters{5 + NODES, 6 + NODES, 7 + NODES, NODES}));
        EXPECT_EQ(user_version(path), CURRENT_VERSION);
        EXPECT_EQ(columns(path), COLUMNS);
    }
}

// ---- A full or read-only file system ------------------------------------------------------

// Mounts of this test process only, where it may mount (as root).
bool private_mounts() {
    // Run once and remembered, since the process stays in its new mount namespace for the rest of
    // its life. A root user without the right to unshare gets false, and the tests are skipped.
    static const bool ready = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
        // A new namespace can still share mount events with the one it came from. Making the whole
        // tree private keeps the mounts below from reaching the rest of the system.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ready;
}

// Has to be declared after the TempDir it covers, so that the mount is gone before the directory
// is removed. MNT_DETACH takes the mount out of the tree even if a file on it is still open.
struct Unmount {
    std::string path;
    ~Unmount() {
        if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST_F(StoreTest, ADepositOnAFullDiskIsNotMade) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace";
    TempDir small;
    // Small enough to fill at once, and apart from the disk that the other tests and the system
    // use.
    ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    Unmount unmount{small.path()};
    system_dir = small.path();

    auto host = make();
    // Made while there is room, so the store and its table exist and the later failure is that of
    // a deposit, not of making the store.
    ASSERT_TRUE(deposit(*host, 3));
    host->write_system_log_text(0, "Door : the disk fills up");  // the log keeps a page with room
    {
        const int fd = ::open((system_dir + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Whole blocks first for speed, then single bytes to use up whatever is left that is
        // smaller than a block.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    const std::string before = read_file(store_path());
    EXPECT_FALSE(deposit(*host, 5));
    // The failed deposit is taken back in the host too: the counter went from 3 to 8 and is 3
    // again, and of the 60 minutes only the first 3 are gone.
    EXPECT_EQ(host->current_user.bank_minutes_1, 3);
    EXPECT_EQ(host->time_left(), 57) << "the 5 minutes stay in the caller's time";
    EXPECT_NE(system_log().find("Door : JOHN DOE's deposit of 5 minutes not made: user store " + store_path() +
                                ": database or disk is full\n"),
              std::string::npos)
        << system_log();
    // The game ends while the disk is still full, so the comparison also covers what finish() does
    // with no room.
    host->finish();
    std::filesystem::remove(system_dir + "filler");
    EXPECT_EQ(read_file(store_path()), before);
    EXPECT_EQ(UserStore(store_path()).load(CALLER, true)->minutes_1, 3);
}

TEST_F(StoreTest, ADepositOnAReadOnlyStoreIsNotMade) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace";
    auto host = make();
    // Makes the store before it turns read-only; the bind mount needs an existing file to sit on.
    ASSERT_TRUE(deposit(*host, 3));
    // The store alone turns read-only: a bind mount of it, remounted.
    ASSERT_EQ(::mount(store_path().c_str(), store_path().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    Unmount unmount{store_path()};
    // A second call is needed because Linux ignores MS_RDONLY when the bind mount is first made.
    // The directory around the file stays writable, so the log can still take the message. A
    // descriptor opened before the mount would still write, so the refusal depends on the store
    // being opened by its path again.
    ASSERT_EQ(::mount(nullptr, store_path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    EXPECT_FALSE(deposit(*host, 5));
    EXPECT_EQ(host->time_left(), 57);
    EXPECT_NE(system_log().find("Door : JOHN DOE's deposit of 5 minutes not made: user store " + store_path() +
                                ": attempt to write a readonly database\n"),
              std::string::npos)
        << system_log();
    // Reading still works through the read-only mount, and shows the first deposit alone.
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 3);
}

}  // namespace
}  // namespace zm::test
