#include "store_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "records/files.h"

namespace zm::store {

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
    // The accounts of players without a board (store/accounts.h): the
    // password as an Argon2id hash only, the minutes left of the day they
    // last logged in, and the failed logins by name and by address that
    // lock further tries for a while.
    "CREATE TABLE accounts ("
    " name TEXT PRIMARY KEY COLLATE NOCASE,"
    " password_hash TEXT NOT NULL,"
    " locked INTEGER NOT NULL DEFAULT 0,"
    " created INTEGER NOT NULL,"
    " last_login INTEGER NOT NULL DEFAULT 0,"
    " day TEXT NOT NULL DEFAULT '',"
    " minutes_left INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE login_failures ("
    " kind TEXT NOT NULL,"
    " key TEXT NOT NULL COLLATE NOCASE,"
    " at INTEGER NOT NULL);"
    "CREATE INDEX login_failures_by_key ON login_failures (kind, key, at);"
    "CREATE TABLE login_locks ("
    " kind TEXT NOT NULL,"
    " key TEXT NOT NULL COLLATE NOCASE,"
    " until INTEGER NOT NULL,"
    " PRIMARY KEY (kind, key))",
    // The accounts made from each address in the last hour: sign-ups have
    // a limit of their own, apart from the failed logins.
    "CREATE TABLE sign_ups ("
    " address TEXT NOT NULL COLLATE NOCASE,"
    " at INTEGER NOT NULL);"
    "CREATE INDEX sign_ups_by_address ON sign_ups (address, at)",
};
constexpr int SCHEMA_VERSION = static_cast<int>(std::size(MIGRATIONS));
static_assert(SCHEMA_VERSION == USER_STORE_SCHEMA_VERSION, "the store's version counts its migrations");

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

}  // namespace

void bind_name(sqlite3_stmt* statement, int index, std::string_view name) {
    sqlite3_bind_text(statement, index, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
}

Session::Session(const std::string& path, int busy_wait_ms, const volatile std::sig_atomic_t* give_up,
                          StoreFailure& failure, std::string& error, Access access)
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

Statement Session::prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (const int rc = sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr); rc != SQLITE_OK) {
        fail(rc);
        return nullptr;
    }
    return Statement(raw);
}

// The result of rc (not SQLITE_OK) as the store's failure.
void Session::fail(int rc) {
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

void Session::broken(const std::string& why) {
    failure_ = StoreFailure::broken;
    error_ = why;
}

// The schema at SCHEMA_VERSION: the steps still missing, in one
// transaction that another node's migration cannot interleave with.
bool Session::migrate() {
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
int Session::schema_version() {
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
bool Session::check() {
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


bool Session::exec(const char* sql) {
    if (const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        fail(rc);
        return false;
    }
    return true;
}

}  // namespace zm::store
