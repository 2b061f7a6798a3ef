// The executable when the caller's window is resized mid-game: on a
// pseudo-terminal (the size set on it, the kernel's SIGWINCH) and on a
// telnet service (NAWS). The caller's terminal keeps what it can of the old
// screen and is scribbled over; the door must draw its whole screen again
// at the new size, or tell a window too small for the game so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_door.h"
#include "telnet_peer.h"

#include "support/door_process.h"
#include "support/game_moments.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

// The game screen whole again: the frame on top, the prompt waiting, and
// nothing left of the scribbles.
bool redrawn(const ScreenMoment& m) {
    return game_screen_drawn(m) && m.row(1).starts_with("╔══") && !m.shows("#");
}

struct Resize {
    const char* what;
    int columns, rows;
    bool too_small;
};
constexpr Resize RESIZES[] = {
    {"made larger", 100, 30, false},
    {"made 80x24", 80, 24, false},
    {"made too small for the game", 60, 20, true},
};

// After the resize: the screen drawn again, or the small-screen line.
template <typename Caller>
void expect_redrawn(Caller& caller, const Resize& r) {
    if (r.too_small) {
        EXPECT_TRUE(caller.wait_for("This game needs a screen of 80x24; yours is 60x20.")) << caller.picture();
        return;
    }
    EXPECT_TRUE(caller.wait_until(redrawn, caller.screen().mark() - 1)) << caller.picture();
    EXPECT_EQ(caller.screen().now().rows.size(), static_cast<std::size_t>(r.rows));
}

TEST(DoorResize, OnAPseudoTerminalTheWindowChangeSignalRedrawsTheScreen) {
    for (const Resize& r : RESIZES) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        prepare_system_dir(dir);
        PtyDoor door({"--system-dir", dir.path(), "--user", "Ann", "--charset", "utf8", "--idle-timeout", "30"},
                     {.size = winsize{25, 80, 0, 0}});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.resize_window(r.columns, r.rows);
        expect_redrawn(door, r);
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

TEST(DoorResize, OnATelnetServiceNawsRedrawsTheScreen) {
    for (const Resize& r : RESIZES) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        prepare_system_dir(dir);
        Loopback line;
        ASSERT_GE(line.door, 0);
        ServiceDoor door({"--system-dir", dir.path(), "--user", "Ann", "--charset", "utf8", "--idle-timeout", "30"},
                         line.door);
        ASSERT_TRUE(door.started());
        line.close_door_end();
        TelnetPeer caller(line.caller);
        caller.columns = 80;
        caller.rows = 25;
        ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
        caller.tell_size(r.columns, r.rows);
        expect_redrawn(caller, r);
        caller.send("q");
        ASSERT_TRUE(caller.wait_for("To Continue.")) << caller.picture();
        caller.send("\r");
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();
    }
}

}  // namespace
}  // namespace zm::test
