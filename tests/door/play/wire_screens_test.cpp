// Every screen of a game, drawn by a real terminal emulator from the door's
// bytes with the wire encoder off and on: the caller must see the same
// screen after every flush, in both character sets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/vterm_grid.h"
#include "support/wire_games.h"

namespace zm::test {
namespace {

// The writes of a run by the connection read they follow: the door writes
// at the same moments of its reads whether the encoder is on or not (an
// encoder that has nothing to send may skip a write).
std::map<int, std::vector<const WireWrite*>> by_read(const WireRun& run) {
    std::map<int, std::vector<const WireWrite*>> groups;
    for (const WireWrite& w : run.writes) groups[w.read_count].push_back(&w);
    return groups;
}

std::string screen_text(const VtermGrid& grid) {
    std::string text;
    for (int row = 0; row < grid.rows(); ++row) text += grid.text(row) + "\n";
    return text;
}

struct Charsets {
    Charset charset;
    const char* name;
};
constexpr Charsets CHARSETS[] = {{Charset::Utf8, "utf8"}, {Charset::Cp437, "cp437"}};

TEST(WireScreens, TheEncoderDrawsEveryScreenAsTheDoorsOwnBytesDo) {
    for (const WireGame& game : wire_games()) {
        for (const Charsets& set : CHARSETS) {
            SCOPED_TRACE(std::string(game.name) + ", " + set.name);
            const WireRun plain = play_wire_game(game, set.charset, false);
            const WireRun lean = play_wire_game(game, set.charset, true);
            ASSERT_EQ(plain.play_log, lean.play_log) << "the same game both ways";
            ASSERT_FALSE(plain.writes.empty());
            auto total = [](const WireRun& run) {
                std::size_t n = 0;
                for (const WireWrite& w : run.writes) n += w.bytes.size();
                return n;
            };
            EXPECT_LT(total(lean), total(plain)) << "the encoder is not on the wire";

            VtermGrid plain_grid(80, 25, set.charset), lean_grid(80, 25, set.charset);
            const auto plain_groups = by_read(plain);
            const auto lean_groups = by_read(lean);
            for (const auto& [read_count, writes] : lean_groups)
                ASSERT_TRUE(plain_groups.count(read_count)) << "a write the door did not make, after read " << read_count;

            // Each screen's text stands once its last flush is drawn.
            std::size_t mark = 0;
            auto check_screens_up_to = [&](std::int64_t before_ms) {
                while (mark + 1 < plain.marks.size() && plain.marks[mark + 1].at_ms <= before_ms) {
                    const WireMark& m = plain.marks[mark];
                    if (*game.steps[mark].shows) {
                        EXPECT_NE(screen_text(plain_grid).find(game.steps[mark].shows), std::string::npos)
                            << m.screen << " does not show \"" << game.steps[mark].shows << "\":\n"
                            << screen_text(plain_grid);
                    }
                    ++mark;
                }
            };
            for (const auto& [read_count, writes] : plain_groups) {
                check_screens_up_to(writes.front()->at_ms);
                for (const WireWrite* w : writes) plain_grid.feed(w->bytes);
                if (auto lean_writes = lean_groups.find(read_count); lean_writes != lean_groups.end())
                    for (const WireWrite* w : lean_writes->second) lean_grid.feed(w->bytes);
                const std::string diff = plain_grid.differences(lean_grid);
                ASSERT_EQ(diff, "") << "after the flush at " << writes.back()->at_ms << " ms (read " << read_count
                                    << "):\n"
                                    << screen_text(plain_grid);
            }
            check_screens_up_to(INT64_MAX);
        }
    }
}

}  // namespace
}  // namespace zm::test
