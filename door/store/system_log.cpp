/*
 * Builds each log line as stamp, place, two spaces, text and a line feed, then hands it to
 * append_locked; the forms that take a node number go through the forms that take a place, so both
 * share one layout.
 */
#include "store/system_log.h"

#include <cstdio>

#include "records/files.h"

namespace zm {

std::string node_place(int node) { return "node " + std::to_string(node); }

std::string pool_place(int nodes) { return "pool 1-" + std::to_string(nodes); }

std::string system_log_line_at(std::time_t when, std::string_view place, std::string_view text) {
    std::tm local{};
    // localtime_r fills this call's own tm, where localtime would use a static buffer shared
    // between threads.
    localtime_r(&when, &local);
    char stamp[80];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line = stamp;
    line += place;
    line += "  ";
    line += text;
    line += '\n';
    return line;
}

std::string system_log_line(std::time_t when, int node, std::string_view text) {
    return system_log_line_at(when, node_place(node), text);
}

bool append_system_log_at(const std::string& path, std::time_t when, std::string_view place, std::string_view text,
                          int wait_ms, std::string* why) {
    return append_locked(path, system_log_line_at(when, place, text), wait_ms, why);
}

bool append_system_log(const std::string& path, std::time_t when, int node, std::string_view text,
                       int wait_ms, std::string* why) {
    return append_system_log_at(path, when, node_place(node), text, wait_ms, why);
}

}  // namespace zm
