// The caller's screen size as the door host decides it and gives it to the
// wire encoder: the connection's, else the drop file's length, and a size a
// telnet caller tells later (NAWS) before the next write. Proven with a real
// terminal emulator: the lean bytes draw what the door's own bytes draw at
// that size, and after a resize nothing of the old screen is taken for known.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/game.h"
#include "play/door_host.h"
#include "support/door_test_support.h"
#include "support/vterm_grid.h"

namespace zm::test {
namespace {

// A telnet caller on the virtual clock whose screen size is told from a
// moment on; each write kept with the reads before it and its moment.
class SizedConnection : public FakeConnection {
public:
    struct Told {
        std::int64_t from_ms;
        ScreenSize size;
    };
    struct Write {
        int reads;
        std::int64_t at_ms;
        std::string bytes;
    };

    SizedConnection(std::int64_t& now_ms, std::vector<Told> told) : FakeConnection(now_ms), now_(now_ms), told_(std::move(told)) {
        telnet = true;
    }
    ScreenSize screen_size() override {
        ScreenSize size;
        for (const Told& t : told_)
            if (t.from_ms <= now_) size = t.size;
        return size;
    }
    bool write(std::string_view bytes) override {
        writes.push_back({reads, now_, std::string(bytes)});
        return FakeConnection::write(bytes);
    }

    std::vector<Write> writes;

private:
    std::int64_t& now_;
    std::vector<Told> told_;
};

// A short game: the game screen, two pulls, help and back, then Q and the
// viewer's Enter; the wall clock runs with the virtual one.
std::vector<SizedConnection::Write> play(const std::vector<SizedConnection::Told>& told, int drop_file_rows,
                                         bool lean, ScreenSize* decided = nullptr) {
    TempDir dir;
    dir.write("HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 25\nMAXWINS = 100\nANIMSPD = 50\n");
    dir.write("HZWSLOTS.LOG", "22/12/26 004 010 SOMEONE ELSE\r\n");
    std::int64_t now_ms = 0;
    SizedConnection connection(now_ms, told);
    connection.end_at_last = false;
    std::int64_t at = 0;
    for (const char* keys : {"\r", "P", "H", "\r", "Q", "\r"}) connection.send(keys, at += 4'000);
    connection.end_input_at(at + 4'000);

    DoorConfig config;
    config.user_name = "JOHN DOE";
    config.minutes = 60;
    config.baud = 9600;
    config.charset = Charset::Utf8;
    config.system_dir = dir.path();
    config.screen_dirs = {ZM_SHIPPED_SCREENS};
    config.reel_clock = ReelClockKind::Wall;
    config.screen_rows = drop_file_rows;
    config.lean_output = lean;
    {
        DoorHost host(connection, config,
                      DoorClock{[&now_ms] { return now_ms; }, [&now_ms] { return std::time_t{1'797'944'645} + now_ms / 1000; }});
        host.set_end_call_action([] {});
        if (decided) *decided = host.caller_screen();
        const std::vector<std::string> words{"ZEPHYR"};
        run_game(host, words);
        host.finish();
    }
    return std::move(connection.writes);
}

std::string screen_text(const VtermGrid& grid) {
    std::string text;
    for (int row = 0; row < grid.rows(); ++row) text += grid.text(row) + "\n";
    return text;
}

TEST(DoorScreenSize, TheConnectionsSizeElseTheDropFilesLength) {
    struct Case {
        const char* what;
        std::vector<SizedConnection::Told> told;
        int drop_file_rows;
        ScreenSize decided;
    } cases[] = {
        {"the connection's", {{0, {132, 50}}}, 24, {132, 50}},
        {"the drop file's length on 80 columns", {}, 24, {80, 24}},
        {"a connection that tells only part of it", {{0, {0, 30}}}, 24, {80, 24}},
        {"neither", {}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t now_ms = 0;
        SizedConnection connection(now_ms, c.told);
        DoorConfig config;
        config.screen_rows = c.drop_file_rows;
        TempDir dir;
        config.system_dir = dir.path();
        DoorHost host(connection, config, DoorClock{[&now_ms] { return now_ms; }, [] { return std::time_t{0}; }});
        const ScreenSize size = host.caller_screen();
        EXPECT_EQ(size.columns, c.decided.columns);
        EXPECT_EQ(size.rows, c.decided.rows);
    }
}

// The terminal of each case has one size throughout, or one and then
// another from a moment on (a window resized under both runs alike, which
// keeps its pen; the encoder must take nothing of the old screen for
// known). After every flush the lean bytes show what the door's own bytes
// show.
TEST(DoorScreenSize, TheLeanBytesDrawTheDoorsScreenAtTheSizeTheDoorIsTold) {
    struct Case {
        const char* what;
        std::vector<SizedConnection::Told> told;
        int drop_file_rows;
        ScreenSize terminal;                 // from the start
        std::optional<std::int64_t> resized;  // from then on the terminal is the last size told
    } cases[] = {
        {"80x24 told by the drop file", {}, 24, {80, 24}, {}},
        {"80x24 told late, by NAWS after the game screen", {{2'000, {80, 24}}}, 0, {80, 24}, {}},
        {"132x43 told late", {{2'000, {132, 43}}}, 0, {132, 43}, {}},
        {"80x25 made 80x24 before the pulls", {{0, {80, 25}}, {2'000, {80, 24}}}, 0, {80, 25}, 2'000},
        {"80x25 made 100x30 before help", {{0, {80, 25}}, {11'000, {100, 30}}}, 0, {80, 25}, 11'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plain = play(c.told, c.drop_file_rows, false);
        const auto lean = play(c.told, c.drop_file_rows, true);
        ASSERT_FALSE(plain.empty());
        const ScreenSize after = c.told.empty() ? c.terminal : c.told.back().size;

        std::optional<VtermGrid> plain_grid, lean_grid;
        auto start_grids = [&](ScreenSize size) {
            plain_grid.emplace(size.columns, size.rows, Charset::Utf8);
            lean_grid.emplace(size.columns, size.rows, Charset::Utf8);
        };
        start_grids(c.terminal);
        bool resized = false;
        // The writes by the reads they follow: the same moments both ways.
        std::map<int, std::vector<const SizedConnection::Write*>> plain_by_read, lean_by_read;
        for (const auto& w : plain) plain_by_read[w.reads].push_back(&w);
        for (const auto& w : lean) lean_by_read[w.reads].push_back(&w);
        for (const auto& [reads, writes] : lean_by_read)
            ASSERT_TRUE(plain_by_read.count(reads)) << "a write the door did not make, after read " << reads;
        for (const auto& [reads, writes] : plain_by_read) {
            if (c.resized && !resized && writes.front()->at_ms >= *c.resized) {
                plain_grid->resize(after.columns, after.rows);
                lean_grid->resize(after.columns, after.rows);
                resized = true;
            }
            for (const auto* w : writes) plain_grid->feed(w->bytes);
            if (lean_by_read.count(reads))
                for (const auto* w : lean_by_read[reads]) lean_grid->feed(w->bytes);
            const std::string differ = lean_grid->differences(*plain_grid);
            ASSERT_TRUE(differ.empty()) << "after read " << reads << ": " << differ << "lean:\n"
                                        << screen_text(*lean_grid) << "plain:\n"
                                        << screen_text(*plain_grid);
        }
        EXPECT_EQ(resized, c.resized.has_value());
    }
}

}  // namespace
}  // namespace zm::test
