// The user store: each caller's deposit counters and the minutes he owes
// the board, kept between calls in an SQLite database that every node
// shares. A database an earlier door made is brought to today's schema at
// its first write, its rows kept.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zm {

// The user store in the system directory.
inline constexpr const char* USER_STORE_NAME = "users.db";

// The schema's version (PRAGMA user_version) once a database is brought
// to today's: each step of the store's migrations counts one.
inline constexpr int USER_STORE_SCHEMA_VERSION = 3;

// How long an operation waits for another node's write lock.
inline constexpr int USER_STORE_BUSY_WAIT_MS = 3000;

// A caller's deposit counters (the record's bank_minutes_1, _2 and _3),
// and his debt: the part of a loss his minute bank at the board could not
// take, paid from his next winnings.
struct BankCounters {
    std::int64_t minutes_1 = 0;
    std::int64_t minutes_2 = 0;
    std::int64_t minutes_3 = 0;
    std::int64_t debt_minutes = 0;
    bool operator==(const BankCounters&) const = default;
};

// Why the last operation failed.
enum class StoreFailure {
    none,
    locked,  // another process held the lock past the wait, or the wait was given up
    broken,  // the file cannot be opened, is no database, fails its check, or cannot be written
};

// The database file and what its last operation reported: the part every
// view of the store (the counters here, the accounts in accounts.h) shares.
class StoreFile {
public:
    // The last failure, and its text for the system log.
    StoreFailure failure() const { return failure_; }
    const std::string& last_error() const { return error_; }
    const std::string& path() const { return path_; }

protected:
    explicit StoreFile(std::string path) : path_(std::move(path)) {}

    std::string path_;
    mutable StoreFailure failure_ = StoreFailure::none;
    mutable std::string error_;
};

// The database at path, opened for each operation and closed after it, so
// nothing is held between a node's calls. Names compare without regard to
// ASCII letter case. Failures are reported by value and the caller goes on.
//
// The file is the sysop's data: it is opened only as a regular file and
// never through a symbolic link (the directory may be one), and created only
// where nothing stands. SQLite never writes over a file that is no database.
class UserStore : public StoreFile {
public:
    explicit UserStore(std::string path) : StoreFile(std::move(path)) {}

    // The caller's counters (all 0 for a caller not yet stored); nullopt
    // when the database cannot be read. With check, the whole database is
    // checked first (PRAGMA quick_check), as the door does once at its
    // start. A wait for another process's lock ends after busy_wait_ms, or
    // once *give_up turns non-zero (a signal handler's flag).
    std::optional<BankCounters> load(std::string_view name, bool check = false,
                                     int busy_wait_ms = USER_STORE_BUSY_WAIT_MS,
                                     const volatile std::sig_atomic_t* give_up = nullptr) const;

    // Adds delta to the caller's counters in one transaction, so two nodes
    // depositing for the same caller both count. True once committed; false
    // on any failure (nothing of delta is then kept), with the same waits as
    // load.
    bool add(std::string_view name, const BankCounters& delta, int busy_wait_ms = USER_STORE_BUSY_WAIT_MS,
             const volatile std::sig_atomic_t* give_up = nullptr) const;

    // The whole database checked as load(check = true) checks it, without
    // writing anything: opened read-only, no table made, and no journal or
    // WAL file left behind (a database in WAL mode without those files is
    // read as it stands). For --check.
    enum class Look {
        missing,      // no file yet: the first game makes it
        whole,        // it passes its check
        locked,       // failure() is locked: a game would still start
        not_checked,  // it needs a write first (a journal to roll back)
        broken,       // failure() is broken: a game would not start
    };
    Look check_without_writing(int busy_wait_ms = USER_STORE_BUSY_WAIT_MS) const;
};

}  // namespace zm
