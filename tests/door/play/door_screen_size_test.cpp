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
    // Each size told is a NAWS of its own, even one that tells the same.
    unsigned size_reports() const override {
        unsigned told = 0;
        for (const Told& t : told_) told += t.from_ms <= now_ ? 1 : 0;
        return told;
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
    std::multimap<std::int64_t, std::string> bytes;
    std::int64_t at = 0;
    for (const char* keys : {"\r", "P", "H", "\r", "Q", "\r"}) bytes.emplace(at += 4'000, keys);
    // The NAWS that tells a size later comes as bytes of its own (a NUL
    // here, which is no key).
    for (const SizedConnection::Told& t : told)
        if (t.from_ms > 0) bytes.emplace(t.from_ms, std::string(1, '\0'));
    for (const auto& [when, sent] : bytes) connection.send(sent, when);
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
        // Only lean output draws the screen again after a size told later.
        const std::int64_t redraw_from = c.told.empty() ? 0 : c.told.back().from_ms + RESIZE_QUIET_MS;
        for (const auto& [reads, writes] : lean_by_read) {
            if (plain_by_read.count(reads)) continue;
            for (const auto* w : writes)
                ASSERT_GE(w->at_ms, redraw_from) << "a write the door did not make, after read " << reads;
        }
        std::map<int, bool> moments;
        for (const auto& [reads, writes] : plain_by_read) moments[reads] = true;
        for (const auto& [reads, writes] : lean_by_read) moments[reads] = true;
        for (const auto& [reads, unused] : moments) {
            const auto& writes = plain_by_read.count(reads) ? plain_by_read[reads] : lean_by_read[reads];
            if (c.resized && !resized && writes.front()->at_ms >= *c.resized) {
                plain_grid->resize(after.columns, after.rows);
                lean_grid->resize(after.columns, after.rows);
                resized = true;
            }
            if (plain_by_read.count(reads))
                for (const auto* w : plain_by_read[reads]) plain_grid->feed(w->bytes);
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

// A window resized while the door waits: the terminal shows what it makes
// of the old screen (here scribbled over, as a reflow leaves it). Nothing is
// sent while sizes keep coming; once none came for RESIZE_QUIET_MS the door
// clears the screen and draws the whole of it again, as a terminal of the
// new size shows the door's own bytes. A window too small for the game is
// told so on its top line.
TEST(DoorScreenSize, AResizedWindowGetsItsWholeScreenAgainOnceTheSizesStop) {
    struct Case {
        const char* what;
        std::vector<SizedConnection::Told> told;  // from 80x25, at 2'000 and later
        bool too_small = false;
    } cases[] = {
        {"made larger", {{0, {80, 25}}, {2'000, {100, 30}}}},
        {"made 80x24", {{0, {80, 25}}, {2'000, {80, 24}}}},
        {"dragged through three sizes", {{0, {80, 25}}, {2'000, {90, 26}}, {2'100, {95, 28}}, {2'150, {100, 30}}}},
        {"made too small for the game", {{0, {80, 25}}, {2'000, {60, 20}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lean = play(c.told, 0, true);
        const auto plain = play(c.told, 0, false);
        const std::int64_t changed = c.told[1].from_ms;
        const std::int64_t due = c.told.back().from_ms + RESIZE_QUIET_MS;
        const ScreenSize size = c.told.back().size;

        VtermGrid caller(80, 25, Charset::Utf8);
        auto write = lean.begin();
        for (; write != lean.end() && write->at_ms < changed; ++write) caller.feed(write->bytes);
        caller.resize(size.columns, size.rows);
        caller.feed("\x1b[H" + std::string(static_cast<std::size_t>(size.columns) * 3, '#') + "\x1b[5;7H");
        ASSERT_NE(write, lean.end());
        EXPECT_EQ(write->at_ms, due) << "nothing before the redraw, which comes once the sizes stop";
        caller.feed(write->bytes);

        if (c.too_small) {
            EXPECT_TRUE(caller.text(0).starts_with("This game needs a screen of 80x24; yours is 60x20."))
                << caller.text(0);
            continue;
        }
        // The door's own bytes on a terminal of the new size from the start.
        VtermGrid door(size.columns, size.rows, Charset::Utf8);
        for (const auto& w : plain)
            if (w.at_ms <= due) door.feed(w.bytes);
        const std::string differ = caller.differences(door);
        EXPECT_TRUE(differ.empty()) << differ << "redrawn:\n" << screen_text(caller) << "the door's:\n"
                                    << screen_text(door);
    }
}

// A window made too small and then large again: the whole screen comes
// back, the part the small window could not show as well.
TEST(DoorScreenSize, AWindowMadeTooSmallAndLargeAgainGetsTheWholeScreenBack) {
    const std::vector<SizedConnection::Told> told{{0, {80, 25}}, {2'000, {60, 20}}, {3'000, {100, 30}}};
    const auto lean = play(told, 0, true);
    // The door's own bytes, told no change: its screen, which the small
    // window's notice does not touch.
    const auto plain = play({{0, {80, 25}}}, 0, false);
    const std::int64_t due = 3'000 + RESIZE_QUIET_MS;

    VtermGrid caller(80, 25, Charset::Utf8);
    auto write = lean.begin();
    for (; write != lean.end() && write->at_ms < 2'000; ++write) caller.feed(write->bytes);
    caller.resize(60, 20);
    for (; write != lean.end() && write->at_ms < 3'000; ++write) caller.feed(write->bytes);
    EXPECT_TRUE(caller.text(0).starts_with("This game needs a screen of 80x24; yours is 60x20.")) << caller.text(0);
    caller.resize(100, 30);
    caller.feed("\x1b[H" + std::string(300, '#') + "\x1b[5;7H");
    for (; write != lean.end() && write->at_ms <= due; ++write) caller.feed(write->bytes);

    VtermGrid door(100, 30, Charset::Utf8);
    for (const auto& w : plain)
        if (w.at_ms <= due) door.feed(w.bytes);
    const std::string differ = caller.differences(door);
    EXPECT_TRUE(differ.empty()) << differ << "redrawn:\n" << screen_text(caller) << "the door's:\n"
                                << screen_text(door);
}

}  // namespace
}  // namespace zm::test
