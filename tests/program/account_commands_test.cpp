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
// The door's view: a UTF-8 locale, local time three hours east of UTC, so
// that a time shown in UTC is caught.
const std::vector<std::string> ENVIRONMENT = {"LC_ALL=C.UTF-8", "TZ=ZMT-3"};
// The sign in TZ is reversed by POSIX: it gives what is added to local time to reach UTC, so ZMT-3
// lies east and its local time is UTC plus three hours. This offset and the TZ entry must be
// changed together, or every expected time is wrong.
constexpr std::time_t LOCAL_OFFSET = 3 * 3600;

// In the door's zone this is 22:33:20 on the same day, so a creation date alone does not tell UTC
// from local time. The login and lock times do: LOGGED_IN must show as 23:33, not 20:33.
constexpr std::time_t CREATED = 1766000000;     // 2025-12-17 19:33:20 UTC
constexpr std::time_t LOGGED_IN = 1766090000;   // 2025-12-18 20:33:20 UTC
// The door's clock, frozen: the locks below hold at it.
constexpr std::time_t NOW = 1766100000;         // 2025-12-18 23:20:00 UTC, 02:20 on the 19th locally
// The two ends differ so that a name's lock and an address's lock cannot be mixed up in the
// output. Both cross midnight locally: this one is 23:30 UTC on the 18th and shows as 2025-12-19
// 02:30, the address's as 02:35.
constexpr std::time_t NAME_LOCK_END = NOW + 600;
constexpr std::time_t ADDRESS_LOCK_END = NOW + 900;
constexpr std::time_t ENDED = NOW - 1;          // a lock that no longer holds
constexpr const char* PASSWORD = "old secret 1";
constexpr const char* NEW_PASSWORD = "brand new 22";
const std::string ZOE = utf8_to_cp437("Zoë");  // as the store keeps it

// The status stays -1 when the door did not start or gave no exit status. No case expects that
// value, so such a run fails its status check.
struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs one command to its end. The input is closed after sending, so that a command reading
// standard input meets its end instead of waiting; with the default empty input it meets the end
// at once. Both streams are collected after the wait for exit, when the command has had its whole
// say. Expectations can rely on the clock because it is frozen at NOW.
Finished run_command(const std::vector<std::string>& args, std::string_view input = {}) {
    DoorProcess door(args, {.frozen_second = NOW, .environment = ENVIRONMENT});
    if (!door.started()) return {};
    door.send(input);
    door.close_input();
    Finished run;
    run.status = door.wait_exit().value_or(-1);
    run.out = door.output();
    run.err = door.errors();
    return run;
}

// A second as the door shows it in its local time.
std::string local(std::time_t when, const char* format = "%Y-%m-%d %H:%M") {
    // Shifting first and then splitting the time as UTC gives the door's local time whatever zone
    // the test process itself runs in. localtime would use the test's own zone instead.
    const std::time_t shifted = when + LOCAL_OFFSET;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char text[32];
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
    // so an empty string is returned in its place. The default format needs 16 characters and the
    // terminator.
    return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

// An empty line in the middle is kept as an empty string, which the list test needs for the gap
// between its two tables. The newline at the end adds no extra element: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A system directory with a play log and four accounts: Alice has played,
// Bob is locked by the sysop and his name after failed logins, Carol's
// logins are locked after failures, Zoë has never logged in. Alice and
// Carol have deposits; Frank is a board's caller with deposits and Gina one
// with games, neither with an account. Logins for the name Mallory (no
// account), from 127.0.0.1 and from one IPv6 /64 are locked; an ended lock
// of 192.0.2.7 is left over.
struct Board {
    // Fills the directory step by step and returns at the first step that fails. A constructor
    // cannot use the ASSERT macros, as they return a value-less return from a void function, so
    // failure shows as ready staying false; tests assert it and print the store's last error.
    Board() {
        prepare_system_dir(dir);
        dir.write("HZWSLOTS.LOG", "18/12/25 010 005 Gina\r\n18/12/25 003 000 Alice\r\n");
        // One hash serves all four accounts, so hashing is paid for once per board. Its cost is
        // below the door's own, which lets password_needs_rehash tell this hash from one the door
        // has made.
        const std::optional<std::string> hash = hash_password(PASSWORD, CHEAP);
        if (!hash) return;
        for (const std::string& name : {std::string("Alice"), std::string("Bob"), std::string("Carol"), ZOE})
            if (accounts.create(name, *hash, CREATED) != AccountStore::Change::done) return;
        // The day is started with 60 minutes and then cut to 42, so that the list must show what
        // is left and not what was given. This call also records LOGGED_IN as Alice's last login.
        if (accounts.start_day("Alice", "2025-12-18", 60, LOGGED_IN) != std::optional<std::int64_t>(60)) return;
        if (accounts.set_minutes_left("Alice", 42) != AccountStore::Change::done) return;
        if (accounts.set_locked("Bob", true) != AccountStore::Change::done) return;
        // Counted apart from the lock below, so that the unlock case can check both: the lock must
        // go and the count must start again.
        for (int i = 0; i < 3; ++i) accounts.count_failure(LoginKey::name, "Carol", NOW - 60);
        // "bob" is in lower case while the account is Bob. The list must still show this lock in
        // Bob's row, and unlocking "Bob" must lift it, so names of locks are matched without
        // regard to case.
        const std::pair<LoginKey, const char*> name_locks[] = {
            {LoginKey::name, "Carol"}, {LoginKey::name, "bob"}, {LoginKey::name, "Mallory"}};
        for (const auto& [kind, key] : name_locks)
            if (!accounts.lock_logins(kind, key, NAME_LOCK_END)) return;
        // The IPv6 key is the whole /64 network, the form in which the list prints it. The last
        // lock ended one second before NOW, so it is stored but must count as no lock.
        if (!accounts.lock_logins(LoginKey::address, "127.0.0.1", ADDRESS_LOCK_END) ||
            !accounts.lock_logins(LoginKey::address, "2001:db8:1:2::/64", ADDRESS_LOCK_END) ||
            !accounts.lock_logins(LoginKey::address, "192.0.2.7", ENDED))
            return;
        // Set last, so true means that every earlier step worked too. The deposits go through
        // UserStore into the same file that holds the accounts, and Frank's are added although no
        // account has his name.
        ready = UserStore(store_path()).add("Alice", {5, 6, 7}) && UserStore(store_path()).add("Carol", {1, 2, 3, 4}) &&
                UserStore(store_path()).add("Frank", {1, 0, 0});
    }
    std::string store_path() const { return dir.path() + USER_STORE_NAME; }
    // Puts the directory option in front of the command, so that each case lists just the command
    // itself. The vector is taken by value and changed as a copy.
    std::vector<std::string> args(std::vector<std::string> command) const {
        command.insert(command.begin(), {"--system-dir", dir.path()});
        return command;
    }
    // Gives an empty string both for a missing account and for a failed look-up. Cases that must
    // tell these apart check accounts.failure() as well.
    std::string hash_of(const std::string& name) const {
        const std::optional<Account> account = accounts.find(name);
        return account ? account->password_hash : "";
    }
    // Asks as of NOW, the door's frozen time, and not the real time, by which these locks would
    // end up judged differently from the way the door judges them.
    bool locked(LoginKey kind, const std::string& key) const {
        return accounts.locked_until(kind, key, NOW).has_value();
    }

    // Must stand before accounts: members are initialized in the order of declaration, and the
    // store's path is built from dir. Destruction runs the other way, so the store is gone before
    // the directory object is.
    TempDir dir;
    AccountStore accounts{dir.path() + USER_STORE_NAME};
    bool ready = false;
};

TEST(AccountCommands, ListShowsEachAccountAndEveryLockInColumnsButNoHash) {
    const Board board;
    ASSERT_TRUE(board.ready) << board.accounts.last_error();
    const Finished run = run_command(board.args({"--list-accounts"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // "$argon2" is how an encoded Argon2 hash begins, so one search covers the hashes of all the
    // accounts.
    EXPECT_EQ(run.out.find("$argon2"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(PASSWORD), std::string::npos);
    const std::string name_end = local(NAME_LOCK_END);
    const std::string address_end = local(ADDRESS_LOCK_END);
    // Bob's and Carol's name locks stand in their rows, the rest below; the
    // ended lock of 192.0.2.7 nowhere.
    const std::vector<std::string> expected = {
        "NAME   CREATED     LAST LOGIN        MINUTES LEFT      LOCKED",
        "Alice  2025-12-17  " + local(LOGGED_IN) + "  42 on 2025-12-18  -",
        "Bob    2025-12-17  never             none given yet    by the sysop; after failed logins, until " + name_end,
        "Carol  2025-12-17  never             none given yet    after failed logins, until " + name_end,
        "Zoë    2025-12-17  never             none given yet    -",
        "",
        "LOGINS LOCKED FOR          UNTIL",
        "address 127.0.0.1          " + address_end,
        "address 2001:db8:1:2::/64  " + address_end,
        "name Mallory               " + name_end,
    };
    // Comparing whole lines also fixes the order and the spacing. Each column is its widest entry
    // plus two blanks: names take 5 + 2 = 7, and lock keys take 25 + 2 = 27 for the IPv6 network.
    // Zoë has three characters but four bytes in UTF-8, so its row lines up only if the padding
    // counts characters.
    EXPECT_EQ(lines_of(run.out), expected) << run.out;
    EXPECT_EQ(board.dir.read(SYSTEM_LOG_NAME), "") << "a list changes nothing";
}

// A name as long as an account's may be keeps every column in line.
TEST(AccountCommands, TheColumnsAreAsWideAsTheWidestName) {
    TempDir dir;
    prepare_system_dir(dir);
    const AccountStore accounts(dir.path() + USER_STORE_NAME);
    // All ASCII, so a byte position found in a line below is also its column on the screen.
    const std::string longest(LONGEST_ACCOUNT_NAME, 'W');
    const std::optional<std::string> hash = hash_password(PASSWORD, CHEAP);
    ASSERT_TRUE(hash);
    for (const std::string& name : {std::string("Al"), longest})
        ASSERT_EQ(accounts.create(name, *hash, CREATED), AccountStore::Change::done);
    const Finished run = run_command({"--system-dir", dir.path(), "--list-accounts"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // The heading and two accounts. With no lock in the store, neither the empty line nor the
    // second table is printed.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    // Two blanks separate the columns. The limit is 35 characters, so the second column starts at
    // offset 37, for the short name as well as for the long one.
    const std::size_t column = longest.size() + 2;
    EXPECT_EQ(lines[0].find("CREATED"), column) << run.out;
    for (const std::string& line : {lines[1], lines[2]}) EXPECT_EQ(line.find("2025-12-17"), column) << run.out;
}

TEST(AccountCommands, EachChangeIsDoneSaidAndLogged) {
    // One command with all it should leave behind. An empty out marks a refused command, for which
    // the loop expects an empty log; a filled one must appear on standard output and as the single
    // log line. out is written without its newline, err with it.
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string input;
        // 0 when the change was made, 1 when it was refused, and 2 when the argument could not be
        // understood, as with a text that is no address.
        int status;
        std::string out;  // also the log line's text after "Door : sysop: "
        std::string err;
        // Looks at the store after the door has exited. It is null where the message, the log and
        // Alice's unchanged hash say enough.
        std::function<void(const Board&)> check;
    };
    const std::vector<Case> cases = {
        {"lock: the password still right, the account locked", {"--lock-account", "alice"}, "", 0,
         "account Alice locked", "",
         [](const Board& t) {
             // Read through the store object that was made before the door ran, so a change by
             // another process must be visible in it.
             const std::optional<Account> alice = t.accounts.find("Alice");
             ASSERT_TRUE(alice);
             EXPECT_TRUE(alice->locked);
             EXPECT_TRUE(password_matches(alice->password_hash, PASSWORD));
             EXPECT_EQ(alice->minutes_left, 42);
         }},
        {"a name in the locale's encoding", {"--lock-account", "zoë"}, "", 0, "account Zoë locked", "",
         [](const Board& t) { EXPECT_TRUE(t.accounts.find(ZOE)->locked); }},
        {"unlock: the sysop's lock and the name's lock go", {"--unlock-account", "Bob"}, "", 0,
         "account Bob unlocked: the sysop's lock and the lock after failed logins (until " + local(NAME_LOCK_END) +
             ") lifted",
         "",
         [](const Board& t) {
             // Two separate records: the sysop's lock is a flag of the account, the other is kept
             // under the login name. One command must clear both, and the message names both.
             EXPECT_FALSE(t.accounts.find("Bob")->locked);
             EXPECT_FALSE(t.locked(LoginKey::name, "Bob"));
             EXPECT_TRUE(t.locked(LoginKey::address, "127.0.0.1")) << "an address stays locked";
         }},
        {"unlock: a lock after failed logins goes, and its failures", {"--unlock-account", "carol"}, "", 0,
         "account Carol unlocked: the lock after failed logins (until " + local(NAME_LOCK_END) + ") lifted", "",
         [](const Board& t) {
             EXPECT_FALSE(t.locked(LoginKey::name, "Carol"));
             // An empty answer from the look-up above could also come from a store that failed to
             // read. Checking for no failure makes sure that it means no lock.
             EXPECT_EQ(t.accounts.failure(), StoreFailure::none);
             // The count returned includes the failure being added. The board had three at NOW -
             // 60, so 1 means that this one starts a new count.
             EXPECT_EQ(t.accounts.count_failure(LoginKey::name, "Carol", NOW), 1)
                 << "the earlier failures are forgotten";
         }},
        {"unlock: a name no account has", {"--unlock-account", "Mallory"}, "", 0,
         "logins for the name Mallory unlocked: the lock after failed logins (until " + local(NAME_LOCK_END) +
             ") lifted",
         "", [](const Board& t) { EXPECT_FALSE(t.locked(LoginKey::name, "Mallory")); }},
        {"unlock: nothing locked", {"--unlock-account", "Alice"}, "", 1, "",
         "zephyrmandolin: nothing to unlock: account Alice is not locked\n", nullptr},
        {"unlock: no account and no lock", {"--unlock-account", "Nobody"}, "", 1, "",
         "zephyrmandolin: nothing to unlock: no account is named Nobody and logins for the name are not locked\n",
         nullptr},
        {"unlock an address", {"--unlock-address", "127.0.0.1"}, "", 0,
         "logins from 127.0.0.1 unlocked: the lock after failed logins (until " + local(ADDRESS_LOCK_END) +
             ") lifted",
         "",
         [](const Board& t) {
             EXPECT_FALSE(t.locked(LoginKey::address, "127.0.0.1"));
             EXPECT_TRUE(t.locked(LoginKey::name, "Mallory")) << "the names stay locked";
         }},
        {"unlock an address as a mapped IPv6 address", {"--unlock-address", "::ffff:127.0.0.1"}, "", 0,
         "logins from 127.0.0.1 unlocked: the lock after failed logins (until " + local(ADDRESS_LOCK_END) +
             ") lifted",
         "", [](const Board& t) { EXPECT_FALSE(t.locked(LoginKey::address, "127.0.0.1")); }},
        {"unlock an IPv6 address: its /64 is counted", {"--unlock-address", "2001:DB8:1:2:aaaa::5"}, "", 0,
         "logins from 2001:db8:1:2::/64 unlocked: the lock after failed logins (until " + local(ADDRESS_LOCK_END) +
             ") lifted",
         "", [](const Board& t) { EXPECT_FALSE(t.locked(LoginKey::address, "2001:db8:1:2::/64")); }},
        {"unlock an address whose lock has ended", {"--unlock-address", "192.0.2.7"}, "", 1, "",
         "zephyrmandolin: nothing to unlock: logins from 192.0.2.7 are not locked\n", nullptr},
        {"unlock no address", {"--unlock-address", "example.org"}, "", 2, "",
         "zephyrmandolin: --unlock-address: 'example.org' is no IPv4 or IPv6 address, nor local\n", nullptr},
        {"create: the account made, its minutes given at its first login", {"--create-account", "Dave"},
         std::string(NEW_PASSWORD) + "\n", 0, "account Dave made", "",
         [](const Board& t) {
             const std::optional<Account> dave = t.accounts.find("Dave");
             ASSERT_TRUE(dave);
             EXPECT_TRUE(password_matches(dave->password_hash, NEW_PASSWORD));
             EXPECT_FALSE(password_needs_rehash(dave->password_hash)) << "made at the door's cost";
             EXPECT_EQ(dave->created, NOW);
             // An empty day means that no day has been started for the account, so its minutes are
             // still to be given at the first login.
             EXPECT_EQ(dave->day, "");
             EXPECT_FALSE(dave->locked);
         }},
        {"create: a name in the locale's encoding", {"--create-account", "Zoë Two"}, std::string(NEW_PASSWORD) + "\n",
         0, "account Zoë Two made", "",
         [](const Board& t) { EXPECT_TRUE(t.accounts.find(utf8_to_cp437("Zoë Two"))); }},
        {"create: an account has the name", {"--create-account", "alice"}, std::string(NEW_PASSWORD) + "\n", 1, "",
         "zephyrmandolin: an account named Alice already exists\n", nullptr},
        {"create: a board's caller with deposits has the name", {"--create-account", "FRANK"},
         std::string(NEW_PASSWORD) + "\n", 1, "",
         "zephyrmandolin: the name FRANK is a board's caller's (deposits or games in this system directory): no "
         "account is made for it\n",
         [](const Board& t) { EXPECT_FALSE(t.accounts.find("Frank")); }},
        {"create: a board's caller with games has the name", {"--create-account", "Gina"},
         std::string(NEW_PASSWORD) + "\n", 1, "",
         "zephyrmandolin: the name Gina is a board's caller's (deposits or games in this system directory): no "
         "account is made for it\n",
         [](const Board& t) { EXPECT_FALSE(t.accounts.find("Gina")); }},
        {"create: the login's rule of names", {"--create-account", "dave@board"}, std::string(NEW_PASSWORD) + "\n",
         1, "", "zephyrmandolin: a name cannot hold '@'\n", nullptr},
        {"create: a blank at the end", {"--create-account", "Dave "}, std::string(NEW_PASSWORD) + "\n", 1, "",
         "zephyrmandolin: a name cannot begin or end with a blank\n", nullptr},
        {"create: a name too long", {"--create-account", std::string(LONGEST_ACCOUNT_NAME + 1, 'D')},
         std::string(NEW_PASSWORD) + "\n", 1, "", "zephyrmandolin: a name needs 1 to 35 characters\n", nullptr},
        {"create: a character code page 437 lacks", {"--create-account", "Dave ☃"},
         std::string(NEW_PASSWORD) + "\n", 1, "", "zephyrmandolin: a name takes only characters of code page 437\n",
         nullptr},
        {"create: a short password refused, nothing made", {"--create-account", "Dave"}, "seven 7\n", 1, "",
         "zephyrmandolin: a password needs at least 8 characters\n",
         [](const Board& t) {
             EXPECT_FALSE(t.accounts.find("Dave"));
             EXPECT_EQ(t.accounts.failure(), StoreFailure::none);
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
             // The line is sent as UTF-8, 17 bytes for 14 characters, but the hash is made over
             // the code page 437 form with one byte for each. Hashing the bytes as they came would
             // give a password that fails at the login.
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
             // A name without deposits loads as zero counters and not as an empty optional, so
             // this is what a removed caller looks like.
             EXPECT_EQ(UserStore(t.store_path()).load("Carol"), std::optional<BankCounters>(BankCounters{}));
             // The board gave three counters; the fourth is zero by default.
             EXPECT_EQ(UserStore(t.store_path()).load("Alice"), std::optional<BankCounters>({5, 6, 7, 0}));
             // Alice, Bob and Zoë remain. Frank is not counted, since deposits alone make no
             // account.
             EXPECT_EQ(t.accounts.list()->size(), 3u);
             EXPECT_EQ(t.dir.read("HZWSLOTS.LOG"), "18/12/25 010 005 Gina\r\n18/12/25 003 000 Alice\r\n");
             // The board locked this name, so the removal must have lifted the lock too. Left in
             // place, it would meet a new account of the same name.
             EXPECT_FALSE(t.locked(LoginKey::name, "Carol"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case, since the commands change the store and several cases need
        // Alice, Bob or Carol as first set up.
        const Board board;
        ASSERT_TRUE(board.ready) << board.accounts.last_error();
        // Taken before the door runs, to compare with after a refusal. The hash itself is compared
        // because a new hash of the same password would still match that password.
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
            // Only the end is compared, as the line begins with its time. Standard output is in
            // the locale's UTF-8 while the log is in code page 437, so the expected text is
            // converted: the ë of Zoë is two bytes in one and one byte in the other.
            EXPECT_TRUE(log.ends_with(" node 0  Door : sysop: " + utf8_to_cp437(c.out) + "\n")) << log;
        }
        EXPECT_EQ(log.find(NEW_PASSWORD), std::string::npos);
        EXPECT_EQ(log.find("$argon2"), std::string::npos);
        // Calling an empty std::function throws, so cases without a check are passed over here.
        if (c.check) c.check(board);
        if (c.status != 0) {
            EXPECT_EQ(board.hash_of("Alice"), old_hash) << "a refused password changes nothing";
        }
    }
}

TEST(AccountCommands, AnUnknownNameChangesNothing) {
    // One board serves all three commands, since none of them may change it. A change by any of
    // them shows in the comparison of the store's bytes at the end.
    const Board board;
    ASSERT_TRUE(board.ready) << board.accounts.last_error();
    const std::string before = board.dir.read(USER_STORE_NAME);
    for (const char* option : {"--lock-account", "--reset-password", "--remove-account"}) {
        SCOPED_TRACE(option);
        // The password line is given to each command, so that --reset-password is refused for the
        // name and not for a missing password.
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
    // Replaces the whole store with bytes that are no store. What the board had put there no
    // longer matters, which is why ready is not asserted.
    board.dir.write(USER_STORE_NAME, std::string(4096, 'x'));
    for (const char* option : {"--list-accounts", "--lock-account"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> command{option};
        if (std::string_view(option) != "--list-accounts") command.push_back("Alice");
        const Finished run = run_command(board.args(command));
        // A store that cannot be used gives 2, apart from the 1 of a name that is not found, so a
        // script can tell the two.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Only the beginning is fixed: the reason in the parentheses comes from the failure
        // itself.
        EXPECT_TRUE(run.err.starts_with("zephyrmandolin: the user store " + board.store_path() + " cannot be used ("))
            << run.err;
    }
}

// Typed at the sysop's terminal: twice, never echoed. Two that differ stop
// the command with nothing changed, as passwd(1) does: the sysop runs it
// again rather than wonder which of the two he typed wrong.
TEST(AccountCommands, ANewPasswordTypedAtTheTerminal) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        // Typed at the second prompt. The first entry is NEW_PASSWORD in every case, so this one
        // decides whether the two agree.
        std::string second;
        int status;
        std::string done;  // said when done
        std::function<void(const Board&)> check;
    };
    const Case cases[] = {
        {"reset: the two differ", {"--reset-password", "Alice"}, "brand new 23", 1, "",
         [](const Board& t) { EXPECT_TRUE(password_matches(t.hash_of("Alice"), PASSWORD)); }},
        {"reset: the two alike", {"--reset-password", "Alice"}, NEW_PASSWORD, 0, "account Alice given a new password",
         [](const Board& t) { EXPECT_TRUE(password_matches(t.hash_of("Alice"), NEW_PASSWORD)); }},
        {"create: the two differ", {"--create-account", "Dave"}, "brand new 23", 1, "",
         [](const Board& t) {
             EXPECT_FALSE(t.accounts.find("Dave"));
             EXPECT_EQ(t.accounts.failure(), StoreFailure::none);
         }},
        {"create: the two alike", {"--create-account", "Dave"}, NEW_PASSWORD, 0, "account Dave made",
         [](const Board& t) { EXPECT_TRUE(password_matches(t.hash_of("Dave"), NEW_PASSWORD)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Board board;
        ASSERT_TRUE(board.ready) << board.accounts.last_error();
        // A terminal in place of the pipes of run_command, which makes the door prompt instead of
        // reading one line. The options are named in another order than for DoorProcess because
        // designated initializers must follow the order of declaration.
        PtyDoor door(board.args(c.command), {.environment = ENVIRONMENT, .frozen_second = NOW});
        ASSERT_TRUE(door.started());
        // Each password is sent after its prompt has appeared. Typed sooner, it could be echoed by
        // a terminal whose echo is still on, and the test would fail by chance.
        ASSERT_TRUE(door.wait_for("New password: ")) << door.output();
        // A carriage return is what the Enter key sends.
        door.send(std::string(NEW_PASSWORD) + "\r");
        ASSERT_TRUE(door.wait_for("Password again: ")) << door.output();
        door.send(c.second + "\r");
        EXPECT_EQ(door.wait_exit(), c.status) << door.output();
        // "brand new" begins both passwords used here, so one search finds an echo of either
        // entry. The output holds all that the terminal showed, prompts and messages together.
        EXPECT_EQ(door.output().find("brand new"), std::string::npos) << door.output();
        if (c.done.empty()) {
            EXPECT_NE(door.output().find("zephyrmandolin: the two passwords differ"), std::string::npos)
                << door.output();
            EXPECT_EQ(board.dir.read(SYSTEM_LOG_NAME), "");
        } else {
            EXPECT_NE(door.output().find(c.done), std::string::npos) << door.output();
        }
        c.check(board);
    }
}

// A fresh install: no system directory yet. The list says so; a new
// account, a new password and a removal make it as a start of the door
// does; the rest look for what is not there and make nothing.
TEST(AccountCommandsWithoutASystemDirectory, TheListSaysSoAndACreateMakesIt) {
    // Unlike the table of changes above, out holds its newline here. {DIR} in err stands for the
    // directory, whose path is known only when the case runs. dir_made and store_made are separate
    // because a reset or a removal makes the directory but no store.
    struct Case {
        std::vector<std::string> command;
        std::string input;
        int status;
        std::string out;
        std::string err;
        bool dir_made;
        bool store_made;
    };
    const Case cases[] = {
        {{"--list-accounts"}, "", 2, "", "zephyrmandolin: the system directory {DIR} does not exist\n", false, false},
        {{"--create-account", "Ann"}, std::string(NEW_PASSWORD) + "\n", 0, "account Ann made\n", "", true, true},
        {{"--reset-password", "Ann"}, std::string(NEW_PASSWORD) + "\n", 1, "",
         "zephyrmandolin: no account is named Ann\n", true, false},
        {{"--remove-account", "Ann"}, "", 1, "", "zephyrmandolin: no account is named Ann\n", true, false},
        {{"--lock-account", "Ann"}, "", 1, "", "zephyrmandolin: no account is named Ann\n", false, false},
        {{"--unlock-account", "Ann"}, "", 1, "",
         "zephyrmandolin: nothing to unlock: no account is named Ann and logins for the name are not locked\n", false,
         false},
        {{"--unlock-address", "127.0.0.1"}, "", 1, "",
         "zephyrmandolin: nothing to unlock: logins from 127.0.0.1 are not locked\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0]);
        TempDir parent;
        // Two levels are missing, so making the directory means making its parent as well. The
        // slash at the end lets file names be appended directly.
        const std::string missing = parent.path() + "not/there/";
        std::vector<std::string> args = {"--system-dir", missing};
        args.insert(args.end(), c.command.begin(), c.command.end());
        const Finished run = run_command(args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        std::string err = c.err;
        // Replaces the five characters of {DIR} in the one message that has it; the others are
        // compared as they stand.
        if (const std::size_t at = err.find("{DIR}"); at != std::string::npos) err.replace(at, 5, missing);
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(std::filesystem::is_directory(missing), c.dir_made);
        EXPECT_EQ(std::filesystem::exists(missing + USER_STORE_NAME), c.store_made);
        if (c.store_made) {
            // The account is returned by value, so it outlives the temporary store it was read
            // from.
            const std::optional<Account> ann = AccountStore(missing + USER_STORE_NAME).find("Ann");
            ASSERT_TRUE(ann);
            EXPECT_TRUE(password_matches(ann->password_hash, NEW_PASSWORD));
            EXPECT_TRUE(std::filesystem::exists(missing + SYSTEM_LOG_NAME)) << "the sysop's line is kept";
        }
    }
}

// A directory with no store yet: no accounts, and none made by a look.
TEST(AccountCommandsWithoutAStore, NothingIsListedAndNothingMade) {
    TempDir dir;
    prepare_system_dir(dir);
    const Finished list = run_command({"--system-dir", dir.path(), "--list-accounts"});
    // A directory without a store is an empty list and a success, while a missing directory gives
    // 2.
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "No accounts.\n");
    EXPECT_EQ(list.err, "");
    const Finished lock = run_command({"--system-dir", dir.path(), "--lock-account", "Alice"});
    EXPECT_EQ(lock.status, 1);
    EXPECT_EQ(lock.err, "zephyrmandolin: no account is named Alice\n");
    // Checked after both commands, so neither the list nor the failed lock may create the store
    // just by looking into it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + USER_STORE_NAME));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + SYSTEM_LOG_NAME));
}

}  // namespace
}  // namespace zm::test
