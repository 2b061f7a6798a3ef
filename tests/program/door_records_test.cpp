// The door's records under faults, through the real executable: something
// other than a regular file in place of a record, at the start and planted
// during a game; a file past the size limit; a full disk and a file system
// that turns read-only. No record is lost in silence: the start stops, or
// the game goes on for the caller as before while SYSTEM.LOG, stderr and the
// exit status tell the sysop.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/door.h"
#include "play/door_host.h"
#include "records/files.h"
#include "store/user_store.h"
#include "support/door_process.h"
#include "support/pty_door.h"
#include "support/small_file_system.h"

namespace zm::test {
namespace {

constexpr const char* CALLER = "Record Keeper";
constexpr std::string_view VIEWER_END = "To Continue.";

enum class Kind { Link, Fifo, Directory, Socket };

struct Planted {
    Kind kind;
    const char* what;  // as the door names it
};
constexpr Planted LINK{Kind::Link, "is a symbolic link"};
constexpr Planted FIFO{Kind::Fifo, "is a FIFO"};
constexpr Planted DIRECTORY{Kind::Directory, "is a directory"};
constexpr Planted SOCKET{Kind::Socket, "is a socket"};
constexpr Planted PLANTED_KINDS[] = {LINK, FIFO, DIRECTORY};

// Puts kind in place of the file name in dir, whatever stood there before.
// A link points at outside.txt, which holds "keep\n".
bool plant(const std::string& dir, const std::string& name, Kind kind) {
    const std::string path = dir + name;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    switch (kind) {
        case Kind::Link:
            std::ofstream(dir + "outside.txt", std::ios::binary) << "keep\n";
            return symlink((dir + "outside.txt").c_str(), path.c_str()) == 0;
        case Kind::Fifo:
            return mkfifo(path.c_str(), 0644) == 0;
        case Kind::Directory:
            return mkdir(path.c_str(), 0755) == 0;
        case Kind::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) return false;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            if (fd >= 0) close(fd);
            return bound;
        }
    }
    return false;
}

std::vector<std::string> door_args(const std::string& dir, int node = 1) {
    return {"--system-dir", dir, "--user", CALLER, "--node", std::to_string(node), "--idle-timeout", "30"};
}

// A system directory anywhere (the small file system's too): fast settings,
// an empty play log.
void prepare(const std::string& dir) {
    std::ofstream(dir + "HZWSLOTS.INI", std::ios::binary) << "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n";
    std::ofstream(dir + "HZWSLOTS.LOG", std::ios::binary);
}

std::string game_line(const WinningSecond& win) {
    return format_text("%s 001 %03d %s\r\n", play_log_date(win.second).c_str(), win.net_minutes, CALLER);
}

// One winning pull, then Q; Enter on the viewer's last screen unless the
// viewer cannot read the log.
void play_a_pull_and_leave(DoorProcess& door, bool viewer_shows_the_log = true) {
    ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
    door.send("q");
    if (viewer_shows_the_log) {
        ASSERT_TRUE(door.wait_for(VIEWER_END)) << door.picture();
        door.send("\r");
    }
}

// ---- At the start -----------------------------------------------------------------

TEST(DoorRecordFiles, SomethingElseInPlaceOfAFileStopsTheStart) {
    struct Case {
        std::string name;
        Planted planted;
        int node = 1;
    };
    std::vector<Case> cases;
    for (const char* name : {"HZWSLOTS.LOG", "SYSTEM.LOG", "USERDOES.1"})
        for (const Planted& planted : PLANTED_KINDS) cases.push_back({name, planted});
    cases.push_back({"HZWSLOTS.LOG", SOCKET});
    cases.push_back({"users.db", FIFO});
    cases.push_back({"USERDOES.7", LINK, 7});
    cases.push_back({".USERDOES.1.tmp", DIRECTORY});
    cases.push_back({"HZWSLOTS.INI", FIFO});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.planted.what);
        TempDir dir;
        prepare(dir.path());
        ASSERT_TRUE(plant(dir.path(), c.name, c.planted.kind));
        DoorProcess door(door_args(dir.path(), c.node));
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 2) << "it stops at once, never waiting on the file";
        const std::string why = dir.path() + c.name + " " + c.planted.what + ", not a regular file";
        EXPECT_EQ(door.errors(), "zephyrmandolin: " + why + "\n");
        EXPECT_EQ(door.output(), "") << "nothing is shown";
        EXPECT_EQ(irregular_file_kind(dir.path() + c.name), c.planted.what) << "left as it is";
        // The sysop finds the reason in the system log, its only line.
        if (c.name != SYSTEM_LOG_NAME) {
            const std::string log = dir.read(SYSTEM_LOG_NAME);
            EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
            EXPECT_TRUE(log.ends_with(format_text(" node %d  Door : ", c.node) + why + ": the door stops\n")) << log;
        }
        if (c.planted.kind == Kind::Link) { EXPECT_EQ(dir.read("outside.txt"), "keep\n"); }
    }
}

// ---- During a game ------------------------------------------------------------------

// Planted once the game screen stands, in place of each record the game
// writes: the game goes on, the record is named once in SYSTEM.LOG (unless
// that is the file) and on stderr, nothing is written through the thing
// planted, and the exit status says a record was lost. All runs at once.
TEST(DoorRecordFiles, SomethingPlantedDuringAGameIsNamedAndChangesTheExitStatus) {
    struct Run {
        std::string name;
        Planted planted;
        std::unique_ptr<TempDir> dir;
        std::unique_ptr<DoorProcess> door;
    };
    const WinningSecond win = winning_second(std::time(nullptr));
    std::vector<Run> runs;
    for (const char* name : {"HZWSLOTS.LOG", "SYSTEM.LOG", "USERDOES.1"}) {
        for (const Planted& planted : PLANTED_KINDS) {
            Run run{name, planted, std::make_unique<TempDir>(), nullptr};
            prepare(run.dir->path());
            run.door = std::make_unique<DoorProcess>(door_args(run.dir->path()), DoorSetup{.frozen_second = win.second});
            ASSERT_TRUE(run.door->started());
            runs.push_back(std::move(run));
        }
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.name + " " + run.planted.what);
        ASSERT_TRUE(run.door->wait_until(game_screen_drawn)) << run.door->output();
        ASSERT_TRUE(plant(run.dir->path(), run.name, run.planted.kind));
        run.door->send("p");
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.name + " " + run.planted.what);
        ASSERT_TRUE(wait_for_winning_turn(*run.door)) << run.door->output();
        run.door->send("q");
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.name + " " + run.planted.what);
        // A viewer that cannot read the log says so and waits for no key.
        if (run.name == "HZWSLOTS.LOG") continue;
        ASSERT_TRUE(run.door->wait_for(VIEWER_END)) << run.door->output();
        run.door->send("\r");
    }
    for (Run& run : runs) {
        SCOPED_TRACE(run.name + " " + run.planted.what);
        const std::string path = run.dir->path() + run.name;
        const std::string what = "cannot write " + path + ": " + run.planted.what;
        EXPECT_EQ(run.door->wait_exit(), EXIT_RECORD_LOST);
        EXPECT_EQ(run.door->errors(), "zephyrmandolin: " + what + "\n");
        if (run.name != SYSTEM_LOG_NAME) {
            const std::string system_log = run.dir->read(SYSTEM_LOG_NAME);
            EXPECT_NE(system_log.find("node 1  Door : " + what + "\n"), std::string::npos) << system_log;
            EXPECT_EQ(system_log.find("Door : cannot write", system_log.find("Door : cannot write") + 1),
                      std::string::npos)
                << "named once: " << system_log;
        }
        if (run.name != "HZWSLOTS.LOG") { EXPECT_EQ(run.dir->read("HZWSLOTS.LOG"), game_line(win)); }
        EXPECT_EQ(irregular_file_kind(path), run.planted.what) << "left as it is";
        if (run.planted.kind == Kind::Link) { EXPECT_EQ(run.dir->read("outside.txt"), "keep\n"); }
        EXPECT_FALSE(std::filesystem::exists(run.dir->path() + ".USERDOES.1.tmp"));
    }
}

// The door under a pseudo-terminal of 80x25, its stderr the caller's screen
// too, the clock frozen at second.
PtyOptions terminal_at(std::time_t second) {
    return {.size = winsize{25, 80, 0, 0}, .frozen_second = second};
}

std::vector<std::string> utf8(std::vector<std::string> args) {
    args.insert(args.begin(), {"--charset", "utf8"});
    return args;
}

// What the caller sees is what he saw before: the line that names the
// record comes only once the game is over and the terminal is back as it
// was.
TEST(DoorRecordFiles, TheCallerSeesNothingOfALostRecord) {
    const WinningSecond win = winning_second(std::time(nullptr));
    TempDir plain_dir;
    TempDir faulty_dir;
    prepare(plain_dir.path());
    prepare(faulty_dir.path());
    PtyDoor plain(utf8(door_args(plain_dir.path())), terminal_at(win.second));
    PtyDoor faulty(utf8(door_args(faulty_dir.path())), terminal_at(win.second));
    ASSERT_TRUE(plain.started() && faulty.started());
    for (PtyDoor* door : {&plain, &faulty}) ASSERT_TRUE(door->wait_until(game_screen_drawn)) << door->picture();
    ASSERT_TRUE(plant(faulty_dir.path(), SYSTEM_LOG_NAME, Kind::Directory));
    for (PtyDoor* door : {&plain, &faulty}) door->send("p");
    for (PtyDoor* door : {&plain, &faulty}) {
        ASSERT_TRUE(wait_for_winning_turn(*door)) << door->picture();
        door->send("q");
    }
    for (PtyDoor* door : {&plain, &faulty}) {
        ASSERT_TRUE(door->wait_for(VIEWER_END)) << door->picture();
        door->send("\r");
    }
    EXPECT_EQ(plain.wait_exit(), 0);
    EXPECT_EQ(faulty.wait_exit(), EXIT_RECORD_LOST);
    const std::string line = "zephyrmandolin: cannot write " + faulty_dir.path() + "SYSTEM.LOG: is a directory";
    CallerScreen expected(80, 25);
    expected.feed(plain.output() + line + "\r\n");
    EXPECT_EQ(faulty.screen().now().picture(), expected.now().picture());
    const auto named = [](const ScreenMoment& m) { return m.shows("cannot write"); };
    const std::optional<std::size_t> game_over =
        faulty.screen().find([](const ScreenMoment& m) { return m.shows(VIEWER_END); });
    ASSERT_TRUE(game_over);
    EXPECT_FALSE(faulty.screen().find(named).value_or(SIZE_MAX) <= *game_over) << "not during the game";
    EXPECT_EQ(faulty_dir.read("HZWSLOTS.LOG"), game_line(win));
}

// A stop that comes once the door has the terminal (a user store it cannot
// use, a caller lock that is no directory) gives the terminal back first:
// the line stands on it as any other, not in the game's raw mode, and so
// does the sentence for the caller after it.
TEST(DoorRecordFiles, AStopAfterTheTerminalIsTakenLeavesItAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> spoil;
        std::function<std::string(const TempDir&)> line;
    };
    const std::vector<Case> cases = {
        {"a user store that is no database",
         [](const TempDir& dir) { dir.write(USER_STORE_NAME, "name,minutes\nJOHN DOE,12\n"); },
         [](const TempDir& dir) {
             return "the user store " + dir.path() + USER_STORE_NAME +
                    " cannot be used (file is not a database): the door stops and leaves it as it is";
         }},
        {"a caller lock directory that is a file", [](const TempDir& dir) { dir.write("callers", ""); },
         [](const TempDir& dir) { return dir.path() + "callers is no directory"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare(dir.path());
        c.spoil(dir);
        PtyDoor door(utf8(door_args(dir.path())), terminal_at(std::time(nullptr)));
        ASSERT_TRUE(door.started());
        EXPECT_EQ(door.wait_exit(), 2);
        EXPECT_EQ(door.output(), "zephyrmandolin: " + c.line(dir) +
                                     "\r\n\r\nSorry, the game cannot start now. The sysop has been told.\r\n");
    }
}

// ---- Faults of the file system ---------------------------------------------------------

// A play log at the account's file size limit (RLIMIT_FSIZE, which any
// account may set): the kernel takes part of the line and refuses the rest,
// as on a full disk. The part is taken back, and the loss is named.
TEST(DoorRecordFaults, ALineTheFileSystemRefusesIsNamedNotTorn) {
    const WinningSecond win = winning_second(std::time(nullptr));
    TempDir dir;
    prepare(dir.path());
    // Four bytes short of the limit: five pieces for the viewer, one screen.
    const std::string old_log = "01/01/20 001 000 " + std::string(1001, 'X') + "\r\n";
    dir.write("HZWSLOTS.LOG", old_log);
    // The user store made beforehand: a new one is larger than the limit.
    ASSERT_TRUE(UserStore(dir.path() + USER_STORE_NAME).load(CALLER));
    DoorProcess door(door_args(dir.path()), {.frozen_second = win.second, .file_size_limit = old_log.size() + 4});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    door.send("p");
    play_a_pull_and_leave(door);
    EXPECT_EQ(door.wait_exit(), EXIT_RECORD_LOST);

    const std::string what = "cannot write " + dir.path() + "HZWSLOTS.LOG: " + std::strerror(EFBIG);
    EXPECT_EQ(door.errors(), "zephyrmandolin: " + what + "\n");
    EXPECT_EQ(dir.read("HZWSLOTS.LOG"), old_log) << "no part of the line stays";
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find("node 1  Door : " + what + "\n"), std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
}

// The disk fills up during the game. The system log, whose last block has
// room, still takes the lines that name what was lost.
TEST(DoorRecordFaults, AFullDiskDuringAGameIsNamed) {
    SmallFileSystem fs(1024 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string dir = fs.path();
    prepare(dir);
    std::ofstream(dir + SYSTEM_LOG_NAME, std::ios::binary) << "a line from before\n";
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door(door_args(dir), {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    ASSERT_TRUE(fs.fill());
    door.send("p");
    play_a_pull_and_leave(door);
    EXPECT_EQ(door.wait_exit(), EXIT_RECORD_LOST);

    const std::string no_space = std::strerror(ENOSPC);
    const std::string lost_line = "cannot write " + dir + "HZWSLOTS.LOG: " + no_space;
    const std::string lost_activity = "cannot write " + dir + "USERDOES.1: " + no_space;
    EXPECT_EQ(door.errors(), "zephyrmandolin: " + lost_line + "\nzephyrmandolin: " + lost_activity + "\n");
    const std::string system_log = read_file(dir + SYSTEM_LOG_NAME);
    for (const std::string& what : {lost_line, lost_activity})
        EXPECT_NE(system_log.find("node 1  Door : " + what + "\n"), std::string::npos) << system_log;
    EXPECT_EQ(read_file(dir + "HZWSLOTS.LOG"), "");
    EXPECT_EQ(read_file(dir + "USERDOES.1"), " Plays Zephyrmandolin") << "the old activity stays whole";
}

// The file system turns read-only during the game: stderr alone can name
// what was lost, SYSTEM.LOG first.
TEST(DoorRecordFaults, AFileSystemTurnedReadOnlyDuringAGameIsNamed) {
    SmallFileSystem fs(1024 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string dir = fs.path();
    prepare(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    DoorProcess door(door_args(dir), {.frozen_second = win.second});
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    ASSERT_TRUE(fs.make_read_only()) << std::strerror(errno);
    door.send("p");
    play_a_pull_and_leave(door);
    EXPECT_EQ(door.wait_exit(), EXIT_RECORD_LOST);

    const std::string read_only = std::strerror(EROFS);
    EXPECT_EQ(door.errors(), "zephyrmandolin: cannot write " + dir + "SYSTEM.LOG: " + read_only +
                                 "\nzephyrmandolin: cannot write " + dir + "HZWSLOTS.LOG: " + read_only +
                                 "\nzephyrmandolin: cannot write " + dir + "USERDOES.1: " + read_only + "\n");
    EXPECT_EQ(read_file(dir + "HZWSLOTS.LOG"), "");
}

}  // namespace
}  // namespace zm::test
