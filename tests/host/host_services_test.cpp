// The seam's small standard library: the generator, the number rule and the
// 16-bit clamp.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "host/host_services.h"

namespace zm {
namespace {

// The seeds run from 0 to 65535, the ends of the 16-bit range. Rows 0 and 1 overlap: 346, 130,
// 10982 follow the 0 in the first and open the second.
TEST(HostRandom, SequenceIsPinnedForSeveralSeeds) {
    // Which symbols each reel can show depends on this exact sequence.
    struct Case {
        std::uint16_t seed;
        std::array<int, 4> draws;
    } cases[] = {
        {0, {0, 346, 130, 10982}},
        {1, {346, 130, 10982, 1090}},
        {12345, {15301, 24996, 10921, 23577}},
        {65535, {19674, 22826, 13739, 4027}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        HostRandom random;
        random.seed(c.seed);
        for (int expected : c.draws) EXPECT_EQ(random.next(), expected);
    }
}

TEST(HostRandom, SeedingRestartsTheSequence) {
    HostRandom random;
    random.seed(7);
    int first = random.next();
    // Moves the generator on, so that a seed() that did nothing would yield the third draw below
    // instead of the first.
    random.next();
    random.seed(7);
    EXPECT_EQ(random.next(), first);
}

// Leading blanks and tabs are skipped, a sign counts only directly before a digit, and reading
// stops at the first other character.
TEST(ParseDecimal, NumberRule) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"", 0},        {"abc", 0},    {"12", 12},       {"  12", 12},  {"-2", -2},
        {"+7", 7},      {"12x9", 12},  {"0", 0},         {"- 3", 0},    {"999", 999},
        {"\t5", 5},     {"007", 7},    {"99999999999", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal(c.text), c.value);
    }
}

TEST(Clamp16, Saturates) {
    // Plain truncation to 16 bits would wrap this to -25536.
    EXPECT_EQ(clamp16(40000), 32767);
    EXPECT_EQ(clamp16(-40000), -32768);
    EXPECT_EQ(clamp16(-2), -2);
}

}  // namespace
}  // namespace zm
