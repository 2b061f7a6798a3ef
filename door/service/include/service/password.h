// Players' passwords as the standard way keeps them: Argon2id hashes in
// libsodium's string form (the algorithm, its cost and a random salt in the
// string), never the password itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zm {

// What one hash costs. The door's cost is modest in memory, so that a
// service's logins fit its memory limit (64 MiB for each connection in
// the shipped unit) while each guess still costs an attacker tens of
// milliseconds and 19 MiB.
struct PasswordCost {
    unsigned long long opslimit = 0;
    std::size_t memlimit = 0;  // bytes
};
inline constexpr PasswordCost PASSWORD_COST{2, 19u * 1024u * 1024u};

// The shortest password an account takes, and the longest the login reads.
inline constexpr std::size_t SHORTEST_PASSWORD = 8;
inline constexpr std::size_t LONGEST_PASSWORD = 128;

// The hash of password at cost; nullopt when libsodium cannot start or the
// memory is not there.
std::optional<std::string> hash_password(std::string_view password, PasswordCost cost = PASSWORD_COST);

// Whether password is the one hash was made from. A hash that is no
// Argon2id string never matches.
bool password_matches(const std::string& hash, std::string_view password);

// Whether hash was made at another cost than cost (or by another
// algorithm): the login then hashes the password again.
bool password_needs_rehash(const std::string& hash, PasswordCost cost = PASSWORD_COST);

// The same work as password_matches on a hash of PASSWORD_COST, for a name
// that has no account: the login answers an unknown name in the time a
// wrong password takes.
void spend_a_password_check(std::string_view password);

// From now on this process leaves no core dump: a password typed passes
// through buffers no one wipes (the connection's, the key queue), and a
// core would keep them on disk.
void forbid_core_dumps();

// The hash spend_a_password_check checks against: of random bytes nobody
// kept, at PASSWORD_COST (a test holds it there).
extern const char* const NOBODYS_PASSWORD_HASH;

}  // namespace zm
