// zm_bench_make_log PATH LINES [CALLER]: a generated play log of LINES lines
// dated up to today (local time), for the benchmarks that run the real door.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "log_generator.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PATH LINES [CALLER]\n", argv[0]);
        return 2;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    zm::bench::LogShape shape;
    shape.lines = std::strtoull(argv[2], nullptr, 10);
    shape.today = zm::HostDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
    if (argc > 3) shape.caller = argv[3];
    if (zm::bench::write_play_log(argv[1], shape) == 0 && shape.lines > 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
