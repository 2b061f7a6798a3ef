#include "service/password.h"

#include <sodium.h>
#include <sys/resource.h>

#include <cstring>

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

// Whether hash can be a string libsodium takes: not empty, no NUL in it,
// and shorter than its buffer.
bool fits(const std::string& hash) {
    return !hash.empty() && hash.size() < crypto_pwhash_STRBYTES && hash.find('\0') == std::string::npos;
}

// Only Argon2id strings: libsodium would also take Argon2i ones.
bool is_argon2id(const std::string& hash) { return hash.starts_with(crypto_pwhash_argon2id_STRPREFIX); }

// The password's bytes as libsodium takes them, read in place: no copy of
// it is made to be wiped later.
const char* bytes_of(std::string_view password) { return password.empty() ? "" : password.data(); }

// libsodium's hash parameters are arrays of crypto_pwhash_STRBYTES: the
// hash in one, NUL-padded, so nothing past its end is ever read.
struct HashBuffer {
    explicit HashBuffer(std::string_view hash) { std::memcpy(bytes, hash.data(), hash.size()); }
    char bytes[crypto_pwhash_STRBYTES] = {};
};

// hash: one that fits.
bool verify(std::string_view hash, std::string_view password) {
    const HashBuffer buffer(hash);
    return crypto_pwhash_str_verify(buffer.bytes, bytes_of(password), password.size()) == 0;
}

}  // namespace

std::optional<std::string> hash_password(std::string_view password, PasswordCost cost) {
    if (!sodium_ready()) return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, bytes_of(password), password.size(), cost.opslimit, cost.memlimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return std::nullopt;
    }
    return std::string(out);
}

bool password_matches(const std::string& hash, std::string_view password) {
    if (!sodium_ready() || !fits(hash) || !is_argon2id(hash)) return false;
    return verify(hash, password);
}

bool password_needs_rehash(const std::string& hash, PasswordCost cost) {
    if (!sodium_ready() || !fits(hash) || !is_argon2id(hash)) return true;
    // 1 for another cost, -1 for no Argon2id string at all: both want a new hash.
    const HashBuffer buffer(hash);
    return crypto_pwhash_str_needs_rehash(buffer.bytes, cost.opslimit, cost.memlimit) != 0;
}

void forbid_core_dumps() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void spend_a_password_check(std::string_view password) {
    if (!sodium_ready()) return;
    (void)verify(NOBODYS_PASSWORD_HASH, password);
}

}  // namespace zm
