// The door host's clocks, replaceable so tests run on virtual time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace zm {

struct DoorClock {
    std::function<std::int64_t()> steady_ms;    // waits and the time limit
    std::function<std::time_t()> wall_seconds;  // dates, log stamps; the reels on the wall clock
};
DoorClock real_clock();

}  // namespace zm
