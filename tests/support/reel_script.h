// Picks clock values that make the real reel drawing show a chosen triple,
// so tests script their pulls without bypassing the drawing code.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "game/game.h"
#include "support/scripted_host.h"

namespace zm::test {

using Triple = std::array<ReelSymbol, 3>;

// The reels drawn when the first, second and third reel read the clock at
// these seconds (the first reel's read being the one its wait ended on).
inline Triple reels_at(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
    HostRandom random;
    random.seed(static_cast<std::uint16_t>(first));
    const ReelSymbol a = random.next() % 10;
    random.seed(static_cast<std::uint16_t>(static_cast<std::uint16_t>(second) * 33u));
    const ReelSymbol b = random.next() % 10;
    const auto follow = static_cast<std::uint32_t>(random.next());
    const auto product = static_cast<std::uint16_t>(static_cast<std::uint16_t>(third) * follow);
    random.seed(static_cast<std::uint16_t>(product % 9u));
    const ReelSymbol c = random.next() % 10;
    return {a, b, c};
}
inline Triple reels_at(std::uint32_t second) { return reels_at(second, second, second); }

// The reels a spin draws when every clock read of it falls in the second
// `clock`, or nullopt when the first reel would repeat previous_first and wait.
inline std::optional<Triple> spin_in_one_second(std::uint32_t clock, ReelSymbol previous_first) {
    Triple reels = reels_at(clock);
    if (reels[0] == previous_first) return std::nullopt;
    return reels;
}

// The first second at or after from whose spin shows want.
inline std::uint32_t clock_for(const Triple& want, ReelSymbol previous_first, std::uint32_t from) {
    for (std::uint32_t t = from; t < from + 200000; ++t) {
        auto got = spin_in_one_second(t, previous_first);
        if (got && *got == want) return t;
    }
    ADD_FAILURE() << "no second shows " << want[0] << want[1] << want[2] << " after first reel "
                  << previous_first;
    return from;
}

// Sets the clock at each command prompt so that the pulls show the planned
// triples in order (the next key must be the pull itself). Needs an animation delay well under a second.
inline void plan_spins(ScriptedHost& host, std::vector<Triple> plan,
                       std::string_view prompt_keys = "TRPLQH\x1b\r") {
    auto next = std::make_shared<std::size_t>(0);
    auto previous = std::make_shared<ReelSymbol>(NO_SYMBOL);
    host.before_wait = [plan = std::move(plan), next, previous, prompt_keys](ScriptedHost& h,
                                                                              std::string_view allowed) {
        if (allowed != prompt_keys || *next >= plan.size()) return;
        // Only a prompt about to take a pull key uses up a planned triple.
        const std::deque<char>& queue = !h.typed_ahead.empty() ? h.typed_ahead : h.keys;
        if (queue.empty()) return;
        char key = queue.front();
        if (key != '\r' && key != 'P' && key != 'p') return;
        const Triple& want = plan[*next];
        h.now = clock_for(want, *previous, h.now + 1);
        h.now_ms = 0;
        *previous = want[0];
        ++*next;
    };
}

}  // namespace zm::test
