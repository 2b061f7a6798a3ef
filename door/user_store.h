// The user store: each caller's deposit counters, kept between calls in an
// SQLite database that every node shares.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zm {

// How long an operation waits for another node's write lock.
inline constexpr int USER_STORE_BUSY_WAIT_MS = 3000;

// A caller's deposit counters (the record's bank_minutes_1, _2 and _3).
struct BankCounters {
    std::int64_t minutes_1 = 0;
    std::int64_t minutes_2 = 0;
    std::int64_t minutes_3 = 0;
    bool operator==(const BankCounters&) const = default;
};

// The database at path, opened for each operation and closed after it, so
// nothing is held between a node's calls. Names compare without regard to
// ASCII letter case. Failures are reported by value and the caller goes on.
class UserStore {
public:
    explicit UserStore(std::string path) : path_(std::move(path)) {}

    // The caller's counters (all 0 for a caller not yet stored); nullopt
    // when the database cannot be read.
    std::optional<BankCounters> load(std::string_view name) const;

    // Adds delta to the caller's counters in one transaction, so two nodes
    // depositing for the same caller both count. False on failure, also
    // when the lock is still held after busy_wait_ms, or once *give_up turns
    // non-zero during the wait (a signal handler's flag).
    bool add(std::string_view name, const BankCounters& delta, int busy_wait_ms = USER_STORE_BUSY_WAIT_MS,
             const volatile std::sig_atomic_t* give_up = nullptr) const;

    // The last error text, for the system log.
    const std::string& last_error() const { return error_; }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::string error_;
};

}  // namespace zm
