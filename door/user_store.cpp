#include "door/user_store.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "records/files.h"

namespace zm {

namespace {

constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS users ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " bank_minutes_1 INTEGER NOT NULL DEFAULT 0,"
    " bank_minutes_2 INTEGER NOT NULL DEFAULT 0,"
    " bank_minutes_3 INTEGER NOT NULL DEFAULT 0,"
    " updated TEXT)";

// Each step brings the schema one version on (PRAGMA user_version counts
// them); a database of any earlier version keeps its rows.
constexpr const char* MIGRATIONS[] = {
    // The minutes a caller owes the board: a loss larger than his bank.
    "ALTER TABLE users ADD COLUMN debt_minutes INTEGER NOT NULL DEFAULT 0",
};
constexpr int SCHEMA_VERSION = static_cast<int>(std::size(MIGRATIONS));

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

constexpr auto BUSY_STEP = std::chrono::milliseconds(5);

// SQLite's busy handler: 1 to try the lock again, 0 to give up.
int wait_while_busy(void* context, int) {
    auto& wait = *static_cast<BusyWait*>(context);
    if (wait.give_up && *wait.give_up) {
        wait.given_up = true;
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= wait.deadline) return 0;
    // A signal ends the sleep early; the flag is looked at on the next call.
    const auto step = std::min<std::chrono::steady_clock::duration>(BUSY_STEP, wait.deadline - now);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(step).count();
    timespec pause{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);
    return 1;
}

BusyWait busy_wait_of(int busy_wait_ms, const volatile std::sig_atomic_t* give_up) {
    return BusyWait{std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms), busy_wait_ms,
                    give_up};
}

bool is_lock_wait(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The path SQLite is given: the directory without symbolic links (it is the
// sysop's and may be one), so that SQLite's own refusal of links applies to
// the file alone. Empty, with why, when the directory cannot be resolved.
std::string resolved_path(const std::string& path, std::string& why) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!::realpath(directory.c_str(), resolved)) {
        why = std::strerror(errno);
        return {};
    }
    std::string full = resolved;
    if (full.back() != '/') full += '/';
    return full + name;
}

// Why what stands at path is not a file the store may open (a FIFO would
// hang SQLite's first read), or empty: a regular file, or nothing there yet.
// Only looked at, never opened: closing a descriptor of the file would drop
// any lock this process holds on it.
std::string unfit_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : std::strerror(errno);
    if (S_ISREG(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    return "is no regular file";
}

// The files SQLite keeps beside the database: the rollback journal, and
// the log and shared memory of a database in WAL mode.
constexpr const char* SIDE_FILES[] = {"-journal", "-wal", "-shm"};

void bind_name(sqlite3_stmt* statement, int index, std::string_view name) {
    sqlite3_bind_text(statement, index, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
}

// A database in WAL mode, by its header (read and write versions 2): a
// read-only connection would make its -wal and -shm files.
bool in_wal_mode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[20] = {};
    const ssize_t n = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof header) && header[18] == 2 && header[19] == 2;
}

// path as an SQLite URI that reads the file as it stands, taking no lock
// and making no file beside it.
std::string immutable_uri(const std::string& path) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') uri += c == '%' ? "%25" : c == '?' ? "%3f" : "%23";
        else uri += c;
    }
    return uri + "?immutable=1";
}

enum class Access { read_write, read_only };

// One operation on the store: its connection, its wait, and the failure it
// reports into the store's fields.
class Session {
public:
    Session(const std::string& path, int busy_wait_ms, const volatile std::sig_atomic_t* give_up,
            StoreFailure& failure, std::string& error, Access access = Access::read_write)
        : wait_(busy_wait_of(busy_wait_ms, give_up)), failure_(failure), error_(error) {
        failure_ = StoreFailure::none;
        error_.clear();
        std::string why;
        const std::string full = resolved_path(path, why);
        if (full.empty()) {
            broken(why);
            return;
        }
        if (why = unfit_file(full); !why.empty()) {
            broken(why);
            return;
        }
        // SQLite opens the files beside the database by name, without a
        // look first: a FIFO as its journal would hang the first read.
        for (const char* suffix : SIDE_FILES) {
            const std::string side = full + suffix;
            if (why = unfit_file(side); !why.empty()) {
                broken(side + (why.starts_with("is ") ? " " : ": ") + why);
                return;
            }
        }
        sqlite3* raw = nullptr;
        int rc;
        if (access == Access::read_write) {
            rc = sqlite3_open_v2(full.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
        } else if (!path_exists(full)) {
            missing_ = true;
            return;
        } else if (in_wal_mode(full) && !(path_exists(full + "-wal") && path_exists(full + "-shm"))) {
            // No WAL file: what the file holds is the whole database.
            rc = sqlite3_open_v2(immutable_uri(full).c_str(), &raw,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW, nullptr);
        } else {
            rc = sqlite3_open_v2(full.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
        }
        db_.reset(raw);
        if (rc != SQLITE_OK) {
            fail(rc);
            db_.reset();
            return;
        }
        sqlite3_extended_result_codes(db_.get(), 1);
        sqlite3_busy_handler(db_.get(), wait_while_busy, &wait_);
        if (access == Access::read_only) return;
        if (const int schema = sqlite3_exec(db_.get(), SCHEMA, nullptr, nullptr, nullptr); schema != SQLITE_OK) {
            fail(schema);
            db_.reset();
            return;
        }
        if (!migrate()) db_.reset();
    }

    sqlite3* db() const { return db_.get(); }
    // Read-only: there is no file.
    bool missing() const { return missing_; }
    // The last failure was SQLite's refusal to write on a read-only connection.
    bool wanted_a_write() const { return wanted_a_write_; }

    Statement prepare(const char* sql) {
        sqlite3_stmt* raw = nullptr;
        if (const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr); rc != SQLITE_OK) {
            fail(rc);
            return nullptr;
        }
        return Statement(raw);
    }

    // The result of rc (not SQLITE_OK) as the store's failure.
    void fail(int rc) {
        error_ = db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(rc);
        wanted_a_write_ = (rc & 0xFF) == SQLITE_READONLY;
        if (!is_lock_wait(rc)) {
            failure_ = StoreFailure::broken;
            return;
        }
        failure_ = StoreFailure::locked;
        error_ += wait_.given_up ? " (the wait for its lock ended with the hang-up)"
                                 : " (another process held it past " + std::to_string(wait_.wait_ms) + " ms)";
    }

    void broken(const std::string& why) {
        failure_ = StoreFailure::broken;
        error_ = why;
    }

    // The schema at SCHEMA_VERSION: the steps still missing, in one
    // transaction that another node's migration cannot interleave with.
    bool migrate() {
        int version = schema_version();
        if (version < 0) return false;
        if (version >= SCHEMA_VERSION) return true;
        if (const int rc = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
            fail(rc);
            return false;
        }
        // Another node may have migrated while this one waited for the lock.
        version = schema_version();
        bool ok = version >= 0;
        for (int step = std::max(version, 0); ok && step < SCHEMA_VERSION; ++step) {
            if (const int rc = sqlite3_exec(db_.get(), MIGRATIONS[step], nullptr, nullptr, nullptr); rc != SQLITE_OK) {
                fail(rc);
                ok = false;
            }
        }
        if (ok && version < SCHEMA_VERSION) {
            const std::string set = "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION);
            if (const int rc = sqlite3_exec(db_.get(), set.c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK) {
                fail(rc);
                ok = false;
            }
        }
        if (ok) {
            if (const int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) {
                fail(rc);
                ok = false;
            }
        }
        if (!ok) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        return ok;
    }

    // PRAGMA user_version, or -1 with the failure recorded.
    int schema_version() {
        Statement query = prepare("PRAGMA user_version");
        if (!query) return -1;
        const int rc = sqlite3_step(query.get());
        if (rc != SQLITE_ROW) {
            fail(rc);
            return -1;
        }
        return sqlite3_column_int(query.get(), 0);
    }

    // PRAGMA quick_check: true when it finds the database whole.
    bool check() {
        Statement query = prepare("PRAGMA quick_check");
        if (!query) return false;
        std::string found;
        int rc;
        while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
            const std::string row = text ? text : "";
            if (row == "ok") continue;
            if (found.size() < 200) found += (found.empty() ? "" : "; ") + row;
        }
        if (rc != SQLITE_DONE) {
            fail(rc);
            return false;
        }
        if (!found.empty()) {
            broken("fails its check: " + found);
            return false;
        }
        return true;
    }

private:
    BusyWait wait_;
    StoreFailure& failure_;
    std::string& error_;
    Db db_;
    bool missing_ = false;
    bool wanted_a_write_ = false;
};

}  // namespace

std::optional<BankCounters> UserStore::load(std::string_view name, bool check, int busy_wait_ms,
                                            const volatile std::sig_atomic_t* give_up) const {
    Session session(path_, busy_wait_ms, give_up, failure_, error_);
    if (!session.db()) return std::nullopt;
    if (check && !session.check()) return std::nullopt;
    Statement query =
        session.prepare("SELECT bank_minutes_1, bank_minutes_2, bank_minutes_3, debt_minutes FROM users WHERE name = ?1");
    if (!query) return std::nullopt;
    bind_name(query.get(), 1, name);
    // The counters start at 0, so a caller without a row (SQLITE_DONE at the first step) comes
    // back as all zeros and not as nullopt.
    BankCounters counters;
    const int rc = sqlite3_step(query.get());
    if (rc == SQLITE_ROW) {
        // Result columns count from 0 in the SELECT's order, while bound parameters count from 1;
        // a change to the column list must be carried over here.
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
    if (session.missing()) return Look::missing;
    if (session.db() && session.check()) return Look::whole;
    // Asked before failure_ is looked at, because the last line turns whatever is not locked into
    // broken.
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
    // The bound values are amounts to add, not new totals: with 10 stored, a delta of 5 leaves 15
    // and one of -4 leaves 6. For a new name the delta itself becomes the row.
    if (!upsert) return false;
    bind_name(upsert.get(), 1, name);
    sqlite3_bind_int64(upsert.get(), 2, delta.minutes_1);
    sqlite3_bind_int64(upsert.get(), 3, delta.minutes_2);
    sqlite3_bind_int64(upsert.get(), 4, delta.minutes_3);
    sqlite3_bind_int64(upsert.get(), 5, delta.debt_minutes);
    // An upsert without RETURNING yields no rows, so SQLITE_DONE is the one result that means
    // success.
    if (const int rc = sqlite3_step(upsert.get()); rc != SQLITE_DONE) {
        session.fail(rc);
        return false;
    }
    return true;
}

}  // namespace zm
