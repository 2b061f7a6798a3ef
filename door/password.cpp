#include "door/password.h"

// Stub until the accounts land.
namespace zm {
std::optional<std::string> hash_password(std::string_view, PasswordCost) { return std::nullopt; }
bool password_matches(const std::string&, std::string_view) { return false; }
bool password_needs_rehash(const std::string&, PasswordCost) { return false; }
void spend_a_password_check(std::string_view) {}
}  // namespace zm
