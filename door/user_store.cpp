#include "door/user_store.h"

#include <sqlite3.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zm {

namespace {

constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS users ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " bank_minutes_1 INTEGER NOT NULL DEFAULT 0,"
    " bank_minutes_2 INTEGER NOT NULL DEFAULT 0,"
    " bank_minutes_3 INTEGER NOT NULL DEFAULT 0,"
    " updated TEXT)";

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How long an operation waits for another node's lock, and what cuts the
// wait short.
struct BusyWait {
    std::chrono::steady_clock::time_point deadline;
    const volatile std::sig_atomic_t* give_up = nullptr;
};

constexpr auto BUSY_STEP = std::chrono::milliseconds(5);

// SQLite's busy handler: 1 to try the lock again, 0 to give up.
int wait_while_busy(void* context, int) {
    const auto& wait = *static_cast<const BusyWait*>(context);
    if (wait.give_up && *wait.give_up) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now >= wait.deadline) return 0;
    // A signal ends the sleep early; the flag is looked at on the next call.
    const auto step = std::min<std::chrono::steady_clock::duration>(BUSY_STEP, wait.deadline - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
    timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);
    return 1;
}

Db open_database(const std::string& path, std::string& error, const BusyWait& wait) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = raw ? sqlite3_errmsg(raw) : "out of memory";
        return nullptr;
    }
    sqlite3_busy_handler(db.get(), wait_while_busy, const_cast<BusyWait*>(&wait));
    if (sqlite3_exec(db.get(), SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db.get());
        return nullptr;
    }
    return db;
}

Statement prepare(sqlite3* db, const char* sql, std::string& error) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return nullptr;
    }
    return Statement(raw);
}

void bind_name(sqlite3_stmt* statement, int index, std::string_view name) {
    sqlite3_bind_text(statement, index, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
}

BusyWait busy_wait_of(int busy_wait_ms, const volatile std::sig_atomic_t* give_up = nullptr) {
    return BusyWait{std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms), give_up};
}

}  // namespace

std::optional<BankCounters> UserStore::load(std::string_view name) const {
    const BusyWait wait = busy_wait_of(USER_STORE_BUSY_WAIT_MS);
    Db db = open_database(path_, error_, wait);
    if (!db) return std::nullopt;
    Statement query = prepare(db.get(),
                              "SELECT bank_minutes_1, bank_minutes_2, bank_minutes_3 FROM users WHERE name = ?1",
                              error_);
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    BankCounters counters;
    int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) {
        counters.minutes_1 = sqlite3_column_int64(query.get(), 0);
        counters.minutes_2 = sqlite3_column_int64(query.get(), 1);
        counters.minutes_3 = sqlite3_column_int64(query.get(), 2);
    } else if (rc != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db.get());
        return std::nullopt;
    }
    return counters;
}

bool UserStore::add(std::string_view name, const BankCounters& delta, int busy_wait_ms,
                    const volatile std::sig_atomic_t* give_up) const {
    const BusyWait wait = busy_wait_of(busy_wait_ms, give_up);
    Db db = open_database(path_, error_, wait);
    if (!db) return false;
    // One statement is one transaction: the row and all three counters
    // change together or not at all.
    Statement upsert = prepare(db.get(),
                               "INSERT INTO users (name, bank_minutes_1, bank_minutes_2, bank_minutes_3, updated)"
                               " VALUES (?1, ?2, ?3, ?4, datetime('now'))"
                               " ON CONFLICT (name) DO UPDATE SET"
                               " bank_minutes_1 = bank_minutes_1 + excluded.bank_minutes_1,"
                               " bank_minutes_2 = bank_minutes_2 + excluded.bank_minutes_2,"
                               " bank_minutes_3 = bank_minutes_3 + excluded.bank_minutes_3,"
                               " updated = excluded.updated",
                               error_);
    if (!upsert) return false;
    bind_name(upsert.get(), 1, name);
    sqlite3_bind_int64(upsert.get(), 2, delta.minutes_1);
    sqlite3_bind_int64(upsert.get(), 3, delta.minutes_2);
    sqlite3_bind_int64(upsert.get(), 4, delta.minutes_3);
    if (sqlite3_step(upsert.get()) != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db.get());
        return false;
    }
    return true;
}

}  // namespace zm
