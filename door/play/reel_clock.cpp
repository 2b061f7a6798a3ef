#include "play/reel_clock.h"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace zm {

namespace {

// A balanced Feistel network on the two bytes of the value is a
// permutation whatever its round function; eight rounds rather than the
// textbook four, since halves of 8 bits are small.
constexpr int FEISTEL_ROUNDS = 8;

// One round's 8 bits: SipHash-2-4 of the round number and the right half.
std::uint8_t round_byte(const ReelKey& key, int round, std::uint8_t half) {
    const unsigned char input[2] = {static_cast<unsigned char>(round), half};
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof input, key.hash_key.data());
    return hash[0];
}

std::int64_t whole_seconds(std::int64_t steady_ms) {
    return steady_ms >= 0 ? steady_ms / 1000 : -((-steady_ms + 999) / 1000);
}

bool fill_random(unsigned char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t n = getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<ReelKey> random_reel_key() {
    if (sodium_init() < 0) return std::nullopt;
    ReelKey key;
    unsigned char start[sizeof key.start];
    if (!fill_random(key.hash_key.data(), key.hash_key.size()) || !fill_random(start, sizeof start))
        return std::nullopt;
    std::memcpy(&key.start, start, sizeof start);
    return key;
}

std::uint16_t permute_reel_second(const ReelKey& key, std::uint16_t value) {
    auto left = static_cast<std::uint8_t>(value >> 8);
    auto right = static_cast<std::uint8_t>(value & 0xFFu);
    for (int round = 0; round < FEISTEL_ROUNDS; ++round) {
        const auto mixed = static_cast<std::uint8_t>(left ^ round_byte(key, round, right));
        left = right;
        right = mixed;
    }
    return static_cast<std::uint16_t>((left << 8) | right);
}

std::uint32_t keyed_reel_seconds(const ReelKey& key, std::int64_t steady_ms) {
    const auto count = static_cast<std::uint32_t>(key.start + static_cast<std::uint64_t>(whole_seconds(steady_ms)));
    return (count & 0xFFFF0000u) | permute_reel_second(key, static_cast<std::uint16_t>(count & 0xFFFFu));
}

std::int64_t next_reel_second_ms(std::int64_t steady_ms) { return (whole_seconds(steady_ms) + 1) * 1000; }

}  // namespace zm
