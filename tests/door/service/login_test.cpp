// The login of a player without a board, as he sees it on the scripted
// host's virtual screen, over a real user store: making an account and
// logging in to it, the failed tries with their delays and the third one
// ending the connection, the locks by name and by address across
// connections and their end, the rehash at another cost, the sysop's lock,
// and what is never echoed or logged.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/records.h"
#include "service/login.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/user_store.h"
#include "support/door_test_support.h"
#include "support/scripted_host.h"
#include "support/scripted_login.h"

namespace zm::test {
namespace {

// Cheap hashes keep the tests quick; the login's unknown-name check still
// runs at the door's own cost.
constexpr PasswordCost CHEAP{1, 8192};
constexpr PasswordCost OTHER_CHEAP{2, 8192};
constexpr const char* ADDRESS = "192.0.2.7";
constexpr const char* PASSWORD = "hunter2-secret";

constexpr const char* NO_MATCH = "That name and password match no account.";
constexpr const char* OFFER_LINE = " N: make a new account named ";

// One connection: a scripted caller with his keys, on the store's clock.
struct Call {
    ScriptedHost host;
    std::unique_ptr<ScriptedLogin> terminal;
    LoginOutcome outcome;
};

class LoginTest : public ::testing::Test {
protected:
    TempDir store_dir;
    AccountStore accounts{store_dir.path() + "users.db"};
    std::string play_log = store_dir.path() + "HZWSLOTS.LOG";
    std::uint32_t clock = 1'800'000'000;  // carried from one connection to the next

    // One connection from address typing keys; its clock ends where its
    // pauses took it.
    std::unique_ptr<Call> call(std::string_view keys, std::string address = ADDRESS, bool utf8 = false,
                               PasswordCost cost = CHEAP) {
        auto c = std::make_unique<Call>();
        c->host.now = clock;
        c->host.press(keys);
        c->terminal = std::make_unique<ScriptedLogin>(c->host, utf8);
        c->outcome = run_login(*c->terminal, accounts, {std::move(address), "Night Owl BBS", cost, play_log});
        clock = c->host.now;
        return c;
    }
    // An account made straight in the store.
    void make_account(const std::string& name, const std::string& password, PasswordCost cost = CHEAP) {
        const std::optional<std::string> hash = hash_password(password, cost);
        ASSERT_TRUE(hash);
        ASSERT_EQ(accounts.create(name, *hash, clock), AccountStore::Change::done);
    }
    static std::string keys_for(const std::string& name, const std::string& password) {
        return name + "\r" + password + "\r";
    }
};

// The lines from first to last of the screen, trimmed.
std::vector<std::string> rows(const ScriptedHost& host, int first, int last) {
    std::vector<std::string> out;
    for (int line = first; line <= last; ++line) out.push_back(host.trimmed_line(line));
    return out;
}

// The sysop types an address as he likes; the lock is found under the
// key the login counted it by.
TEST(CountedAddress, ATypedAddressIsTheKeyItsFailuresWereCountedBy) {
    struct Case {
        const char* typed;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa::5", "2001:db8:1:2::/64"},
        {"2001:DB8:1:2::", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::/64", "2001:db8:1:2::/64"},
        {"local", "local"},
        {"192.0.2.7/64", std::nullopt},
        {"192.0.2", std::nullopt},
        {"example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(counted_address(std::string_view(c.typed)), c.key) << c.typed;
}

TEST(LoginDelay, DoublesFromOneSecondUpToThirty) {
    const std::vector<std::pair<int, int>> cases{{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30},
                                                 {10, 30}, {1000, 30}, {0, 1}};
    for (const auto& [count, seconds] : cases) EXPECT_EQ(login_delay_seconds(count), seconds) << count;
}

TEST_F(LoginTest, ScreenShowsTheBannerTheInvitationAndTheFields) {
    auto c = call("Sam Spade\rsecret");  // gone before Enter on the password
    const std::string frame_top = "╔" + [] { std::string s; for (int i = 0; i < 77; ++i) s += "═"; return s; }() + "╗";
    const std::string frame_bottom = "╙" + [] { std::string s; for (int i = 0; i < 77; ++i) s += "─"; return s; }() + "╜";
    EXPECT_EQ(rows(c->host, 1, 9),
              (std::vector<std::string>{
                  frame_top,
                  "║ HzW Zephyrmandolin V1.30  Night Owl BBS" + std::string(13 + 24, ' ') + "║",
                  frame_bottom,
                  "",
                  " Log in to play. A name nobody has yet makes you a new account.",
                  "",
                  " Name     : Sam Spade",
                  " Password :",
                  "",
              }));
    // The board's name over columns 29 to 54, in the game screen's colour.
    EXPECT_EQ(c->host.text_at(29, 2, 13), "Night Owl BBS");
    EXPECT_EQ(c->host.cell(29, 2).code, 'A');
    EXPECT_EQ(c->host.cell(2, 5).code, 'C');
    EXPECT_EQ(c->host.cell(2, 7).code, 'B');
    EXPECT_EQ(c->host.cell(13, 7).code, 'G');
    EXPECT_TRUE(c->outcome.name.empty());
    EXPECT_TRUE(c->outcome.store_problem.empty());
    EXPECT_TRUE(c->host.system_log.empty());
}

TEST_F(LoginTest, AnUnknownNameMakesAnAccountThatThenLogsInWithoutRegardToCase) {
    auto made = call(keys_for("New Player", PASSWORD) + "N" + PASSWORD + "\r");
    EXPECT_EQ(made->outcome.name, "New Player");
    EXPECT_TRUE(made->outcome.created);
    EXPECT_EQ(rows(made->host, 10, 13),
              (std::vector<std::string>{
                  " " + std::string(NO_MATCH),
                  OFFER_LINE + std::string("New Player, Enter: try again"),
                  " Password again :",
                  " Account made. Welcome, New Player!",
              }));
    EXPECT_EQ(made->terminal->pauses, (std::vector<int>{1, 2}));
    EXPECT_EQ(made->host.system_log, (std::vector<std::string>{"Door : account New Player made from 192.0.2.7"}));
    const std::optional<Account> account = accounts.find("NEW PLAYER");
    ASSERT_TRUE(account);
    EXPECT_TRUE(password_matches(account->password_hash, PASSWORD));

    auto again = call(keys_for("nEW pLAYER", PASSWORD), "198.51.100.1");
    EXPECT_EQ(again->outcome.name, "New Player");
    EXPECT_FALSE(again->outcome.created);
    EXPECT_TRUE(again->terminal->pauses.empty());
    EXPECT_EQ(again->host.system_log,
              (std::vector<std::string>{"Door : New Player logged in from 198.51.100.1"}));
}

TEST_F(LoginTest, WrongPasswordAndUnknownNameLookAndTakeTheSame) {
    make_account("Alice", PASSWORD);
    auto wrong = call(keys_for("Alice", "not-her-password") + "\r");
    TempDir other_dir;
    AccountStore empty(other_dir.path() + "users.db");
    ScriptedHost host;
    host.now = 1'800'000'000;
    host.press(keys_for("Alice", "not-her-password") + "\r");
    ScriptedLogin terminal(host);
    const LoginOutcome unknown = run_login(terminal, empty, {ADDRESS, "Night Owl BBS", CHEAP, {}});

    EXPECT_EQ(wrong->host.screen_text(), host.screen_text());
    EXPECT_EQ(wrong->terminal->written, terminal.written);
    EXPECT_EQ(wrong->terminal->pauses, terminal.pauses);
    EXPECT_EQ(wrong->host.system_log, host.system_log);
    EXPECT_TRUE(wrong->outcome.name.empty());
    EXPECT_TRUE(unknown.name.empty());
    // Enter tried again: the screen drawn afresh, its fields empty.
    EXPECT_EQ(host.trimmed_line(7), " Name     :");
    EXPECT_EQ(host.trimmed_line(10), "");
}

TEST_F(LoginTest, FailedTriesWaitOneTwoFourAndTheThirdEndsTheConnection) {
    make_account("Alice", PASSWORD);
    std::string keys;
    for (int i = 0; i < 3; ++i) keys += keys_for("Alice", "wrong-" + std::to_string(i)) + "\r";
    keys += keys_for("Alice", PASSWORD);  // never read
    auto c = call(keys);
    EXPECT_TRUE(c->outcome.name.empty());
    EXPECT_EQ(c->terminal->pauses, (std::vector<int>{1, 2, 4, 2}));
    EXPECT_EQ(rows(c->host, 10, 12),
              (std::vector<std::string>{" " + std::string(NO_MATCH), " Too many failed tries: goodbye.", ""}));
    EXPECT_EQ(c->host.system_log,
              (std::vector<std::string>{"Door : a login from 192.0.2.7 ended after 3 failed tries"}));
    EXPECT_EQ(c->host.keys.size(), 1 + keys_for("Alice", PASSWORD).size());  // Enter after the third
}

TEST_F(LoginTest, TenFailuresForANameLockItForFifteenMinutes) {
    make_account("Alice", PASSWORD);
    std::vector<int> delays;
    // From a new address each time, so that only the name's count grows.
    for (int connection = 0; connection < 4; ++connection) {
        std::string keys;
        for (int i = 0; i < 3; ++i) keys += keys_for("alice", "wrong") + "\r";
        auto c = call(keys, "192.0.2." + std::to_string(10 + connection));
        // Each connection's last pause is the goodbye's; the locking try's
        // line and a locked name's have one of their own to be read, as no
        // offer follows them.
        ASSERT_EQ(c->terminal->pauses.size(), connection == 3 ? 6u : 4u);
        EXPECT_EQ(c->terminal->pauses.back(), 2);
        delays.insert(delays.end(), c->terminal->pauses.begin(), c->terminal->pauses.end() - 1);
        if (connection == 3) {
            EXPECT_EQ(c->host.trimmed_line(10), " Too many failed logins for that name: try again later.");
            const std::string& written = c->terminal->written;
            const std::size_t locked = written.find("Too many failed logins for that name");
            ASSERT_NE(locked, std::string::npos);
            EXPECT_EQ(written.find(OFFER_LINE, locked), std::string::npos) << "no account offered of a locked name";
            EXPECT_EQ(c->host.system_log,
                      (std::vector<std::string>{
                          "Door : logins for the name \"alice\" locked for 15 minutes after 10 failed in 10 "
                          "minutes, the last from 192.0.2.13",
                          "Door : a login from 192.0.2.13 ended after 3 failed tries"}));
        }
    }
    // The 10th failure locks; the two tries after it are refused with the
    // lock's delay and not counted.
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30, 30, 30, 2, 30, 2, 30}));

    // The right password does not get in while the lock holds...
    auto refused = call(keys_for("Alice", PASSWORD), "203.0.113.5");
    EXPECT_TRUE(refused->outcome.name.empty());
    EXPECT_NE(refused->terminal->written.find("\x11 Too many failed logins for that name: try again later."),
              std::string::npos);
    EXPECT_TRUE(refused->host.system_log.empty());
    // ... and does once it has ended.
    clock += LOGIN_LOCK_SECONDS;
    auto in = call(keys_for("Alice", PASSWORD), "203.0.113.5");
    EXPECT_EQ(in->outcome.name, "Alice");
}

// The try whose failure locks the name, or the address, is offered no
// account: its maker would be locked out of it, or make it from a locked
// address.
TEST_F(LoginTest, TheTryThatLocksIsOfferedNoAccount) {
    for (const LoginKey kind : {LoginKey::name, LoginKey::address}) {
        SCOPED_TRACE(kind == LoginKey::name ? "the name's" : "the address's");
        const std::string name = kind == LoginKey::name ? "Zoe" : "Gina";
        const std::string address = kind == LoginKey::name ? "192.0.2.40" : "192.0.2.41";
        for (int i = 0; i < LOGIN_FAILURES_TO_LOCK - 1; ++i)
            accounts.count_failure(kind, kind == LoginKey::name ? name : address, clock);
        auto c = call(keys_for(name, PASSWORD) + "n" + PASSWORD + "\r", address);
        EXPECT_TRUE(c->outcome.name.empty());
        EXPECT_EQ(c->terminal->written.find(OFFER_LINE), std::string::npos) << c->terminal->written;
        EXPECT_FALSE(accounts.find(name)) << "no account made";
    }
}

// A try is counted before its password is checked, so that tries checked
// at once on many nodes cannot pass the limit between them: one that finds
// the limit already taken is refused unchecked, even with the right
// password. A right one takes its count back.
TEST_F(LoginTest, ATryIsCountedBeforeItsCheckAndTakenBackWhenRight) {
    make_account("Alice", PASSWORD);
    auto in = call(keys_for("Alice", PASSWORD), "203.0.113.5");
    ASSERT_EQ(in->outcome.name, "Alice");
    EXPECT_EQ(accounts.count_failure(LoginKey::name, "Alice", clock), 1) << "only this one counted";

    // Nine more failures for the name, as nodes that counted their tries at
    // once and are still checking them: the limit is reached, no lock yet.
    for (int i = 0; i < LOGIN_FAILURES_TO_LOCK - 1; ++i) accounts.count_failure(LoginKey::name, "Alice", clock);
    ASSERT_FALSE(accounts.locked_until(LoginKey::name, "Alice", clock));
    auto late = call(keys_for("Alice", PASSWORD), "203.0.113.6");
    EXPECT_TRUE(late->outcome.name.empty());
    EXPECT_NE(late->terminal->written.find("\x11 Too many failed logins for that name: try again later."),
              std::string::npos);
    EXPECT_EQ(late->terminal->pauses.front(), MOST_LOGIN_DELAY);
}

TEST_F(LoginTest, TenFailuresFromAnAddressLockItBeforeTheScreen) {
    // Each try with another name, so that only the address's count grows.
    int tried = 0;
    std::vector<std::string> lock_lines;
    std::vector<int> delays;
    while (tried < LOGIN_FAILURES_TO_LOCK) {
        std::string keys;
        int typed = 0;
        for (; typed < 3 && tried < LOGIN_FAILURES_TO_LOCK; ++typed, ++tried)
            keys += keys_for("Guess " + std::to_string(tried), "wrong-password") + "\r";
        auto c = call(keys);
        for (const std::string& line : c->host.system_log)
            if (line.find("locked") != std::string::npos) lock_lines.push_back(line);
        // Each failure's delay; then the goodbye's pause after a third, the
        // lock's after the tenth, whose own line (it is offered no account)
        // stands a pause before it.
        const bool locks = tried == LOGIN_FAILURES_TO_LOCK;
        ASSERT_EQ(c->terminal->pauses.size(), static_cast<std::size_t>(typed) + (locks ? 2 : 1));
        EXPECT_EQ(c->terminal->pauses.back(), 2);
        delays.insert(delays.end(), c->terminal->pauses.begin(), c->terminal->pauses.end() - (locks ? 2 : 1));
        if (tried == LOGIN_FAILURES_TO_LOCK) {
            // The tenth is answered as any failure, once its delay is over.
            const std::string& written = c->terminal->written;
            const std::size_t delayed = c->terminal->written_before_pause.front();
            EXPECT_EQ(written.substr(0, delayed).find(NO_MATCH), std::string::npos) << "no answer before the delay";
            EXPECT_NE(written.find(NO_MATCH, delayed), std::string::npos) << written;
        }
    }
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 30, 30, 30, 30, 30})) << "by the address's count";
    EXPECT_EQ(lock_lines, (std::vector<std::string>{
                              "Door : logins from 192.0.2.7 locked for 15 minutes after 10 failed in 10 minutes"}));

    auto refused = call(keys_for("Anyone", PASSWORD));
    EXPECT_TRUE(refused->outcome.name.empty());
    EXPECT_EQ(refused->host.trimmed_line(5), " Too many failed logins from your address: try again later.");
    EXPECT_EQ(refused->host.trimmed_line(7), "");
    EXPECT_EQ(refused->terminal->pauses, (std::vector<int>{2}));
    EXPECT_EQ(refused->host.keys.size(), keys_for("Anyone", PASSWORD).size());  // nothing read
    // Another address is not locked.
    auto elsewhere = call(keys_for("Anyone", PASSWORD), "198.51.100.9");
    EXPECT_EQ(elsewhere->host.trimmed_line(7), " Name     : Anyone");

    clock += LOGIN_LOCK_SECONDS;
    auto later = call(keys_for("Anyone", PASSWORD));
    EXPECT_EQ(later->host.trimmed_line(7), " Name     : Anyone");
}

// A terminal whose caller's address is locked by another connection as soon
// as he starts to type.
class LockedWhileTyping : public ScriptedLogin {
public:
    LockedWhileTyping(ScriptedHost& host, const AccountStore& accounts, std::string address)
        : ScriptedLogin(host), accounts_(accounts), address_(std::move(address)) {}
    char next_key(std::int64_t until_ms) override {
        if (!locked_) locked_ = accounts_.lock_logins(LoginKey::address, address_, now() + LOGIN_LOCK_SECONDS);
        return ScriptedLogin::next_key(until_ms);
    }

private:
    const AccountStore& accounts_;
    std::string address_;
    bool locked_ = false;
};

TEST_F(LoginTest, AnAddressLockedWhileTheCallerTypesRefusesHisTry) {
    make_account("Alice", PASSWORD);
    ScriptedHost host;
    host.now = clock;
    host.press(keys_for("Alice", PASSWORD));
    LockedWhileTyping terminal(host, accounts, ADDRESS);
    const LoginOutcome outcome = run_login(terminal, accounts, {ADDRESS, "Night Owl BBS", CHEAP, play_log});
    // Even the right password does not get in, and the try is not counted.
    EXPECT_TRUE(outcome.name.empty());
    EXPECT_TRUE(outcome.store_problem.empty());
    EXPECT_EQ(host.trimmed_line(10), " Too many failed logins from your address: try again later.");
    EXPECT_EQ(terminal.pauses, (std::vector<int>{2}));
    EXPECT_TRUE(host.system_log.empty());
    EXPECT_EQ(accounts.count_failure(LoginKey::name, "Alice", clock), 1);
}

TEST_F(LoginTest, ALoginRehashesAtTheCostTheDoorUsesNow) {
    make_account("Alice", PASSWORD, CHEAP);
    const std::string before = accounts.find("Alice")->password_hash;

    auto same = call(keys_for("Alice", PASSWORD), ADDRESS, false, CHEAP);
    EXPECT_EQ(same->outcome.name, "Alice");
    EXPECT_EQ(accounts.find("Alice")->password_hash, before);

    auto other = call(keys_for("Alice", PASSWORD), ADDRESS, false, OTHER_CHEAP);
    EXPECT_EQ(other->outcome.name, "Alice");
    const std::string after = accounts.find("Alice")->password_hash;
    EXPECT_NE(after, before);
    EXPECT_FALSE(password_needs_rehash(after, OTHER_CHEAP));
    EXPECT_TRUE(password_matches(after, PASSWORD));
    EXPECT_EQ(after.find(PASSWORD), std::string::npos);
}

TEST_F(LoginTest, TheDoorsOwnCostRehashesACheaperHash) {
    make_account("Alice", PASSWORD, CHEAP);
    auto c = call(keys_for("Alice", PASSWORD), ADDRESS, false, PASSWORD_COST);
    EXPECT_EQ(c->outcome.name, "Alice");
    EXPECT_FALSE(password_needs_rehash(accounts.find("Alice")->password_hash, PASSWORD_COST));
}

TEST_F(LoginTest, AnAccountTheSysopLockedIsRefusedAfterTheRightPasswordOnly) {
    make_account("Mallory", PASSWORD);
    ASSERT_EQ(accounts.set_locked("Mallory", true), AccountStore::Change::done);

    auto wrong = call(keys_for("Mallory", "wrong-password"));
    EXPECT_EQ(wrong->host.trimmed_line(10), " " + std::string(NO_MATCH));

    auto right = call(keys_for("Mallory", PASSWORD), "198.51.100.3");
    EXPECT_TRUE(right->outcome.name.empty());
    EXPECT_EQ(right->host.trimmed_line(10), " This account is locked: ask the sysop.");
    EXPECT_EQ(right->terminal->pauses, (std::vector<int>{2}));
    EXPECT_EQ(right->host.system_log,
              (std::vector<std::string>{
                  "Door : Mallory refused from 198.51.100.3: the account is locked by the sysop"}));
}

TEST_F(LoginTest, MakingAnAccountTellsWhatStandsInTheWay) {
    make_account("Alice", PASSWORD);
    // Callers of a board that shares the system directory: one with
    // deposits in the store, one with games in the play log. An account of
    // their name would take the bank or the daily turns.
    ASSERT_TRUE(UserStore(store_dir.path() + "users.db").add("Erin", {5, 0, 0, 0}));
    write_file(play_log, format_play_log_line({22, 12, 26, 3, 10, "Frank"}));
    struct Case {
        std::string keys;
        std::vector<std::string> lines;  // from line 11 on, while the last of them is read
        bool made;
    };
    const std::vector<Case> cases{
        {keys_for("Alice", "wrong-password") + "N",
         {OFFER_LINE + std::string("Alice, Enter: try again"), " That name is taken: choose another."}, false},
        {keys_for("erin", PASSWORD) + "N",
         {OFFER_LINE + std::string("erin, Enter: try again"), " That name is taken: choose another."}, false},
        {keys_for("FRANK", PASSWORD) + "N",
         {OFFER_LINE + std::string("FRANK, Enter: try again"), " That name is taken: choose another."}, false},
        {keys_for("Bob@Home", PASSWORD) + "N",
         {OFFER_LINE + std::string("Bob@Home, Enter: try again"), " " + account_name_problem("Bob@Home")}, false},
        {keys_for("Carol", PASSWORD) + "N" + "different-one\r",
         {OFFER_LINE + std::string("Carol, Enter: try again"), " Password again :", " The two passwords differ."},
         false},
        {keys_for("Dave", "short") + "N" + "tiny\r" + PASSWORD + "\r" + PASSWORD + "\r",
         {OFFER_LINE + std::string("Dave, Enter: try again"), " A password needs at least 8 characters.",
          " New password   :", " A password needs at least 8 characters.", " New password   :",
          " Password again :", " Account made. Welcome, Dave!"},
         true},
    };
    for (const Case& c : cases) {
        ScriptedHost host;
        host.now = clock;
        host.press(c.keys);
        ScriptedLogin terminal(host);
        std::vector<std::string> seen;
        host.on_call = [&](ScriptedHost& h, const std::string& what) {
            if (what == "pause 2" && seen.empty()) seen = rows(h, 11, 10 + static_cast<int>(c.lines.size()));
        };
        // Each from its own address, so that every failed try waits 1 s.
        const std::string address = "198.51.100." + std::to_string(&c - cases.data());
        const LoginOutcome outcome = run_login(terminal, accounts, {address, "Night Owl BBS", CHEAP, play_log});
        EXPECT_EQ(seen, c.lines) << c.keys;
        EXPECT_EQ(outcome.created, c.made) << c.keys;
        // After a refusal the screen comes again for the next try.
        if (!c.made) {
            EXPECT_EQ(host.trimmed_line(7), " Name     :") << c.keys;
        }
    }
    EXPECT_FALSE(accounts.find("Bob@Home"));
    EXPECT_FALSE(accounts.find("Erin"));
    EXPECT_FALSE(accounts.find("Frank"));
    EXPECT_FALSE(accounts.find("Carol"));
    EXPECT_TRUE(password_matches(accounts.find("Dave")->password_hash, PASSWORD));
}

// ---- Sign-up ---------------------------------------------------------------------

// New players behind one address: each first try waits as the first ever
// did, since the account made takes back what it counted; the address has
// SIGN_UPS_PER_ADDRESS of them an hour, and a name made lately answers a
// wrong password as an unknown name does.
TEST_F(LoginTest, SignUpsAreNoFailuresAndHaveTheirOwnLimitByAddress) {
    for (int i = 0; i < SIGN_UPS_PER_ADDRESS; ++i) {
        const std::string name = "Player " + std::to_string(i);
        auto c = call(keys_for(name, PASSWORD) + "N" + PASSWORD + "\r");
        EXPECT_EQ(c->outcome.name, name);
        EXPECT_EQ(c->terminal->pauses, (std::vector<int>{1, 2})) << name << ": the first try's delay, the welcome";
    }
    EXPECT_EQ(accounts.count_failure(LoginKey::address, ADDRESS, clock), 1) << "none counted but this look";
    EXPECT_EQ(accounts.count_failure(LoginKey::name, "Player 0", clock), 1);

    auto over = call(keys_for("Player 9", PASSWORD) + "N");
    EXPECT_TRUE(over->outcome.name.empty());
    EXPECT_FALSE(accounts.find("Player 9"));
    EXPECT_NE(over->terminal->written.find("\x11 5 accounts were made from your address in the last hour: try "
                                           "again later.\x07\n"),
              std::string::npos)
        << over->terminal->written;
    EXPECT_EQ(over->host.system_log,
              (std::vector<std::string>{"Door : a new account refused from 192.0.2.7: 5 made from there in the last hour"}));
    // Another address makes its own.
    auto elsewhere = call(keys_for("Player 9", PASSWORD) + "N" + PASSWORD + "\r", "198.51.100.20");
    EXPECT_EQ(elsewhere->outcome.name, "Player 9");

    // A wrong password for a name made lately, and an unknown name: alike.
    auto made_lately = call(keys_for("Player 1", "not-the-password"), "203.0.113.1");
    auto unknown = call(keys_for("Nobody Yet", "not-the-password"), "203.0.113.2");
    EXPECT_EQ(made_lately->terminal->pauses, unknown->terminal->pauses);
    EXPECT_EQ(made_lately->terminal->pauses.front(), 1);
    EXPECT_EQ(made_lately->host.trimmed_line(10), unknown->host.trimmed_line(10));
}

// With --no-sign-up the screen invites no new account, none is offered,
// and an unknown name reads and waits as a wrong password does; both count.
TEST_F(LoginTest, WithoutSignUpAnUnknownNameIsAFailureLikeAWrongPassword) {
    make_account("Alice", PASSWORD);
    auto attempt = [&](const std::string& name, ScriptedHost& host, const AccountStore& store) {
        host.now = clock;
        host.press(keys_for(name, "not-her-password") + "N");
        ScriptedLogin terminal(host);
        LoginSettings settings{ADDRESS, "Night Owl BBS", CHEAP, play_log};
        settings.sign_up = false;
        const LoginOutcome outcome = run_login(terminal, store, settings);
        EXPECT_TRUE(outcome.name.empty());
        EXPECT_EQ(terminal.written.find(OFFER_LINE), std::string::npos) << "no account offered";
        return std::make_pair(terminal.written, terminal.pauses);
    };
    TempDir other_dir;
    const AccountStore empty(other_dir.path() + "users.db");
    ScriptedHost wrong_host, unknown_host;
    const auto wrong = attempt("Alice", wrong_host, accounts);
    const auto unknown = attempt("Alice", unknown_host, empty);
    EXPECT_EQ(wrong, unknown);
    EXPECT_EQ(wrong.second.front(), 1);
    EXPECT_NE(wrong.first.find("\x03 Log in to play.\x07\n"), std::string::npos);
    EXPECT_EQ(wrong.first.find("makes you a new account"), std::string::npos);
    EXPECT_EQ(unknown_host.trimmed_line(5), " Log in to play.");
    EXPECT_FALSE(empty.find("Alice"));
    EXPECT_EQ(empty.count_failure(LoginKey::address, ADDRESS, clock), 2) << "the unknown name counted";
}

// ---- The login's time -----------------------------------------------------------

// The login ends when its time is up, however the caller types, and the
// door's own delays are not his time: the clock at the end is the start,
// the limit and every pause.
TEST_F(LoginTest, TheWholeLoginHasItsTimeWithoutTheDoorsDelays) {
    make_account("Alice", PASSWORD);
    struct Case {
        const char* what;
        int timeout;
        std::int64_t ms_per_key;
        std::string keys;
        std::vector<int> pauses;
    } cases[] = {
        {"one letter every 20 s", 120, 20'000, "abcdefghijklmnop", {2}},
        {"a failed try's delay and the offer", 30, 1'000, keys_for("Alice", "wrong") + "\r" + std::string(40, 'x'),
         {1, 2}},
        {"a locked name's delay", 40, 1'000, keys_for("Locked", "wrong") + std::string(40, 'x'), {30, 2, 2}},
    };
    ASSERT_TRUE(accounts.lock_logins(LoginKey::name, "Locked", clock + 24 * 3600));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        host.now = clock;
        host.press(c.keys);
        ScriptedLogin terminal(host);
        terminal.ms_per_key = c.ms_per_key;
        LoginSettings settings{ADDRESS, "Night Owl BBS", CHEAP, play_log};
        settings.timeout_seconds = c.timeout;
        const LoginOutcome outcome = run_login(terminal, accounts, settings);
        EXPECT_TRUE(outcome.name.empty());
        EXPECT_TRUE(outcome.store_problem.empty());
        EXPECT_FALSE(host.keys.empty()) << "the caller was still typing";
        EXPECT_EQ(terminal.pauses, c.pauses);
        int paused = 0;
        for (int pause : terminal.pauses) paused += pause;
        EXPECT_EQ(std::int64_t{host.now} * 1000 + host.now_ms, (std::int64_t{clock} + c.timeout + paused) * 1000);
        EXPECT_NE(terminal.written.find("\x11 The time for the login is up: goodbye.\x07\n"), std::string::npos);
        EXPECT_EQ(host.system_log.back(),
                  "Door : a login from 192.0.2.7 ended: its time limit (" + std::to_string(c.timeout) + " s) was up");
    }
    // In time, the caller is let in.
    ScriptedHost host;
    host.now = clock;
    host.press(keys_for("Alice", PASSWORD));
    ScriptedLogin terminal(host);
    terminal.ms_per_key = 1'000;
    LoginSettings settings{"198.51.100.30", "Night Owl BBS", CHEAP, play_log};
    settings.timeout_seconds = static_cast<int>(keys_for("Alice", PASSWORD).size());
    EXPECT_EQ(run_login(terminal, accounts, settings).name, "Alice");
}

TEST_F(LoginTest, ThePasswordIsNeverShownOrLogged) {
    make_account("Alice", PASSWORD);
    const std::vector<std::string> calls{
        keys_for("Alice", PASSWORD),
        keys_for("Alice", std::string(PASSWORD) + "x") + "\r" + keys_for("Alice", PASSWORD),
        keys_for("Newcomer", PASSWORD) + "N" + PASSWORD + "\r",
        keys_for("Other", "short") + "N" + PASSWORD + "\r" + PASSWORD + "\r",
    };
    for (const std::string& keys : calls) {
        auto c = call(keys, "198.51.100." + std::to_string(&keys - calls.data()));
        EXPECT_FALSE(c->outcome.name.empty()) << keys;
        for (const std::string& secret : {std::string(PASSWORD), std::string("short")}) {
            EXPECT_EQ(c->host.transcript.find(secret), std::string::npos) << keys;
            EXPECT_EQ(c->host.screen_text().find(secret), std::string::npos) << keys;
            for (const std::string& line : c->host.system_log) EXPECT_EQ(line.find(secret), std::string::npos);
        }
        EXPECT_EQ(c->host.trimmed_line(8), " Password :");
    }
}

TEST_F(LoginTest, OnlyPrintableCharactersJoinAFieldAndAreEchoed) {
    // Control keys, Esc, a C1 byte and keys past the field's end are
    // ignored; Backspace and DEL erase one.
    const std::string typed = std::string("B\x01o\x1b\x07\x0c\x11\tb\x9b\x7f\x7f") + "y\r";
    auto c = call(typed + "pw\r");
    EXPECT_EQ(c->host.trimmed_line(7), " Name     : By");
    const std::string prompt = "\x02 Name     : \x07";
    const std::size_t at = c->terminal->written.find(prompt);
    ASSERT_NE(at, std::string::npos);
    const std::string echoed = c->terminal->written.substr(at + prompt.size());
    EXPECT_EQ(echoed.substr(0, echoed.find('\n')), "Bob\b \b\b \by");
    EXPECT_EQ(c->host.trimmed_line(11), OFFER_LINE + std::string("By, Enter: try again"));

    auto long_name = call(std::string(40, 'x') + "\rpw\r");
    EXPECT_EQ(long_name->host.trimmed_line(7), " Name     : " + std::string(35, 'x'));

    // An empty name asks for the name again.
    auto empty = call("\r\rAnn\rpw\r");
    EXPECT_EQ(empty->host.trimmed_line(7), " Name     : Ann");
    EXPECT_EQ(empty->host.trimmed_line(10), " " + std::string(NO_MATCH));
}

TEST_F(LoginTest, KeysFromAUtf8TerminalAreTakenAsCodePage437Characters) {
    // ü is 0x81; the euro sign has no code page 437 character, a broken
    // sequence is dropped and the key after it kept.
    auto c = call("J\xC3\xBCrgen\xE2\x82\xAC\xC3x\r" + std::string(PASSWORD) + "\rN" + PASSWORD + "\r", ADDRESS,
                  true);
    EXPECT_EQ(c->host.trimmed_line(7), " Name     : Jürgenx");
    EXPECT_EQ(c->outcome.name, "J\x81rgenx");
    // The same name from a code page 437 terminal is that account.
    auto cp437_terminal = call("j\x81RGENX\r" + std::string(PASSWORD) + "\r", "198.51.100.1");
    EXPECT_EQ(cp437_terminal->outcome.name, "J\x81rgenx");
}

TEST_F(LoginTest, ACallerGoneAtAnyPromptEndsTheLogin) {
    make_account("Alice", PASSWORD);
    for (const std::string& keys : {std::string(""), std::string("Ali"), std::string("Alice\rhunt"),
                                    keys_for("Bob", PASSWORD), keys_for("Bob", PASSWORD) + "N",
                                    keys_for("Bob", "short") + "N" + "abc"}) {
        auto c = call(keys);
        EXPECT_TRUE(c->outcome.name.empty()) << keys;
        EXPECT_TRUE(c->outcome.store_problem.empty()) << keys;
        EXPECT_FALSE(accounts.find("Bob")) << keys;
    }
}

TEST_F(LoginTest, AStoreThatCannotBeUsedEndsTheLogin) {
    // A directory where the database should be.
    const std::string path = store_dir.path() + "not-a-file";
    std::filesystem::create_directory(path);
    AccountStore broken(path);
    ScriptedHost host;
    host.press(keys_for("Alice", PASSWORD));
    ScriptedLogin terminal(host);
    const LoginOutcome outcome = run_login(terminal, broken, {ADDRESS, "Night Owl BBS", CHEAP, {}});
    EXPECT_TRUE(outcome.name.empty());
    EXPECT_TRUE(outcome.store_problem.starts_with("the user store " + path + " cannot be used (")) << outcome.store_problem;
    EXPECT_TRUE(outcome.store_problem.ends_with(")"));
}

}  // namespace
}  // namespace zm::test
