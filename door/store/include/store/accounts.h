// The accounts of players who reach the door without a board (a telnet or
// ssh service): a name, a password kept as an Argon2id hash
// (service/password.h), a daily allowance of minutes, and the failed logins
// that lock further tries. They live in the user store's database
// (store/user_store.h) beside the deposit counters, which an account's
// player keeps under his account's name as any caller does.
//
// Names compare as the user store compares them: ASCII letters without
// regard to case. Each operation opens the database, does its work in one
// transaction and closes it; failures are reported by value, as the user
// store reports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/user_store.h"

namespace zm {

// An account's name: 1 to 35 characters (the longest name the records
// keep), no control byte or DEL, no blank at either end, and no '@' (which
// marks a board's caller, NAME@BOARD, from an rlogin peer). Why name is
// none, in the player's words, or empty when it is one.
std::string account_name_problem(std::string_view name);
// ... and its length limit, which the login's name field keeps too.
inline constexpr std::size_t LONGEST_ACCOUNT_NAME = 35;

// The minutes an account gets each day unless --daily-minutes says otherwise.
inline constexpr int DEFAULT_DAILY_MINUTES = 60;

// Failed logins: this many for one name, or from one address, within the
// window lock further tries for LOGIN_LOCK_SECONDS.
inline constexpr int LOGIN_FAILURES_TO_LOCK = 10;
inline constexpr int LOGIN_FAILURE_WINDOW_SECONDS = 10 * 60;
inline constexpr int LOGIN_LOCK_SECONDS = 15 * 60;

// New accounts: at most this many from one address within the window, so
// that sign-ups behind a shared address need not be counted as failures.
inline constexpr int SIGN_UPS_PER_ADDRESS = 5;
inline constexpr int SIGN_UP_WINDOW_SECONDS = 60 * 60;

struct Account {
    std::string name;           // as it was made, letter case kept
    std::string password_hash;  // Argon2id string; never logged or shown
    bool locked = false;        // by the sysop: no login until he unlocks it
    std::int64_t created = 0;      // wall-clock seconds
    std::int64_t last_login = 0;   // 0 before the first
    std::string day;               // "YYYY-MM-DD" of the last login, local time
    std::int64_t minutes_left = 0; // of that day
};

// What failed logins are counted by.
enum class LoginKey {
    name,     // the name typed, whether or not an account has it
    address,  // the caller's address ("192.0.2.7", "2001:db8::1", "local")
};

// A lock after failed logins, as the sysop's list shows it.
struct LoginLock {
    LoginKey kind = LoginKey::name;
    std::string key;
    std::time_t until = 0;  // wall-clock second it ends
};

class AccountStore : public StoreFile {
public:
    // path: the user store's database.
    explicit AccountStore(std::string path) : StoreFile(std::move(path)) {}

    // The account of name; nullopt when there is none or on failure
    // (failure() tells which: none means there is no such account).
    std::optional<Account> find(std::string_view name) const;

    // Whether a new account may take name: no account has it, and the
    // store keeps no deposits under it (a board's caller has it then);
    // nullopt on failure.
    std::optional<bool> name_free(std::string_view name) const;

    enum class Change {
        done,
        no_account,  // no account has that name
        name_taken,  // create: an account has that name already
        failed,      // failure() and last_error() say why
    };
    // A new account, its minutes for the day not yet given (the first
    // login gives them). name_taken also when the store keeps deposits
    // under the name without an account: a board's caller has it.
    Change create(std::string_view name, const std::string& password_hash, std::time_t now) const;
    Change set_password_hash(std::string_view name, const std::string& password_hash) const;
    // The login's rehash: new_hash only where old_hash still stands, so
    // that a password the sysop set meanwhile is not undone (no_account
    // then).
    Change renew_password_hash(std::string_view name, const std::string& old_hash,
                               const std::string& new_hash) const;
    Change set_locked(std::string_view name, bool locked) const;
    // The account goes, with its deposit counters and its failed logins
    // and lock by name, so that a new account of that name starts afresh;
    // its games in the play log stay.
    Change remove(std::string_view name) const;
    // Every account, by name; nullopt on failure.
    std::optional<std::vector<Account>> list() const;

    // The login of name on day (local "YYYY-MM-DD"): the first of that
    // day renews the minutes to daily_minutes. Returns the minutes left
    // for today; nullopt when there is no account (failure() none) or on
    // failure.
    std::optional<std::int64_t> start_day(std::string_view name, std::string_view day, std::int64_t daily_minutes,
                                          std::time_t now) const;
    // The minutes left of the account's day after a game.
    Change set_minutes_left(std::string_view name, std::int64_t minutes) const;

    // One failed login counted for kind and key at now; returns how many
    // fall in the window ending now, this one included (0 on failure).
    // Failures older than the window are forgotten here.
    int count_failure(LoginKey kind, std::string_view key, std::time_t now) const;
    // One failure counted at the second at taken back: the login counts a
    // try before it checks the password, so that tries checked at once on
    // many nodes cannot pass the limit, and takes it back when the
    // password was right.
    bool forget_failure(LoginKey kind, std::string_view key, std::time_t at) const;
    // Further tries for kind and key refused until the wall-clock second until.
    bool lock_logins(LoginKey kind, std::string_view key, std::time_t until) const;
    // When a lock of kind and key ends, if one holds at now; nullopt when
    // none does or on failure (failure() tells which).
    std::optional<std::time_t> locked_until(LoginKey kind, std::string_view key, std::time_t now) const;
    // The sysop's unlock: the lock by name and its failures go.
    bool clear_login_lock(LoginKey kind, std::string_view key) const;
    // Every lock that holds at now, by kind and key; nullopt on failure.
    std::optional<std::vector<LoginLock>> login_locks(std::time_t now) const;

    // The accounts made from address in the window ending at now; -1 on
    // failure. Sign-ups older than the window are forgotten here.
    int sign_ups_from(std::string_view address, std::time_t now) const;
    // One sign-up from address at now, taken only while fewer than
    // SIGN_UPS_PER_ADDRESS fall in the window: nodes making accounts at
    // once cannot pass the limit between them. nullopt on failure.
    std::optional<bool> take_sign_up(std::string_view address, std::time_t now) const;
    // The sign-up taken at the second at given back: no account came of it.
    bool give_back_sign_up(std::string_view address, std::time_t at) const;
};

}  // namespace zm
