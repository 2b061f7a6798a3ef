// Generated play logs for the benchmarks: many callers over many days, the
// last few percent of the lines dated today, oldest first as the game
// appends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host_services.h"

namespace zm::bench {

struct LogShape {
    std::size_t lines = 0;
    HostDate today{};
    std::string caller = "JOHN DOE";  // plays two games of 5 pulls today
    double today_share = 0.03;        // of all lines
    int lines_per_day = 300;          // before today
    std::uint32_t seed = 1;
};

// Writes the log to path, streaming (memory does not grow with the size).
// Returns the number of bytes written, 0 on failure.
std::uint64_t write_play_log(const std::string& path, const LogShape& shape);

}  // namespace zm::bench
