/*
 * Keeps players' accounts, failed logins, login locks and sign-up counts in an SQLite database
 * that several nodes use at once. Each AccountStore method opens its own Session on path_,
 * prepares its statements, binds the values by position and turns SQLite's result code into a
 * return value; failure_ and error_ are handed to the Session to carry the reason out. Work that
 * fits one statement relies on that statement being atomic, while work of several statements runs
 * inside a Transaction, which undoes everything on an early return. Counting and locking are
 * separate steps: count_failure only reports a number, lock_logins writes the lock, and
 * locked_until reads it back.
 */
#include "store/accounts.h"

#include <sqlite3.h>

#include "store_session.h"

namespace zm {

using store::bind_name;
using store::Session;
using store::Statement;

namespace {

// A rule of names, and what the player is told of a name that breaks it.
struct NameRule {
    // Returns true when the name breaks the rule, so a good name gets false from every entry.
    bool (*breaks)(std::string_view name);
    const char* problem;
};

// Takes an unsigned char because a plain char may be signed: the byte 0x81 would then be -127,
// fall below 0x20 and count as a control character.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
// A space, or code page 437's no-break space (0xFF), which looks like one.
bool is_blank(char c) { return c == ' ' || static_cast<unsigned char>(c) == 0xFF; }

// The order matters: account_name_problem stops at the first broken rule, so the length rule must
// stay ahead of the blank rule, whose front() and back() are undefined on an empty name. A name of
// 35 bytes passes the first rule and one of 36 breaks it.
constexpr NameRule NAME_RULES[] = {
    {[](std::string_view name) { return name.empty() || name.size() > LONGEST_ACCOUNT_NAME; },
     "A name needs 1 to 35 characters."},
    {[](std::string_view name) {
         for (char c : name) {
             if (is_control(static_cast<unsigned char>(c))) return true;
         }
         return false;
     },
     "A name cannot hold control characters."},
    {[](std::string_view name) { return is_blank(name.front()) || is_blank(name.back()); },
     "A name cannot begin or end with a blank."},
    {[](std::string_view name) { return name.find('@') != std::string_view::npos; }, "A name cannot hold '@'."},
};

// These words are the values of the kind column in login_failures and login_locks.
// AccountStore::remove spells 'name' out in its SQL, so a change here has to be made there too,
// and rows already stored would no longer match.
const char* key_kind(LoginKey kind) { return kind == LoginKey::name ? "name" : "address"; }

// Both are extended result codes. A connection without extended codes turned on reports plain
// SQLITE_CONSTRAINT instead, which would not match here and would make create() answer failed
// rather than name_taken.
bool is_taken(int rc) { return rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE; }

// One write transaction that no other node's can interleave with: it takes
// the write lock before its first read. Rolled back unless committed.
class Transaction {
public:
    // begun_ stays false when BEGIN fails, for instance because another node kept the write lock
    // too long; callers must test begun() before they write, and the destructor then has nothing
    // to roll back.
    explicit Transaction(Session& session) : session_(session) { begun_ = session_.exec("BEGIN IMMEDIATE"); }
    // Runs on every early return of the methods below. Declare the Transaction after its Session,
    // so that the connection is still open here, and before the statements, so that they are gone
    // by the time of the rollback. The rollback's own result is ignored.
    ~Transaction() {
        if (begun_) sqlite3_exec(session_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // A copy would hold begun_ as well and end the same transaction a second time.
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool begun() const { return begun_; }
    // begun_ is cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    bool commit() {
        if (!session_.exec("COMMIT")) return false;
        begun_ = false;
        return true;
    }

private:
    Session& session_;
    bool begun_ = false;
};

// statement run to its end; false with the failure recorded.
bool run(Session& session, sqlite3_stmt* statement) {
    // Only for statements that return no rows: SQLITE_ROW would be treated as a failure too.
    if (const int rc = sqlite3_step(statement); rc != SQLITE_DONE) {
        session.fail(rc);
        return false;
    }
    return true;
}

// The text is fetched before its length because sqlite3_column_text may convert the value, and
// sqlite3_column_bytes then gives the length of the converted form. A NULL column becomes an empty
// string.
std::string column_text(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// account_of reads these by position, so a column added, removed or moved here needs the same
// change there.
constexpr const char* ACCOUNT_COLUMNS = "name, password_hash, locked, created, last_login, day, minutes_left";

// The statement must be standing on a row, that is, its last step returned SQLITE_ROW. The strings
// are copied out, so the Account outlives the statement.
Account account_of(sqlite3_stmt* row) {
    Account account;
    account.name = column_text(row, 0);
    account.password_hash = column_text(row, 1);
    account.locked = sqlite3_column_int64(row, 2) != 0;
    account.created = sqlite3_column_int64(row, 3);
    account.last_login = sqlite3_column_int64(row, 4);
    account.day = column_text(row, 5);
    account.minutes_left = sqlite3_column_int64(row, 6);
    return account;
}

}  // namespace

// Returns the text of the first broken rule only, even when the name breaks several.
std::string account_name_problem(std::string_view name) {
    for (const NameRule& rule : NAME_RULES) {
        if (rule.breaks(name)) return rule.problem;
    }
    return {};
}

std::optional<Account> AccountStore::find(std::string_view name) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    const std::string sql = std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE name = ?1";
    Statement query = session.prepare(sql.c_str());
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) return account_of(query.get());
    // SQLITE_DONE means that no row matched, which is an answer and not a failure; anything else
    // is recorded so that the caller can tell the two kinds of nullopt apart.
    if (rc != SQLITE_DONE) session.fail(rc);
    return std::nullopt;
}

// The answer holds only for the moment of the query, since another node may take the name right
// after it. create() therefore makes both checks again as part of its insert.
std::optional<bool> AccountStore::name_free(std::string_view name) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    Statement query = session.prepare("SELECT EXISTS (SELECT 1 FROM accounts WHERE name = ?1)"
                                      " OR EXISTS (SELECT 1 FROM users WHERE name = ?1)");
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    // A SELECT of EXISTS yields exactly one row whether or not the name is found, so even
    // SQLITE_DONE would be a failure here.
    if (const int rc = sqlite3_step(query.get()); rc != SQLITE_ROW) {
        session.fail(rc);
        return std::nullopt;
    }
    return sqlite3_column_int(query.get(), 0) == 0;
}

AccountStore::Change AccountStore::create(std::string_view name, const std::string& password_hash,
                                          std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return Change::failed;
    // One statement: two nodes making the same name at once cannot both
    // succeed, the second finds the first's row. A name the store already
    // keeps deposits for is a caller's of the board: an account of it
    // would take his bank and his debt.
    Statement insert = session.prepare(
        "INSERT INTO accounts (name, password_hash, created) SELECT ?1, ?2, ?3"
        " WHERE NOT EXISTS (SELECT 1 FROM users WHERE name = ?1)");
    if (!insert) return Change::failed;
    bind_name(insert.get(), 1, name);
    bind_name(insert.get(), 2, password_hash);
    sqlite3_bind_int64(insert.get(), 3, static_cast<sqlite3_int64>(now));
    const int rc = sqlite3_step(insert.get());
    // Success with no row changed means that the WHERE clause held the insert back because users
    // has the name. A name already in accounts shows up differently, as a constraint error, and is
    // caught on the next line.
    if (rc == SQLITE_DONE) return sqlite3_changes(session.db()) > 0 ? Change::done : Change::name_taken;
    if (is_taken(rc)) return Change::name_taken;
    session.fail(rc);
    return Change::failed;
}

namespace {

// One UPDATE of the account name (bound as ?1), its other values bound by
// bind: done, or no_account when no row has that name.
template <typename Bind>
AccountStore::Change update_account(Session& session, const char* sql, std::string_view name, Bind bind) {
    using Change = AccountStore::Change;
    // The callers open the Session and pass it on unchecked, so this test serves all of them.
    if (!session.db()) return Change::failed;
    Statement update = session.prepare(sql);
    if (!update) return Change::failed;
    bind_name(update.get(), 1, name);
    // ?1 is already taken by the name, so bind must number its own values from ?2.
    bind(update.get());
    if (!run(session, update.get())) return Change::failed;
    // SQLite counts the rows that the WHERE clause matched, even if the new value equals the old
    // one: locking an account that is already locked gives done, not no_account.
    return sqlite3_changes(session.db()) > 0 ? Change::done : Change::no_account;
}

}  // namespace

AccountStore::Change AccountStore::set_password_hash(std::string_view name, const std::string& password_hash) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    return update_account(session, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1", name,
                          [&](sqlite3_stmt* s) { bind_name(s, 2, password_hash); });
}

AccountStore::Change AccountStore::renew_password_hash(std::string_view name, const std::string& old_hash,
                                                       const std::string& new_hash) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    // The comparison and the write are one statement, so no other node can change the hash between
    // them. If the login read hash A and the sysop has since stored B, the search for A matches no
    // row and B stays.
    return update_account(session, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1 AND password_hash = ?3",
                          name, [&](sqlite3_stmt* s) {
                              bind_name(s, 2, new_hash);
                              bind_name(s, 3, old_hash);
                          });
}

AccountStore::Change AccountStore::set_locked(std::string_view name, bool locked) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    return update_account(session, "UPDATE accounts SET locked = ?2 WHERE name = ?1", name,
                          [&](sqlite3_stmt* s) { sqlite3_bind_int(s, 2, locked ? 1 : 0); });
}

// The value replaces the stored one and is not subtracted from it, so the caller works out what
// remains.
AccountStore::Change AccountStore::set_minutes_left(std::string_view name, std::int64_t minutes) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    return update_account(session, "UPDATE accounts SET minutes_left = ?2 WHERE name = ?1", name,
                          [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 2, minutes); });
}

AccountStore::Change AccountStore::remove(std::string_view name) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return Change::failed;
    Transaction transaction(session);
    if (!transaction.begun()) return Change::failed;
    Statement account = session.prepare("DELETE FROM accounts WHERE name = ?1");
    if (!account) return Change::failed;
    bind_name(account.get(), 1, name);
    if (!run(session, account.get())) return Change::failed;
    // Read before the next DELETE, which would overwrite the count. Leaving here also protects a
    // board's caller: his deposits in users stay when the name has no account.
    if (sqlite3_changes(session.db()) == 0) return Change::no_account;
    // The rest of what the store keeps under that name; the play log is
    // not the store's.
    constexpr const char* REST[] = {
        "DELETE FROM users WHERE name = ?1",
        "DELETE FROM login_failures WHERE kind = 'name' AND key = ?1",
        "DELETE FROM login_locks WHERE kind = 'name' AND key = ?1",
    };
    // These may match no rows, which is no error; an account need not have deposits or failed
    // logins. A real error on any of them leaves the transaction uncommitted, and the account row
    // comes back with the rest.
    for (const char* sql : REST) {
        Statement statement = session.prepare(sql);
        if (!statement) return Change::failed;
        bind_name(statement.get(), 1, name);
        if (!run(session, statement.get())) return Change::failed;
    }
    return transaction.commit() ? Change::done : Change::failed;
}

std::optional<std::vector<Account>> AccountStore::list() const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    const std::string sql = std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts ORDER BY name";
    Statement query = session.prepare(sql.c_str());
    if (!query) return std::nullopt;
    std::vector<Account> accounts;
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) accounts.push_back(account_of(query.get()));
    // An error partway through drops the accounts read so far, so that a partial list is never
    // taken for the whole.
    if (rc != SQLITE_DONE) {
        session.fail(rc);
        return std::nullopt;
    }
    return accounts;
}

std::optional<std::int64_t> AccountStore::start_day(std::string_view name, std::string_view day,
                                                    std::int64_t daily_minutes, std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    // Two logins of one account at once renew its day once.
    Transaction transaction(session);
    if (!transaction.begun()) return std::nullopt;
    Statement query = session.prepare("SELECT day, minutes_left FROM accounts WHERE name = ?1");
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    const int rc = sqlite3_step(query.get());
    // No such account: nothing is recorded as a failure, and the transaction, having changed
    // nothing, is rolled back.
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) {
        session.fail(rc);
        return std::nullopt;
    }
    // With 12 minutes stored for the same day, a second login gets 12; when the stored day differs
    // and daily_minutes is 60, it gets 60. The days are compared as plain text, so callers must
    // always write them in the same form. A NULL day reads as empty and so differs from any real
    // one.
    const std::int64_t minutes = column_text(query.get(), 0) == day ? sqlite3_column_int64(query.get(), 1)
                                                                   : daily_minutes;
    // The SELECT is finished with before its row is updated and the transaction committed.
    query.reset();
    // Runs on every login, not just the day's first, because last_login changes each time; on the
    // same day the minutes are written back unchanged.
    Statement update =
        session.prepare("UPDATE accounts SET day = ?2, minutes_left = ?3, last_login = ?4 WHERE name = ?1");
    if (!update) return std::nullopt;
    bind_name(update.get(), 1, name);
    bind_name(update.get(), 2, day);
    sqlite3_bind_int64(update.get(), 3, minutes);
    sqlite3_bind_int64(update.get(), 4, static_cast<sqlite3_int64>(now));
    if (!run(session, update.get())) return std::nullopt;
    if (!transaction.commit()) return std::nullopt;
    return minutes;
}

bool AccountStore::forget_failure(LoginKey kind, std::string_view key, std::time_t at) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return false;
    // Several failures can share one second, each as a row of its own. Choosing a single rowid
    // with LIMIT 1 takes back one of them and leaves the others counted.
    Statement forget = session.prepare(
        "DELETE FROM login_failures WHERE rowid ="
        " (SELECT rowid FROM login_failures WHERE kind = ?1 AND key = ?2 AND at = ?3 LIMIT 1)");
    if (!forget) return false;
    bind_name(forget.get(), 1, key_kind(kind));
    bind_name(forget.get(), 2, key);
    sqlite3_bind_int64(forget.get(), 3, static_cast<sqlite3_int64>(at));
    // Also true when no row matched, for instance because count_failure has already dropped it as
    // too old. at must be the same second that was passed to count_failure as now.
    return run(session, forget.get());
}

int AccountStore::count_failure(LoginKey kind, std::string_view key, std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return 0;
    // The count includes every other node's failure committed before it.
    Transaction transaction(session);
    if (!transaction.begun()) return 0;
    // The window excludes its first second: with now at 10000 and a window of 600 seconds,
    // window_start is 9400, a failure at 9400 is deleted and one at 9401 still counts. The DELETE
    // (at <= start) and the count (at > start) must keep agreeing on this.
    const sqlite3_int64 window_start = static_cast<sqlite3_int64>(now) - LOGIN_FAILURE_WINDOW_SECONDS;
    // Every key's old failures and ended locks go, so the tables hold no
    // more than the last window's.
    Statement forget = session.prepare("DELETE FROM login_failures WHERE at <= ?1");
    if (!forget) return 0;
    sqlite3_bind_int64(forget.get(), 1, window_start);
    if (!run(session, forget.get())) return 0;
    // A lock whose until equals now has ended, matching the until > now test in locked_until and
    // login_locks.
    Statement ended = session.prepare("DELETE FROM login_locks WHERE until <= ?1");
    if (!ended) return 0;
    sqlite3_bind_int64(ended.get(), 1, static_cast<sqlite3_int64>(now));
    if (!run(session, ended.get())) return 0;
    Statement insert = session.prepare("INSERT INTO login_failures (kind, key, at) VALUES (?1, ?2, ?3)");
    if (!insert) return 0;
    bind_name(insert.get(), 1, key_kind(kind));
    bind_name(insert.get(), 2, key);
    sqlite3_bind_int64(insert.get(), 3, static_cast<sqlite3_int64>(now));
    if (!run(session, insert.get())) return 0;
    // Counted after the insert, so a successful call returns at least 1 and 0 is left free to mean
    // failure.
    Statement count =
        session.prepare("SELECT count(*) FROM login_failures WHERE kind = ?1 AND key = ?2 AND at > ?3");
    if (!count) return 0;
    bind_name(count.get(), 1, key_kind(kind));
    bind_name(count.get(), 2, key);
    sqlite3_bind_int64(count.get(), 3, window_start);
    if (const int rc = sqlite3_step(count.get()); rc != SQLITE_ROW) {
        session.fail(rc);
        return 0;
    }
    const int failures = sqlite3_column_int(count.get(), 0);
    count.reset();
    // If the commit fails, the new failure is rolled back with the clean-up, so its count is not
    // reported.
    return transaction.commit() ? failures : 0;
}

bool AccountStore::lock_logins(LoginKey kind, std::string_view key, std::time_t until) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return false;
    // One row per kind and key: a second lock replaces the end of the first, even with an earlier
    // one. ON CONFLICT needs a unique index on (kind, key), without which the statement cannot be
    // prepared.
    Statement upsert = session.prepare(
        "INSERT INTO login_locks (kind, key, until) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (kind, key) DO UPDATE SET until = excluded.until");
    if (!upsert) return false;
    bind_name(upsert.get(), 1, key_kind(kind));
    bind_name(upsert.get(), 2, key);
    sqlite3_bind_int64(upsert.get(), 3, static_cast<sqlite3_int64>(until));
    return run(session, upsert.get());
}

std::optional<std::time_t> AccountStore::locked_until(LoginKey kind, std::string_view key, std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    // The end is exclusive: a lock until 5000 holds at 4999 and no longer at 5000. Ended locks may
    // still be in the table, as only count_failure clears them out by age, so the query has to
    // leave them out itself.
    Statement query = session.prepare("SELECT until FROM login_locks WHERE kind = ?1 AND key = ?2 AND until > ?3");
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, key_kind(kind));
    bind_name(query.get(), 2, key);
    sqlite3_bind_int64(query.get(), 3, static_cast<sqlite3_int64>(now));
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) return static_cast<std::time_t>(sqlite3_column_int64(query.get(), 0));
    if (rc != SQLITE_DONE) session.fail(rc);
    return std::nullopt;
}

bool AccountStore::clear_login_lock(LoginKey kind, std::string_view key) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return false;
    // Lock and failures go together or not at all. Were only the lock removed, the old failures
    // would still count: after ten of them, the next wrong password in the window would make
    // eleven and be over the limit at once.
    Transaction transaction(session);
    if (!transaction.begun()) return false;
    constexpr const char* CLEAR[] = {
        "DELETE FROM login_locks WHERE kind = ?1 AND key = ?2",
        "DELETE FROM login_failures WHERE kind = ?1 AND key = ?2",
    };
    for (const char* sql : CLEAR) {
        Statement statement = session.prepare(sql);
        if (!statement) return false;
        bind_name(statement.get(), 1, key_kind(kind));
        bind_name(statement.get(), 2, key);
        if (!run(session, statement.get())) return false;
    }
    // True as well when there was neither a lock nor a failure to delete.
    return transaction.commit();
}

std::optional<std::vector<LoginLock>> AccountStore::login_locks(std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    Statement query = session.prepare("SELECT kind, key, until FROM login_locks WHERE until > ?1 ORDER BY kind, key");
    if (!query) return std::nullopt;
    sqlite3_bind_int64(query.get(), 1, static_cast<sqlite3_int64>(now));
    std::vector<LoginLock> locks;
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        LoginLock lock;
        // Any stored kind other than "address" is read as a name.
        lock.kind = column_text(query.get(), 0) == key_kind(LoginKey::address) ? LoginKey::address : LoginKey::name;
        lock.key = column_text(query.get(), 1);
        lock.until = static_cast<std::time_t>(sqlite3_column_int64(query.get(), 2));
        locks.push_back(std::move(lock));
    }
    if (rc != SQLITE_DONE) {
        session.fail(rc);
        return std::nullopt;
    }
    return locks;
}

namespace {

// The sign-ups from address in the window ending at now, the older ones of
// every address forgotten first; -1 on failure.
int count_sign_ups(Session& session, std::string_view address, std::time_t now) {
    // The caller must hold a Transaction: the DELETE writes, and take_sign_up relies on the count
    // staying true until its insert. With now at 10000 and a window of 3600 seconds, window_start
    // is 6400, so a sign-up at 6400 is forgotten and one at 6401 counts.
    const sqlite3_int64 window_start = static_cast<sqlite3_int64>(now) - SIGN_UP_WINDOW_SECONDS;
    Statement forget = session.prepare("DELETE FROM sign_ups WHERE at <= ?1");
    if (!forget) return -1;
    sqlite3_bind_int64(forget.get(), 1, window_start);
    if (!run(session, forget.get())) return -1;
    Statement count = session.prepare("SELECT count(*) FROM sign_ups WHERE address = ?1 AND at > ?2");
    if (!count) return -1;
    bind_name(count.get(), 1, address);
    sqlite3_bind_int64(count.get(), 2, window_start);
    if (const int rc = sqlite3_step(count.get()); rc != SQLITE_ROW) {
        session.fail(rc);
        return -1;
    }
    return sqlite3_column_int(count.get(), 0);
}

}  // namespace

// A look that takes no place, though it still needs the write lock because counting deletes old
// rows. The number may be out of date once the transaction ends, so take_sign_up counts again for
// itself.
int AccountStore::sign_ups_from(std::string_view address, std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return -1;
    Transaction transaction(session);
    if (!transaction.begun()) return -1;
    const int made = count_sign_ups(session, address, now);
    if (made < 0) return -1;
    return transaction.commit() ? made : -1;
}

std::optional<bool> AccountStore::take_sign_up(std::string_view address, std::time_t now) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return std::nullopt;
    // The count and the new row in one transaction: another node's sign-up
    // comes wholly before or after.
    Transaction transaction(session);
    if (!transaction.begun()) return std::nullopt;
    const int made = count_sign_ups(session, address, now);
    if (made < 0) return std::nullopt;
    // With a limit of 5, a count of 4 lets the fifth sign-up in and a count of 5 is refused. The
    // refusal commits too, since a rollback would bring back the old rows just deleted; if that
    // commit fails, the answer is nullopt and not false.
    if (made >= SIGN_UPS_PER_ADDRESS) return transaction.commit() ? std::optional<bool>(false) : std::nullopt;
    Statement insert = session.prepare("INSERT INTO sign_ups (address, at) VALUES (?1, ?2)");
    if (!insert) return std::nullopt;
    bind_name(insert.get(), 1, address);
    sqlite3_bind_int64(insert.get(), 2, static_cast<sqlite3_int64>(now));
    if (!run(session, insert.get())) return std::nullopt;
    // true is given only once the row is committed, so a caller told to go on has its place
    // counted.
    return transaction.commit() ? std::optional<bool>(true) : std::nullopt;
}

bool AccountStore::give_back_sign_up(std::string_view address, std::time_t at) const {
    Session session(path_, USER_STORE_BUSY_WAIT_MS, nullptr, failure_, error_);
    if (!session.db()) return false;
    // Takes back one row even if the address signed up several times in that second. at must be
    // the now given to take_sign_up; if no row matches, nothing is deleted and the result is still
    // true.
    Statement forget = session.prepare(
        "DELETE FROM sign_ups WHERE rowid ="
        " (SELECT rowid FROM sign_ups WHERE address = ?1 AND at = ?2 LIMIT 1)");
    if (!forget) return false;
    bind_name(forget.get(), 1, address);
    sqlite3_bind_int64(forget.get(), 2, static_cast<sqlite3_int64>(at));
    return run(session, forget.get());
}

}  // namespace zm
