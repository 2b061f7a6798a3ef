// The caller's terminal settings: switched on for the game where off, and
// back again at its end; and the game's wait for Enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

constexpr const char* ANSI_MESSAGE = "\f\n\x03    ansi is needed to play this game, Switching to ansi !!\n";
constexpr const char* CLEAR_MESSAGE =
    "\f\n\x03    screenclear has to be ON to play this game, Switching them ON !!\n";
constexpr const char* RESTORED_MESSAGE = "\x01    The old value will be restored when exiting the game !! ";
// The corner prompt's texts: with ANSI on, around a move to the corner; with
// it off, on the cursor's line, for the next text to write over.
constexpr const char* SAVE_CURSOR = "\x1b[s";
constexpr const char* PROMPT_IN_CORNER = "\x03[\x01" "Enter\x03]\x1b[u";
constexpr const char* PROMPT_ON_LINE = "\x03[\x01" "Enter\x03]\r";

// Remembers the caller's flags at every wait for a key.
struct FlagWatchingHost : test::ScriptedHost {
    std::vector<std::uint32_t> flags_at_waits;
    char wait_for_key(std::string_view allowed) override {
        flags_at_waits.push_back(current_user.flags);
        return ScriptedHost::wait_for_key(allowed);
    }
};

TEST(TerminalSettings, SwitchedOnWhereOffAndBackAtTheEnd) {
    // Every other bit set, so a change to any of them shows.
    constexpr std::uint32_t OTHERS = ~(FLAG_ANSI | FLAG_CLEAR_SCREEN);
    struct Case {
        const char* name;
        std::uint32_t flags;
        std::vector<std::string> shown;          // the texts, in order, one Enter after each message
        std::vector<std::uint32_t> flags_at_waits;
        bool ansi_switched, clear_switched;
    } cases[] = {
        {"both off", OTHERS,
         {ANSI_MESSAGE, PROMPT_ON_LINE, RESTORED_MESSAGE, SAVE_CURSOR, PROMPT_IN_CORNER, CLEAR_MESSAGE, SAVE_CURSOR,
          PROMPT_IN_CORNER, RESTORED_MESSAGE, SAVE_CURSOR, PROMPT_IN_CORNER},
         {OTHERS, OTHERS | FLAG_ANSI, OTHERS | FLAG_ANSI, OTHERS | FLAG_ANSI | FLAG_CLEAR_SCREEN},
         true, true},
        {"screen clearing off", OTHERS | FLAG_ANSI,
         {CLEAR_MESSAGE, SAVE_CURSOR, PROMPT_IN_CORNER, RESTORED_MESSAGE, SAVE_CURSOR, PROMPT_IN_CORNER},
         {OTHERS | FLAG_ANSI, OTHERS | FLAG_ANSI | FLAG_CLEAR_SCREEN},
         false, true},
        {"ansi off", OTHERS | FLAG_CLEAR_SCREEN,
         {ANSI_MESSAGE, PROMPT_ON_LINE, RESTORED_MESSAGE, SAVE_CURSOR, PROMPT_IN_CORNER},
         {OTHERS | FLAG_CLEAR_SCREEN, OTHERS | FLAG_ANSI | FLAG_CLEAR_SCREEN},
         true, false},
        {"both on", ~0u, {}, {}, false, false},
        {"both on, nothing else", FLAG_ANSI | FLAG_CLEAR_SCREEN, {}, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlagWatchingHost host;
        Game game{host};
        host.current_user.flags = c.flags;
        host.press(std::string(c.flags_at_waits.size(), '\r'));
        check_terminal_settings(game);

        std::vector<std::string> shown;
        for (const auto& call : host.calls_starting("print:")) shown.push_back(call.substr(6));
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(host.calls_starting("wait_for_key \r -> \r").size(), c.flags_at_waits.size());
        EXPECT_EQ(host.flags_at_waits, c.flags_at_waits) << "each setting goes on after its first Enter";
        EXPECT_FALSE(host.gone) << "no more Enters than texts were waited for";
        EXPECT_EQ(host.current_user.flags, c.flags | FLAG_ANSI | FLAG_CLEAR_SCREEN);
        EXPECT_EQ(game.state.ansi_switched, c.ansi_switched);
        EXPECT_EQ(game.state.screen_clear_switched, c.clear_switched);

        host.calls.clear();
        restore_terminal_settings(game);
        EXPECT_EQ(host.current_user.flags, c.flags) << "exactly the caller's own settings again";
        EXPECT_TRUE(host.calls.empty()) << "restoring prints nothing";
    }
}

TEST(TerminalSettings, EveryWaitAsksForEnterAndTheTextsStandWhereTheyDid) {
    // What stands on line 3 and in the bottom-right corner at each wait.
    struct Seen {
        std::string line_3, corner;
    };
    struct ScreenWatchingHost : test::ScriptedHost {
        std::vector<Seen> seen;
        char wait_for_key(std::string_view allowed) override {
            seen.push_back({trimmed_line(3), text_at(73, 25, 7)});
            return ScriptedHost::wait_for_key(allowed);
        }
    };
    ScreenWatchingHost host;
    Game game{host};
    host.current_user.flags = 0;
    host.press("\r\r\r\r");
    check_terminal_settings(game);
    const std::string restored = "    The old value will be restored when exiting the game !!";
    ASSERT_EQ(host.seen.size(), 4u);
    // ANSI still off: the prompt on the empty line under the message, with no cursor move.
    EXPECT_EQ(host.seen[0].line_3, "[Enter]");
    EXPECT_EQ(host.seen[0].corner, "       ");
    EXPECT_EQ(host.calls_starting("move").size(), 3u) << "the corner is reached only with ANSI on";
    // The second text writes over it, and the corner asks for Enter from then on.
    EXPECT_EQ(host.seen[1].line_3, restored);
    EXPECT_EQ(host.seen[1].corner, "[Enter]");
    EXPECT_EQ(host.seen[2].line_3, "");
    EXPECT_EQ(host.seen[2].corner, "[Enter]");
    EXPECT_EQ(host.seen[3].line_3, restored) << "the cursor came back from the corner";
    EXPECT_EQ(host.cell(73, 25).code, 'C');
    EXPECT_EQ(host.cell(74, 25).code, 'A');
    EXPECT_EQ(host.cursor_line(), 3);
    EXPECT_EQ(host.cursor_column(), 1 + static_cast<int>(restored.size()) + 1);
}

TEST(TerminalSettings, RestoreBeforeAnyCheckChangesNothing) {
    test::ScriptedHost host;
    Game game{host};
    host.current_user.flags = 0;
    restore_terminal_settings(game);
    EXPECT_EQ(host.current_user.flags, 0u);
    host.current_user.flags = ~0u;
    restore_terminal_settings(game);
    EXPECT_EQ(host.current_user.flags, ~0u);
}

TEST(WaitForEnter, KeysTypedAheadAreDiscardedEnterIncluded) {
    struct Case {
        const char* typed_ahead;
        const char* pressed;
        bool gone_after;  // the script ran out before an Enter was pressed
        std::size_t keys_left;
    } cases[] = {
        {"", "\r", false, 0},
        {"x\rq", "\r", false, 0},
        {"\r", "", true, 0},           // a typed-ahead Enter does not end the wait
        {"\r\r", "ab\rc", false, 1},   // other keys during the wait are ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.typed_ahead)));
        test::ScriptedHost host;
        Game game{host};
        host.type_ahead(c.typed_ahead);
        host.press(c.pressed);
        wait_for_enter(game);
        EXPECT_TRUE(host.typed_ahead.empty());
        EXPECT_EQ(host.gone, c.gone_after);
        EXPECT_EQ(host.keys.size(), c.keys_left);
        const auto takes = host.calls_starting("take_waiting_key");
        ASSERT_EQ(takes.size(), std::string_view(c.typed_ahead).size() + 1);
        EXPECT_EQ(takes.back(), "take_waiting_key -> 0");
        EXPECT_EQ(host.calls.back(), "wait_for_key \r -> \r") << "Enter alone is accepted";
        EXPECT_TRUE(host.calls_starting("print").empty()) << "no prompt of its own";
    }
}

}  // namespace
}  // namespace zm
