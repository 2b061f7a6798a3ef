// One operation on the user store's database (store/user_store.h): its
// connection, opened as the store opens it (a regular file, never through
// a symbolic link, the schema brought to today's version), its wait for
// another node's lock, and the failure it reports. Shared by the store's
// counters (user_store.cpp) and its accounts (accounts.cpp).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <string_view>

#include "store/user_store.h"

namespace zm::store {

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// How long an operation waits for another node's lock, what cuts the wait
// short, and whether that happened.
struct BusyWait {
    std::chrono::steady_clock::time_point deadline;
    int wait_ms = 0;
    const volatile std::sig_atomic_t* give_up = nullptr;
    bool given_up = false;
};

void bind_name(sqlite3_stmt* statement, int index, std::string_view name);

enum class Access { read_write, read_only };

class Session {
public:
    Session(const std::string& path, int busy_wait_ms, const volatile std::sig_atomic_t* give_up,
            StoreFailure& failure, std::string& error, Access access = Access::read_write);

    sqlite3* db() const { return db_.get(); }
    // Read-only: there is no file.
    bool missing() const { return missing_; }
    // The last failure was SQLite's refusal to write on a read-only connection.
    bool wanted_a_write() const { return wanted_a_write_; }

    Statement prepare(const char* sql);
    // sql run whole (no rows wanted); false with the failure recorded.
    bool exec(const char* sql);
    // The result of rc (not SQLITE_OK) as the store's failure.
    void fail(int rc);
    void broken(const std::string& why);
    // PRAGMA quick_check: true when it finds the database whole.
    bool check();

private:
    bool migrate();
    int schema_version();

    BusyWait wait_;
    StoreFailure& failure_;
    std::string& error_;
    Db db_;
    bool missing_ = false;
    bool wanted_a_write_ = false;
};

}  // namespace zm::store
