// The executable in local play where the locale names no UTF-8: the door
// asks the caller's terminal (libvterm under a pseudo-terminal) which
// character set it shows, before the first screen.
#include <gtest/gtest.h>

#include <string>

#include "support/door_process.h"
#include "support/game_moments.h"
#include "support/pty_door.h"

namespace zm::test {
namespace {

TEST(DoorCharset, LocalPlayAsksTheTerminalWhereTheLocaleDoesNotTell) {
    struct Case {
        const char* what;
        Charset shows;
        bool answers;
        std::string frame;  // the frame's corner as the door sends it
    } cases[] = {
        {"a UTF-8 terminal", Charset::Utf8, true, "╔"},
        {"a code page 437 terminal", Charset::Cp437, true, "\xC9"},
        {"a terminal that never answers", Charset::Utf8, false, "\xC9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        // A terminal that answers has its answer read however long this
        // machine takes to send it: the door's monotonic clock stands still.
        PtyDoor door({"--system-dir", dir.path(), "--user", "Ann", "--idle-timeout", "30"},
                     {.size = winsize{25, 80, 0, 0},
                      .environment = {"LC_ALL=C", "LANG=C"},
                      .steady_clock_stopped = c.answers});
        ASSERT_TRUE(door.started());
        // Before the first read: nothing of the door's is on the screen yet.
        door.use_terminal(80, 25, c.shows);
        door.answers = c.answers;
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        EXPECT_NE(door.output().find(c.frame + (c.frame == "╔" ? "═" : "\xCD")), std::string::npos);
        if (c.answers) {
            EXPECT_TRUE(door.screen().now().row(1).starts_with("╔══")) << door.picture();
        }
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

}  // namespace
}  // namespace zm::test
