// Loaded into the door by a test (LD_PRELOAD) that must tell a wait ended by
// something else from one ended by its time: the monotonic clocks stand
// still at their first reading, so a wait that only its time would end
// never ends, and one the door should not begin at all hangs. The wall
// clock and the process's own clocks are left alone.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

bool stands_still(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
           clock == CLOCK_BOOTTIME;
}

// The kernel's own call: no symbol of the C library is looked up from here.
int kernel_clock(clockid_t clock, timespec* out) {
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, out));
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* out) noexcept {
    if (!stands_still(clock)) return kernel_clock(clock, out);
    static const timespec first = [] {
        timespec now{};
        kernel_clock(CLOCK_MONOTONIC, &now);
        return now;
    }();
    *out = first;
    return 0;
}
