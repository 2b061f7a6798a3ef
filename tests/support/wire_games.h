// Whole games through a real DoorHost over a recording connection, on a
// virtual clock, each step of a script named for the screen it draws: the
// wire screens test and the bytes bench play the same games with the wire
// encoder on and off and compare what the caller's terminal shows.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.h"
#include "play/door_host.h"
#include "support/door_test_support.h"
#include "support/reel_script.h"

namespace zm::test {

// Reels of the pulls the scripts plan.
inline constexpr Triple WIRE_LOSS{2, 3, 4};
inline constexpr Triple WIRE_PAIR{8, 8, 0};     // 16 x stake
inline constexpr Triple WIRE_CHERRY{1, 2, 4};   // the stake back
inline constexpr Triple WIRE_BAR{6, 6, 6};      // 200 x stake: breaks any bank of these games
inline constexpr Triple WIRE_SKULLS{7, 7, 7};   // the forfeit

// One step: after a pause, the caller's bytes (none: only the clock moves
// on, as for the idle warning), and the reels if they make a pull.
struct WireStep {
    const char* screen;           // what the door draws from then on
    std::int64_t after_ms;        // since the step before
    const char* keys;             // empty: no key
    std::optional<Triple> reels;  // the pull the keys start
    const char* shows;            // a text on the screen once it is drawn
};

struct WireGame {
    const char* name;
    bool ascii;                  // the caller's ANSI setting starts off
    bool size_told;              // the connection tells the screen's size (80x25)
    int log_lines;               // play-log lines of other callers before the game
    const char* settings;        // HZWSLOTS.INI
    std::vector<WireStep> steps;
};

inline constexpr const char* WIRE_SETTINGS = "CREDITS = 1\nMAXTURN = 25\nMAXWINS = 100\nANIMSPD = 50\n";
inline constexpr const char* WIRE_LOW_BANK = "CREDITS = 1\nMAXTURN = 25\nMAXWINS = 10\nANIMSPD = 50\n";

// The games: every screen of the door at least once.
inline const std::vector<WireGame>& wire_games() {
    static const std::vector<WireGame> games = {
        {"a whole game", false, true, 40, WIRE_SETTINGS,
         {
             {"game screen", 0, "", {}, "Local Board"},
             {"pull: a loss", 5'000, "\r", WIRE_LOSS, "BANANA"},
             {"pull: a win", 5'000, "P", WIRE_PAIR, "CLOWNS ▐▌ CLOWNS"},
             {"pull: cherry", 5'000, "\r", WIRE_CHERRY, "CHERRY"},
             {"pull: a loss again", 5'000, "\r", WIRE_LOSS, "BANANA"},
             {"help", 5'000, "H", {}, "Help"},
             {"help closed", 5'000, "\r", {}, "Affordable"},
             {"prices", 5'000, "L", {}, "200 x stake"},
             {"prices closed", 5'000, "\r", {}, "Affordable"},
             {"deposit: its prompt", 5'000, "T", {}, "Enter"},
             {"deposit: the offer", 5'000, "\r", {}, "Minutes to Deposit"},
             {"deposit: made", 5'000, "\r", {}, "Affordable"},
             {"idle warning", 270'000, "", {}, "Press Space, or the game ends in 30 sec"},
             {"idle warning answered", 10'000, " ", {}, ""},
             {"redraw", 5'000, "R", {}, "Affordable"},
             {"viewer: first page", 5'000, "Q", {}, "PLAYER NUMBER 16"},
             {"viewer: next page", 5'000, "\r", {}, "PLAYER NUMBER 32"},
             {"viewer: last page", 5'000, "\r", {}, "To Continue"},
             {"viewer closed", 5'000, "\r", {}, ""},
         }},
        {"the bank broken", false, true, 3, WIRE_LOW_BANK,
         {
             {"game screen", 0, "", {}, "Local Board"},
             {"pull: the bank broken", 5'000, "\r", WIRE_BAR, "BAR   ▐▌  BAR"},
             {"bank: deposit offer", 5'000, "\r", {}, "Minutes to Deposit"},
             {"top scores", 5'000, "\r", {}, "YOU BROKE THE BANK"},
             {"top scores closed: the viewer", 5'000, "X", {}, "Highest"},
             {"viewer closed", 5'000, "\r", {}, ""},
         }},
        {"the forfeit", false, true, 3, WIRE_SETTINGS,
         {
             {"game screen", 0, "", {}, "Local Board"},
             {"pull: the forfeit", 5'000, "\r", WIRE_SKULLS, "loose your life"},
             {"forfeit: the call ends", 5'000, "\r", {}, ""},
         }},
        {"ASCII at the start", true, true, 3, WIRE_SETTINGS,
         {
             {"ascii: ansi switched on", 0, "", {}, "Switching to ansi"},
             {"ascii: old value notice", 5'000, "\r", {}, "old value will be restored"},
             {"ascii: game screen", 5'000, "\r", {}, "Affordable"},
             {"ascii: viewer", 5'000, "Q", {}, "To Continue"},
             {"ascii: viewer closed", 5'000, "\r", {}, ""},
         }},
        {"no screen size told", false, false, 20, WIRE_SETTINGS,
         {
             {"size unknown: game screen", 0, "", {}, "Local Board"},
             {"size unknown: a pull", 5'000, "\r", WIRE_PAIR, "CLOWNS"},
             {"size unknown: viewer", 5'000, "Q", {}, "PLAYER NUMBER 16"},
             {"size unknown: viewer end", 5'000, "\r", {}, "To Continue"},
             {"size unknown: closed", 5'000, "\r", {}, ""},
         }},
    };
    return games;
}

// One write of the door host: a flush (or a last write at the end).
struct WireWrite {
    int read_count;        // reads of the connection before it: the same moment in both runs
    std::int64_t at_ms;
    std::string bytes;
};

// A caller on the virtual clock, each write kept.
class RecordingConnection : public FakeConnection {
public:
    RecordingConnection(std::int64_t& now_ms, ScreenSize size) : FakeConnection(now_ms), now_(now_ms), size_(size) {}
    bool write(std::string_view bytes) override {
        writes.push_back({reads, now_, std::string(bytes)});
        return FakeConnection::write(bytes);
    }
    ScreenSize screen_size() override { return size_; }

    std::vector<WireWrite> writes;

private:
    std::int64_t& now_;
    ScreenSize size_;
};

// A step's place in a run: the writes from its start on belong to its screen.
struct WireMark {
    const char* screen;
    std::int64_t at_ms;
};

struct WireRun {
    std::vector<WireWrite> writes;
    std::vector<WireMark> marks;
    std::string play_log;

    // The index of the first write of mark m's screen (writes.size() past the last).
    std::size_t first_write(std::size_t m) const {
        if (m >= marks.size()) return writes.size();
        std::size_t i = 0;
        while (i < writes.size() && writes[i].at_ms < marks[m].at_ms) ++i;
        return i;
    }
};

// The wall clock the reels read, planned: from each planned pull on it
// jumps forward to a second whose reels are the planned ones, and runs on.
struct PlannedWall {
    struct Segment {
        std::int64_t from_ms;
        std::time_t second;
    };
    std::vector<Segment> segments;
    std::time_t at(std::int64_t ms) const {
        const Segment* s = &segments.front();
        for (const Segment& each : segments)
            if (each.from_ms <= ms) s = &each;
        return s->second + (ms - s->from_ms) / 1000;
    }
};

// Plays game in charset with the wire encoder on (lean) or off.
inline WireRun play_wire_game(const WireGame& game, Charset charset, bool lean) {
    setenv("TZ", "UTC", 1);
    tzset();
    TempDir dir;
    dir.write("HZWSLOTS.INI", game.settings);
    std::string log;
    for (int i = 0; i < game.log_lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "22/12/26 %03d %03d PLAYER NUMBER %d\r\n", 3 + i % 7, (i * 7) % 40, i + 1);
        log += line;
    }
    dir.write("HZWSLOTS.LOG", log);

    std::int64_t now_ms = 0;
    RecordingConnection connection(now_ms, game.size_told ? ScreenSize{80, 25} : ScreenSize{});
    connection.end_at_last = false;

    WireRun run;
    auto wall = std::make_shared<PlannedWall>();
    wall->segments.push_back({0, std::time_t{1'797'944'645}});  // 2026-12-22 13:04:05 UTC
    std::int64_t at = 0;
    ReelSymbol previous = NO_SYMBOL;
    for (const WireStep& step : game.steps) {
        at += step.after_ms;
        if (step.reels) {
            const auto second = static_cast<std::uint32_t>(wall->at(at) + 1);
            const std::uint32_t planned = clock_for(*step.reels, previous, second);
            wall->segments.push_back({at, static_cast<std::time_t>(planned)});
            previous = (*step.reels)[0];
        }
        if (*step.keys) connection.send(step.keys, at);
        run.marks.push_back({step.screen, at});
    }
    connection.end_input_at(at + 5'000);

    DoorConfig config;
    config.user_name = "JOHN DOE";
    config.minutes = 60;
    config.baud = 9600;  // keeps ANIMSPD as written
    config.charset = charset;
    config.ansi = !game.ascii;
    config.system_dir = dir.path();
    config.screen_dirs = {ZM_SHIPPED_SCREENS};
    config.reel_clock = ReelClockKind::Wall;
    config.lean_output = lean;
    {
        DoorHost host(connection, config,
                      DoorClock{[&now_ms] { return now_ms; }, [&now_ms, wall] { return wall->at(now_ms); }});
        host.set_end_call_action([] {});
        const std::vector<std::string> words{"ZEPHYR"};
        run_game(host, words);
        host.finish();
    }
    run.writes = std::move(connection.writes);
    run.play_log = dir.read("HZWSLOTS.LOG");
    return run;
}

}  // namespace zm::test
