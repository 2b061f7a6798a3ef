#include "store/system_log.h"

#include <cstdio>

#include "records/files.h"

namespace zm {

std::string system_log_line(std::time_t when, int node, std::string_view text) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d node %d  ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, node);
    std::string line = stamp;
    line += text;
    line += '\n';
    return line;
}

bool append_system_log(const std::string& path, std::time_t when, int node, std::string_view text,
                       int wait_ms, std::string* why) {
    return append_locked(path, system_log_line(when, node, text), wait_ms, why);
}

}  // namespace zm
