// The clock the reels read: seconds that no caller can time.
//
// The reels are seeded from the clock and the generator is public, so with
// the board's own clock a caller who knows it picks the second, and the
// symbols, of his pull. The keyed clock counts whole seconds on the
// monotonic clock from a random starting value and passes the count's low
// 16 bits (all the reels use) through a keyed permutation of the 16-bit
// values. A second still gives one value however often it is read, and
// every 65,536 seconds give each value exactly once, so the reels pay as
// often as on the plain clock; only which second gives what is secret.
// Counting on the monotonic clock, it also goes on when the wall clock
// stands still or is set back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace zm {

// What the reels read through clock_seconds.
enum class ReelClockKind {
    Keyed,  // the keyed clock below
    Wall,   // the calendar clock itself, whose draws tests can plan
};

// The secret of one door's keyed clock, drawn when the door starts.
struct ReelKey {
    std::array<unsigned char, 16> hash_key{};  // keys the permutation's rounds
    std::uint32_t start = 0;                   // the count at monotonic second 0
};

// A key from the operating system's random source; nullopt when it gives
// none.
std::optional<ReelKey> random_reel_key();

// The keyed permutation of the 16-bit values: each value maps to exactly
// one other, and which one only the key tells.
std::uint16_t permute_reel_second(const ReelKey& key, std::uint16_t value);

// The keyed clock's value at a moment of the monotonic clock (milliseconds):
// the count of seconds, its low 16 bits permuted.
std::uint32_t keyed_reel_seconds(const ReelKey& key, std::int64_t steady_ms);

// The monotonic moment the second after the one of steady_ms begins.
std::int64_t next_reel_second_ms(std::int64_t steady_ms);

}  // namespace zm
