// Benchmarks of the play log's readers over generated logs: the daily scan,
// the viewer (output dropped), and the start-up to the first game screen,
// beside a baseline that only reads the same file and counts its lines.
//
// After the usual table a summary gives lines per second, the ratio to the
// baseline, the peak heap of one pass (every C++ allocation is counted) and
// the peak resident size of a fresh process that runs one pass, per size.
//
//   zm_bench_play_log [benchmark flags]
//   zm_bench_play_log --rss-probe scan|view|count|blocks <log path>   (used by the summary)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "log_generator.h"
#include "null_host.h"

#include "records/files.h"
#include "records/records.h"

// Handed to posix_spawn, so that the probe process runs with this process's environment.
extern char** environ;

// ---- Counting allocator: every operator new of the process --------------------

namespace {

// Bytes held now and the highest value since a benchmark last reset heap_peak. They are not
// atomic, so the counts hold only while one thread at a time allocates.
std::size_t heap_now = 0;
std::size_t heap_peak = 0;

// Counts the block's usable size rather than the size asked for, because counted_free has only the
// pointer to go by and must subtract the same number. A request for 0 bytes becomes 1, since
// operator new may not return null.
void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    heap_now += malloc_usable_size(p);
    if (heap_now > heap_peak) heap_peak = heap_now;
    return p;
}

void counted_free(void* p) noexcept {
    if (!p) return;
    // The size has to be read before the block is freed; afterwards the pointer may not be looked
    // at.
    heap_now -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

// These replace the global operators for the whole program, library code included. Memory taken
// straight from malloc is not counted. The sized deletes ignore their size, as the usable size may
// be larger.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace zm::bench {
namespace {

// Both the generated logs and the host's current_date use this day. If they differed, the scan
// would find no line of today and BM_ScanPlayLog would report an error.
constexpr HostDate TODAY{22, 12, 2026};
// Also the rows of the summary. The BENCHMARK lines pick the sizes by index, so a further size has
// to be registered there as well.
constexpr std::int64_t SIZES[] = {10'000, 100'000, 1'000'000};
// Equal to SIZES[1], so the start-up benchmark shares that size's log instead of generating
// another.
constexpr std::int64_t START_UP_LINES = 100'000;

// ---- The generated logs, one directory per size, made once a run ---------------

class LogFiles {
public:
    ~LogFiles() {
        std::error_code ec;
        // An empty root_ means no log was asked for, and nothing is removed. The error_code form
        // keeps a failed removal from throwing out of the destructor.
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    // The system directory (ending with '/') whose HZWSLOTS.LOG has lines lines.
    const std::string& dir(std::int64_t lines) {
        // Later calls for the same size return the stored directory. The reference stays valid
        // when other sizes are added, because a std::map does not move its elements.
        auto it = dirs_.find(lines);
        if (it != dirs_.end()) return it->second;
        if (root_.empty()) {
            // A writable array, because mkdtemp puts the name it chose over the X characters.
            char pattern[] = "/tmp/zm-bench-XXXXXX";
            if (!mkdtemp(pattern)) std::abort();
            root_ = pattern;
        }
        std::string dir = root_ + "/" + std::to_string(lines) + "/";
        std::filesystem::create_directories(dir);
        LogShape shape;
        shape.lines = static_cast<std::size_t>(lines);
        shape.today = TODAY;
        if (write_play_log(dir + "HZWSLOTS.LOG", shape) == 0) std::abort();
        std::FILE* ini = std::fopen((dir + "HZWSLOTS.INI").c_str(), "wb");
        if (!ini) std::abort();
        std::fputs("CREDITS=1\r\nMAXTURN=100\r\nMAXWINS=30000\r\nANIMSPD=50\r\n", ini);
        std::fclose(ini);
        // Entered only once the log and the INI file are both written, so a directory found in
        // dirs_ is complete.
        return dirs_.emplace(lines, dir).first->second;
    }

private:
    std::string root_;
    std::map<std::int64_t, std::string> dirs_;
};

LogFiles& logs() {
    // Made on the first call and destroyed after main returns, so the files still exist while
    // print_summary starts its probes. A probe process gets a path and does not call this, so it
    // cannot remove its parent's files.
    static LogFiles files;
    return files;
}

std::string log_path(std::int64_t lines) { return logs().dir(lines) + "HZWSLOTS.LOG"; }

// ---- One pass of each measured operation ----------------------------------------

// The baseline: read the file as the readers do (fopen "rb", at most 254
// characters a read) and count what was read.
std::int64_t count_lines(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // -1 stands for a file that did not open, 0 for an empty one.
    if (!file) return -1;
    char buffer[255];
    // Counts reads, which equal lines only while a line fits in 254 characters: a line of 300
    // would count as 2. run_line_count compares the total with the number generated.
    std::int64_t lines = 0;
    while (std::fgets(buffer, sizeof buffer, file)) ++lines;
    std::fclose(file);
    return lines;
}

// The floor under any reader: whole blocks and memchr for the line ends.
std::int64_t count_lines_in_blocks(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return -1;
    // Static, so the 64 KiB lie neither on the stack nor in the counted heap.
    static char block[64 * 1024];
    std::int64_t lines = 0;
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        // The search length is what is left of this block. When the line end is the block's last
        // byte, ++p leaves a length of 0, memchr returns null and the next block is read. A last
        // line without a line end is not counted here, though fgets would count it.
        for (const char* p = block; (p = static_cast<const char*>(std::memchr(p, '\n', n - (p - block)))); ++p)
            ++lines;
    }
    std::fclose(file);
    return lines;
}

GameState scan(NullHost& host) {
    // A new Game for each pass, so no totals carry over from the pass before. The two limits are
    // set by hand because this path does not run the start-up that reads the settings file.
    Game game(host);
    game.settings.maxturn = 100;
    game.settings.maxwins = 30;
    scan_play_log(game);
    return game.state;
}

void view(NullHost& host) {
    Game game(host);
    show_play_log(game);
}

NullHost host_for(const std::string& dir) {
    NullHost host(dir);
    host.current_date = TODAY;
    return host;
}

// ---- Benchmarks -------------------------------------------------------------------

void set_line_counters(benchmark::State& state, std::int64_t lines, std::size_t peak_growth) {
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["lines"] = static_cast<double>(lines);
    // SummaryReporter looks this counter up by name, so the two spellings must agree.
    state.counters["peak_heap_B"] = static_cast<double>(peak_growth);
}

// A baseline: the generated log read by count and its lines counted.
void run_line_count(benchmark::State& state, std::int64_t (*count)(const std::string&)) {
    // The first use of a size generates its log here, ahead of the timed loop and of the heap
    // base, so neither figure includes that work.
    const std::string path = log_path(state.range(0));
    std::int64_t lines = 0;
    const std::size_t base = heap_now;
    // Brings the peak down to the present level, so that heap_peak - base is the growth during the
    // loop alone, whatever earlier work reached. From a base of 1,000,000 bytes, a peak of
    // 1,040,000 gives 40,000.
    heap_peak = heap_now;
    for (auto _ : state) {
        lines = count(path);
        benchmark::DoNotOptimize(lines);
    }
    if (lines != state.range(0)) state.SkipWithError("the log does not hold the lines generated");
    set_line_counters(state, lines, heap_peak - base);
}

void BM_ReadAndCountLines(benchmark::State& state) { run_line_count(state, count_lines); }
void BM_ReadBlocksAndCountLines(benchmark::State& state) { run_line_count(state, count_lines_in_blocks); }

void BM_ScanPlayLog(benchmark::State& state) {
    NullHost host = host_for(logs().dir(state.range(0)));
    GameState result;
    const std::size_t base = heap_now;
    heap_peak = heap_now;
    for (auto _ : state) {
        result = scan(host);
        benchmark::DoNotOptimize(result);
    }
    // Taken before the check and the counters below, whose own allocations could otherwise raise
    // the peak.
    const std::size_t growth = heap_peak - base;
    if (result.today_top_text == NO_WINNERS_TEXT) state.SkipWithError("the scan found no line of today");
    set_line_counters(state, state.range(0), growth);
}

void BM_ShowPlayLog(benchmark::State& state) {
    NullHost host = host_for(logs().dir(state.range(0)));
    const std::size_t base = heap_now;
    heap_peak = heap_now;
    for (auto _ : state) {
        view(host);
        benchmark::DoNotOptimize(host.bytes_written);
    }
    set_line_counters(state, state.range(0), heap_peak - base);
}

// From the entry to the first wait at the command prompt: start-up, the
// settings file, the daily scan and the game screen.
void BM_StartUpToGameScreen(benchmark::State& state) {
    NullHost host = host_for(logs().dir(state.range(0)));
    // Without this the host would answer the command prompt with a key and the game would run on
    // past the point to be measured.
    host.stop_at_prompt = true;
    const std::vector<std::string> words{"ZEPHYRMANDOLIN"};
    bool reached = true;
    for (auto _ : state) {
        // Each pass is meant to end in the catch: NullHost throws when a key wait offers both P
        // and T. The cost of the throw and of unwinding the game is part of the time.
        try {
            run_game(host, words);
            reached = false;  // the game ended before its screen stood
        } catch (const StopAtPrompt&) {
        }
    }
    if (!reached) state.SkipWithError("the game ended before the command prompt");
    state.counters["lines"] = static_cast<double>(state.range(0));
}

// The summary finds its results by these function names, so a renamed benchmark needs the same
// change in print_summary.
BENCHMARK(BM_ReadAndCountLines)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBlocksAndCountLines)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanPlayLog)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowPlayLog)->Arg(SIZES[0])->Arg(SIZES[1])->Arg(SIZES[2])->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpToGameScreen)->Arg(START_UP_LINES)->Unit(benchmark::kMillisecond);

// ---- Summary ------------------------------------------------------------------------

struct Result {
    double real_s = 0;  // per pass
    double cpu_s = 0;
    double peak_heap = 0;
    // False until a run is stored, which makes ReportRuns take the first time whatever it is, and
    // keeps failed runs out of the table.
    bool ok = false;
};

// Prints the usual console table and also keeps the figures by function name and line count, for
// print_summary to read after the last run.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Leaves out aggregates such as mean and median, and runs without iterations, which
            // would divide by zero below.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The argument comes as text, such as "10000", so each benchmark registered here needs
            // exactly one whole number as its Arg.
            Result& r = results[run.run_name.function_name][std::stoll(run.run_name.args)];
            // The accumulated time covers all iterations: 2 s over 40 of them is 0.05 s a pass.
            const double real = run.real_accumulated_time / static_cast<double>(run.iterations);
            // Repetitions keep the best pass.
            if (!r.ok || real < r.real_s) {
                r.real_s = real;
                // CPU time belongs to the pass with the best real time; it is not a minimum of its
                // own.
                r.cpu_s = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            }
            auto peak = run.counters.find("peak_heap_B");
            if (peak != run.counters.end()) r.peak_heap = peak->second.value;
            r.ok = !run.error_occurred;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::map<std::int64_t, Result>> results;
};

// Peak resident size in KiB of a fresh process that runs one pass of kind.
long probe_rss_kib(const char* kind, const std::string& path) {
    // A process's peak resident size never goes down, so this one, having run the other sizes and
    // readers, cannot give the figure for a single pass. The link names the running program even
    // if argv[0] is a relative path.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self, "--rss-probe", kind, path};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // null after them ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would give the largest of
    // all so far. A failed probe shows as -1 in the table.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

int rss_probe(const char* kind, const std::string& path) {
    // parent_path drops the final slash, and NullHost needs it back.
    const std::string dir = std::filesystem::path(path).parent_path().string() + "/";
    NullHost host = host_for(dir);
    if (std::strcmp(kind, "count") == 0) return count_lines(path) >= 0 ? 0 : 1;
    if (std::strcmp(kind, "blocks") == 0) return count_lines_in_blocks(path) >= 0 ? 0 : 1;
    if (std::strcmp(kind, "scan") == 0) {
        (void)scan(host);
        return 0;
    }
    if (std::strcmp(kind, "view") == 0) {
        view(host);
        return 0;
    }
    // An unknown kind. Any exit status but 0 makes probe_rss_kib return -1.
    return 2;
}

void print_summary(SummaryReporter& reporter) {
    auto& r = reporter.results;
    // Indexing adds an empty entry when a filter left the baseline out; the ratios then print as
    // 0.00. Adding the second entry leaves the first reference valid.
    const auto& base = r["BM_ReadAndCountLines"];
    const auto& blocks = r["BM_ReadBlocksAndCountLines"];
    std::printf("\nPlay log readers, best pass of each. Baseline: the file read as the readers read it\n"
                "(fopen \"rb\", fgets of 255 bytes) and its lines counted; block read: 64 KiB freads and\n"
                "memchr, the floor under any reader. Peak heap: growth of the C++ heap during one pass;\n"
                "peak RSS: a fresh process running one pass.\n");
    std::printf("%-8s %-22s %9s %12s %11s %11s %12s %13s\n", "lines", "pass", "ms", "lines/s", "x baseline",
                "x block rd", "peak heap B", "peak RSS KiB");
    struct Kind {
        const char* family;
        const char* probe;
        const char* label;
    };
    constexpr Kind kinds[] = {{"BM_ReadAndCountLines", "count", "baseline: read + count"},
                              {"BM_ReadBlocksAndCountLines", "blocks", "block read + count"},
                              {"BM_ScanPlayLog", "scan", "scan_play_log"},
                              {"BM_ShowPlayLog", "view", "show_play_log (viewer)"}};
    for (std::int64_t lines : SIZES) {
        for (const Kind& kind : kinds) {
            auto family = r.find(kind.family);
            if (family == r.end() || !family->second.count(lines)) continue;
            const Result& res = family->second.at(lines);
            if (!res.ok) continue;
            // A scan of 0.030 s beside a baseline of 0.012 s gives 2.50.
            const double ratio = base.count(lines) ? res.real_s / base.at(lines).real_s : 0.0;
            const double block_ratio = blocks.count(lines) ? res.real_s / blocks.at(lines).real_s : 0.0;
            const long rss = probe_rss_kib(kind.probe, log_path(lines));
            std::printf("%-8lld %-22s %9.2f %12.0f %11.2f %11.2f %12.0f %13ld\n", static_cast<long long>(lines),
                        kind.label, res.real_s * 1e3, static_cast<double>(lines) / res.real_s, ratio, block_ratio,
                        res.peak_heap, rss);
        }
    }

    std::printf("\nTargets:\n");
    auto scan_family = r.find("BM_ScanPlayLog");
    // Judged only when a filter let both the scan and the baseline run at 1,000,000 lines.
    if (scan_family != r.end() && scan_family->second.count(1'000'000) && base.count(1'000'000)) {
        const Result& s = scan_family->second.at(1'000'000);
        const double ms = s.real_s * 1e3;
        const double ratio = s.real_s / base.at(1'000'000).real_s;
        std::printf("  scan of 1,000,000 lines: %.2f ms (under 50 ms: %s), %.2f x baseline (within 4x: %s)\n", ms,
                    ms < 50 ? "met" : "MISSED", ratio, ratio <= 4 ? "met" : "MISSED");
    }
    auto start = r.find("BM_StartUpToGameScreen");
    if (start != r.end() && start->second.count(START_UP_LINES) && start->second.at(START_UP_LINES).ok) {
        // This target is held against CPU time, while the scan's above uses real time.
        const double ms = start->second.at(START_UP_LINES).cpu_s * 1e3;
        std::printf("  start-up to the first game screen, 100,000-line log: %.2f ms CPU (under 50 ms: %s)\n", ms,
                    ms < 50 ? "met" : "MISSED");
    }
    // Fixed text: no code compares the columns, so the reader has to.
    std::printf("  memory: see the peak heap and peak RSS columns, flat from 10,000 to 1,000,000 lines\n");
}

}  // namespace
}  // namespace zm::bench

int main(int argc, char** argv) {
    // Must come before Initialize and the argument check, which would refuse --rss-probe as
    // unknown.
    if (argc == 4 && std::strcmp(argv[1], "--rss-probe") == 0) return zm::bench::rss_probe(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zm::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Needs the results gathered by the run above. A missed target changes only the printed text,
    // not the exit status.
    zm::bench::print_summary(reporter);
    benchmark::Shutdown();
    return 0;
}
