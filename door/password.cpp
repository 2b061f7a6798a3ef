#include "door/password.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zm {

// No password matches it, and checking one against it costs what checking
// a real account's does.
const char* const NOBODYS_PASSWORD_HASH =
    "$argon2id$v=19$m=19456,t=2,p=1$s4SMWPsfIPi5WDuTnUEyKw$TC/DPSqInyvuodU2Lyv16aweWaRG4JiOsINZfnM+zw4";

namespace {

bool sodium_ready() {
    // sodium_init is safe to call again, but once is all it needs.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// A hash string as libsodium takes it: NUL-terminated and no longer than
// its buffer, or empty when it cannot be one.
bool fits(const std::string& hash) {
    return !hash.empty() && hash.size() < crypto_pwhash_STRBYTES && hash.find('\0') == std::string::npos;
}

// Only Argon2id strings: libsodium would also take Argon2i ones.
bool is_argon2id(const std::string& hash) { return hash.starts_with(crypto_pwhash_argon2id_STRPREFIX); }

// A copy of the password for libsodium, wiped when it goes.
class PasswordCopy {
public:
    explicit PasswordCopy(std::string_view password) : bytes_(password.begin(), password.end()) {}
    ~PasswordCopy() {
        if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
    }
    PasswordCopy(const PasswordCopy&) = delete;
    PasswordCopy& operator=(const PasswordCopy&) = delete;
    const char* data() const { return bytes_.empty() ? "" : bytes_.data(); }
    unsigned long long size() const { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

bool verify(const char* hash, std::string_view password) {
    const PasswordCopy copy(password);
    return crypto_pwhash_str_verify(hash, copy.data(), copy.size()) == 0;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password, PasswordCost cost) {
    if (!sodium_ready()) return std::nullopt;
    const PasswordCopy copy(password);
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, copy.data(), copy.size(), cost.opslimit, cost.memlimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(out);
}

bool password_matches(const std::string& hash, std::string_view password) {
    if (!sodium_ready() || !fits(hash) || !is_argon2id(hash)) return false;
    return verify(hash.c_str(), password);
}

bool password_needs_rehash(const std::string& hash, PasswordCost cost) {
    if (!sodium_ready() || !fits(hash) || !is_argon2id(hash)) return true;
    // 1 for another cost, -1 for no Argon2id string at all: both want a new hash.
    return crypto_pwhash_str_needs_rehash(hash.c_str(), cost.opslimit, cost.memlimit) != 0;
}

void spend_a_password_check(std::string_view password) {
    if (!sodium_ready()) return;
    (void)verify(NOBODYS_PASSWORD_HASH, password);
}

}  // namespace zm
