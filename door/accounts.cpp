/*
 * Answers each account call with a fixed value and keeps no state: lookups come back empty,
 * changes come back as Change::failed, and no call affects a later one.
 */
#include "door/accounts.h"

// Stub until the accounts land.
namespace zm {
// The same non-empty text for every name, so a caller that reads text as a refusal accepts none.
std::string account_name_problem(std::string_view) { return "not built yet"; }
std::optional<Account> AccountStore::find(std::string_view) const { return std::nullopt; }
AccountStore::Change AccountStore::create(std::string_view, const std::string&, std::time_t) const { return Change::failed; }
AccountStore::Change AccountStore::set_password_hash(std::string_view, const std::string&) const { return Change::failed; }
AccountStore::Change AccountStore::set_locked(std::string_view, bool) const { return Change::failed; }
AccountStore::Change AccountStore::remove(std::string_view) const { return Change::failed; }
// nullopt rather than an empty vector, which would read as a store with no accounts.
std::optional<std::vector<Account>> AccountStore::list() const { return std::nullopt; }
std::optional<std::int64_t> AccountStore::start_day(std::string_view, std::string_view, std::int64_t, std::time_t) const { return std::nullopt; }
AccountStore::Change AccountStore::set_minutes_left(std::string_view, std::int64_t) const { return Change::failed; }
// Stays 0 however many failures are reported, so a limit above 0 is never reached.
int AccountStore::count_failure(LoginKey, std::string_view, std::time_t) const { return 0; }
bool AccountStore::lock_logins(LoginKey, std::string_view, std::time_t) const { return false; }
std::optional<std::time_t> AccountStore::locked_until(LoginKey, std::string_view, std::time_t) const { return std::nullopt; }
bool AccountStore::clear_login_lock(LoginKey, std::string_view) const { return false; }
}  // namespace zm
