// Loaded into the door by its tests (LD_PRELOAD): time() gives the second in
// ZM_FROZEN_TIME, so the reels, seeded from the clock, draw what the test
// planned. The steady clock of waits and time left is left alone.
#include <time.h>

#include <cstdlib>

extern "C" time_t time(time_t* out) noexcept {
    static const time_t frozen = [] {
        const char* text = std::getenv("ZM_FROZEN_TIME");
        if (text && *text) return static_cast<time_t>(std::strtoll(text, nullptr, 10));
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    }();
    if (out) *out = frozen;
    return frozen;
}
