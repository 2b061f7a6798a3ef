// Passwords kept as Argon2id hashes: a hash matches its own password only,
// a hash of another cost asks for a new one, and the unknown name's check
// costs what a real account's does.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/password.h"

namespace zm::test {
namespace {

// Cheap enough for many hashes in a test; the real cost only where it is the point.
constexpr PasswordCost CHEAP{1, 64u * 1024u};

TEST(Password, AHashMatchesItsOwnPasswordOnly) {
    using namespace std::string_literals;
    const std::vector<std::string> passwords = {
        "correct horse", "12345678", "\x80\x9A\xE1 code page 437", "with\0a NUL"s, std::string(LONGEST_PASSWORD, 'x'),
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password);
        const auto hash = hash_password(password, CHEAP);
        ASSERT_TRUE(hash);
        EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
        EXPECT_EQ(hash->find(password), std::string::npos) << "the password is not in its hash";
        EXPECT_TRUE(password_matches(*hash, password));
        // Near misses: none matches.
        EXPECT_FALSE(password_matches(*hash, ""));
        EXPECT_FALSE(password_matches(*hash, password.substr(0, password.size() - 1)));
        EXPECT_FALSE(password_matches(*hash, password + "x"));
        std::string other_case = password;
        other_case[0] = static_cast<char>(other_case[0] ^ 0x20);
        EXPECT_FALSE(password_matches(*hash, other_case));
    }
    // A random salt: the same password hashes differently each time.
    EXPECT_NE(hash_password("same password", CHEAP), hash_password("same password", CHEAP));
}

TEST(Password, WhatIsNoArgon2idHashNeverMatchesAndAsksForANewOne) {
    using namespace std::string_literals;
    const auto good = hash_password("password", CHEAP);
    ASSERT_TRUE(good);
    char argon2i[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_argon2i_str(argon2i, "password", 8, 3, 64u * 1024u), 0);
    const std::vector<std::string> hashes = {"", "password", "$argon2id$", *good + "\0trailing"s, argon2i};
    for (const std::string& hash : hashes) {
        SCOPED_TRACE(hash);
        EXPECT_FALSE(password_matches(hash, "password"));
        EXPECT_TRUE(password_needs_rehash(hash, CHEAP));
    }
    // A cut hash still shows its cost, but matches nothing.
    EXPECT_FALSE(password_matches(good->substr(0, good->size() - 4), "password"));
}

TEST(Password, AHashOfAnotherCostAsksForANewOne) {
    const auto cheap = hash_password("a long enough password", CHEAP);
    ASSERT_TRUE(cheap);
    EXPECT_FALSE(password_needs_rehash(*cheap, CHEAP));
    EXPECT_TRUE(password_needs_rehash(*cheap));
    EXPECT_TRUE(password_needs_rehash(*cheap, PasswordCost{CHEAP.opslimit + 1, CHEAP.memlimit}));
    EXPECT_TRUE(password_needs_rehash(*cheap, PasswordCost{CHEAP.opslimit, CHEAP.memlimit * 2}));

    // The door's own cost: its hash is kept as it is.
    const auto real = hash_password("a long enough password");
    ASSERT_TRUE(real);
    EXPECT_FALSE(password_needs_rehash(*real));
    EXPECT_TRUE(password_needs_rehash(*real, CHEAP));
    EXPECT_TRUE(password_matches(*real, "a long enough password"));
}

TEST(Password, TheUnknownNamesCheckIsOneAtTheDoorsCost) {
    const std::string nobodys = NOBODYS_PASSWORD_HASH;
    EXPECT_TRUE(nobodys.starts_with("$argon2id$"));
    // Its cost is the door's: a change of PASSWORD_COST needs a new one.
    EXPECT_FALSE(password_needs_rehash(nobodys));
    for (const char* guess : {"", "password", "12345678"}) EXPECT_FALSE(password_matches(nobodys, guess));
    spend_a_password_check("any password at all");
    spend_a_password_check("");
}

TEST(Password, ACostBelowLibsodiumsLeastGivesNoHash) {
    // Below its least memory or work it refuses rather than hash weakly.
    EXPECT_FALSE(hash_password("password", PasswordCost{1, 1024}));
    EXPECT_FALSE(hash_password("password", PasswordCost{0, CHEAP.memlimit}));
}

}  // namespace
}  // namespace zm::test
