// Loaded into the door by a test (LD_PRELOAD) that moves the door's
// monotonic clock on by hand, rather than wait out a delay or a timeout:
// the monotonic clocks read the kernel's plus the nanoseconds the test has
// written into the file ZM_CLOCK_JUMPS names (eight bytes, host order), and
// a poll with a timeout ends once that long has passed on this clock, so a
// wait of 30 s ends as soon as the test moves the clock 30 s on. The wall
// clock is left alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::int64_t NS_PER_MS = 1'000'000;
constexpr std::int64_t NS_PER_S = 1'000'000'000;
// How often a long poll looks at the clock again.
constexpr std::int64_t SLICE_NS = 10 * NS_PER_MS;

// The test's offset, mapped from its file; nullptr without one.
const volatile std::int64_t* offset() {
    static const volatile std::int64_t* const mapped = []() -> const volatile std::int64_t* {
        const char* path = std::getenv("ZM_CLOCK_JUMPS");
        if (!path || !*path) return nullptr;
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        void* at = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        return at == MAP_FAILED ? nullptr : static_cast<const volatile std::int64_t*>(at);
    }();
    return mapped;
}

bool jumps(clockid_t clock) {
    return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW || clock == CLOCK_MONOTONIC_COARSE ||
           clock == CLOCK_BOOTTIME;
}

// The kernel's own calls: no symbol of the C library is looked up from here.
int kernel_clock(clockid_t clock, timespec* out) { return static_cast<int>(::syscall(SYS_clock_gettime, clock, out)); }
int kernel_poll(pollfd* fds, nfds_t count, const timespec* timeout) {
    return static_cast<int>(::syscall(SYS_ppoll, fds, count, timeout, nullptr, _NSIG / 8));
}

std::int64_t moved(const timespec& t) { return t.tv_sec * NS_PER_S + t.tv_nsec + (offset() ? *offset() : 0); }

std::int64_t now_ns() {
    timespec now{};
    kernel_clock(CLOCK_MONOTONIC, &now);
    return moved(now);
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* out) noexcept {
    const int rc = kernel_clock(clock, out);
    if (rc != 0 || !jumps(clock) || !offset()) return rc;
    const std::int64_t ns = moved(*out);
    out->tv_sec = static_cast<time_t>(ns / NS_PER_S);
    out->tv_nsec = static_cast<long>(ns % NS_PER_S);
    return 0;
}

extern "C" int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    if (timeout_ms == 0 || !offset()) {
        const timespec wait{timeout_ms / 1000, (timeout_ms % 1000) * NS_PER_MS};
        return kernel_poll(fds, count, timeout_ms < 0 ? nullptr : &wait);
    }
    const std::int64_t end = timeout_ms < 0 ? -1 : now_ns() + timeout_ms * NS_PER_MS;
    for (;;) {
        const std::int64_t slice = end < 0 ? SLICE_NS : std::clamp<std::int64_t>(end - now_ns(), 0, SLICE_NS);
        const timespec wait{static_cast<time_t>(slice / NS_PER_S), static_cast<long>(slice % NS_PER_S)};
        if (const int rc = kernel_poll(fds, count, &wait); rc != 0) return rc;
        if (end >= 0 && now_ns() >= end) return 0;
    }
}
