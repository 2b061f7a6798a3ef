/*
 * Reads and adds to callers' rows in the users table, each call through a Session of its own whose
 * connection closes on return. Session clears failure_ and error_ as it starts and records any
 * failure there, so they describe the latest call. A null db() means there is no connection to
 * use, with the reason already recorded unless the file is merely missing.
 */
#include "store/user_store.h"

#include <sqlite3.h>

#include "store_session.h"

namespace zm {

using store::Access;
using store::bind_name;
using store::Session;
using store::Statement;

std::optional<BankCounters> UserStore::load(std::string_view name, bool check, int busy_wait_ms,
                                            const volatile std::sig_atomic_t* give_up) const {
    // Opened read-write even for a read, so the table and its newer columns exist before the
    // SELECT names them.
    Session session(path_, busy_wait_ms, give_up, failure_, error_);
    if (!session.db()) return std::nullopt;
    if (check && !session.check()) return std::nullopt;
    // Declared after session and so finalized before it: sqlite3_close refuses a connection with
    // live statements.
    Statement query =
        session.prepare("SELECT bank_minutes_1, bank_minutes_2, bank_minutes_3, debt_minutes FROM users WHERE name = ?1");
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    BankCounters counters;
    const int rc = sqlite3_step(query.get());
    // No row ends the query with SQLITE_DONE, which leaves the counters at 0 and is no failure.
    if (rc == SQLITE_ROW) {
        counters.minutes_1 = sqlite3_column_int64(query.get(), 0);
        counters.minutes_2 = sqlite3_column_int64(query.get(), 1);
        counters.minutes_3 = sqlite3_column_int64(query.get(), 2);
        counters.debt_minutes = sqlite3_column_int64(query.get(), 3);
    } else if (rc != SQLITE_DONE) {
        session.fail(rc);
        return std::nullopt;
    }
    return counters;
}

UserStore::Look UserStore::check_without_writing(int busy_wait_ms) const {
    Session session(path_, busy_wait_ms, nullptr, failure_, error_, Access::read_only);
    // Asked first, because a missing file leaves db() null and would otherwise come out as broken.
    if (session.missing()) return Look::missing;
    if (session.db() && session.check()) return Look::whole;
    // A refused write is also recorded as broken, so it has to be told apart before failure_ is
    // looked at.
    if (session.wanted_a_write()) return Look::not_checked;
    return failure_ == StoreFailure::locked ? Look::locked : Look::broken;
}

bool UserStore::add(std::string_view name, const BankCounters& delta, int busy_wait_ms,
                    const volatile std::sig_atomic_t* give_up) const {
    Session session(path_, busy_wait_ms, give_up, failure_, error_);
    if (!session.db()) return false;
    // One statement is one transaction: the row and all three counters
    // change together or not at all, and SQLite reports success only once
    // the change is committed.
    Statement upsert = session.prepare(
        "INSERT INTO users (name, bank_minutes_1, bank_minutes_2, bank_minutes_3, debt_minutes, updated)"
        " VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))"
        " ON CONFLICT (name) DO UPDATE SET"
        " bank_minutes_1 = bank_minutes_1 + excluded.bank_minutes_1,"
        " bank_minutes_2 = bank_minutes_2 + excluded.bank_minutes_2,"
        " bank_minutes_3 = bank_minutes_3 + excluded.bank_minutes_3,"
        " debt_minutes = debt_minutes + excluded.debt_minutes,"
        " updated = excluded.updated");
    if (!upsert) return false;
    bind_name(upsert.get(), 1, name);
    // In the update, bare column names mean the stored row and excluded the values bound here: 30
    // stored and a delta of 15 give 45, a debt of 20 and -5 give 15.
    sqlite3_bind_int64(upsert.get(), 2, delta.minutes_1);
    sqlite3_bind_int64(upsert.get(), 3, delta.minutes_2);
    sqlite3_bind_int64(upsert.get(), 4, delta.minutes_3);
    sqlite3_bind_int64(upsert.get(), 5, delta.debt_minutes);
    if (const int rc = sqlite3_step(upsert.get()); rc != SQLITE_DONE) {
        session.fail(rc);
        return false;
    }
    return true;
}

}  // namespace zm
