// A door run to its end and what it left, the report of --check with the
// lines it cut joined again, and a socket pair for a door's caller.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/game_moments.h"

namespace zm::test {

struct Ran {
    std::optional<int> status;  // nullopt: it did not start, or did not end
    std::string output;
    std::string errors;
};

inline Ran run_door(const std::vector<std::string>& args, const DoorSetup& setup = {}) {
    DoorProcess door(args, setup);
    Ran run;
    if (!door.started()) return run;
    run.status = door.wait_exit();
    run.output = door.output();
    run.errors = door.errors();
    return run;
}

// A caller who only looks: the game screen, the minutes of time left it
// shows, then Q and the viewer's end.
inline void expect_minutes_then_quit(DoorProcess& door, int minutes) {
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture() << door.errors();
    EXPECT_EQ(door.screen().now().number(7, 4, 3), minutes) << door.picture();
    door.send("q");
    ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
    door.close_input();
    EXPECT_EQ(door.wait_exit(), 0);
}

// --check's report with each indented line joined to the one before it,
// where the report cut a long line; CR LF ends a line as LF does.
inline std::string unwrapped(const std::string& output) {
    std::string text;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(' ');
        if (!text.empty()) text += start == 0 ? "\n" : " ";
        text += line.substr(start == std::string::npos ? line.size() : start);
    }
    return text;
}

struct SocketPair {
    SocketPair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    void close_door_end() {
        close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];  // the caller's end, the door's end
};

}  // namespace zm::test
