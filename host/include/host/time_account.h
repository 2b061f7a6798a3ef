// The caller's time under the door host.
#pragma once

#include <cstdint>

#include "host/host_services.h"

namespace zm {

// Minutes left: the starting minutes, less the whole minutes elapsed since
// the start, plus every adjustment, less every deposit taken in. Times are
// milliseconds of a steady clock, so the account is tested over virtual
// minutes.
class TimeAccount {
public:
    TimeAccount(std::int32_t start_minutes, std::int64_t start_ms)
        : start_minutes_(start_minutes), start_ms_(start_ms) {}

    std::int16_t left(std::int64_t now_ms) const { return clamp16(raw_left(now_ms)); }
    // Whole minutes since the start (never negative).
    std::int64_t elapsed_minutes(std::int64_t now_ms) const {
        return now_ms <= start_ms_ ? 0 : (now_ms - start_ms_) / 60'000;
    }
    // Milliseconds until left() next drops by the clock alone.
    std::int64_t ms_to_next_minute(std::int64_t now_ms) const {
        return (elapsed_minutes(now_ms) + 1) * 60'000 - (now_ms - start_ms_);
    }
    // Adds minutes; the time left it gives is kept within int16. Returns
    // the minutes added after that.
    std::int64_t adjust(std::int64_t minutes, std::int64_t now_ms) {
        const std::int64_t before = raw_left(now_ms);
        const std::int64_t added = clamp16(before + minutes) - before;
        adjusted_ += added;
        return added;
    }
    void take_deposit(std::int64_t minutes) { deposited_ += minutes; }

    // Every adjustment and every deposit so far, each summed.
    std::int64_t adjusted() const { return adjusted_; }
    std::int64_t deposited() const { return deposited_; }

private:
    std::int64_t raw_left(std::int64_t now_ms) const {
        return static_cast<std::int64_t>(start_minutes_) - elapsed_minutes(now_ms) + adjusted_ - deposited_;
    }

    std::int32_t start_minutes_;
    std::int64_t start_ms_;
    std::int64_t adjusted_ = 0;
    std::int64_t deposited_ = 0;
};

}  // namespace zm
