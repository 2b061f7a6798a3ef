// --check through the real executable: what a start with the same options
// would do, with nothing written; and a start that stops before the game,
// as the sysop and the caller see it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/boards.h"
#include "play/door_host.h"
#include "store/caller_lock.h"
#include "store/user_store.h"
#include "support/door_run.h"
#include "support/door_process.h"
#include "support/pty_door.h"
#include "support/small_file_system.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

// Runs the real door in temporary directories and holds its --check report against the disk and
// against real starts that fail. Where nothing may be written, a tree() listing taken before the
// run must equal the one after it. The output is then searched as whole lines, or through
// unwrapped() where a message may be folded. The later tests let starts stop and compare what
// reaches the caller, stderr and SYSTEM.LOG, with a pseudo-terminal, a pipe or a socket pair as
// the caller's line.
const std::string FIXTURES = ZM_DROPFILE_FIXTURES;
// The sentence for a stop whose reason went into SYSTEM.LOG. Without a system directory there is
// no log to take it, and the caller gets UNTOLD instead, which asks him to pass the word on.
constexpr std::string_view TOLD = "Sorry, the game cannot start now. The sysop has been told.";
constexpr std::string_view UNTOLD = "Sorry, the game cannot start now. Please tell the sysop.";

// Every entry under root and root itself: kind and mode, size, and the
// time of its last change (a file made and removed again changes its
// directory's).
std::string tree(const std::string& root) {
    std::vector<std::string> entries;
    auto add = [&entries](const std::string& path) {
        struct stat st {};
        // lstat describes a symbolic link itself and not its target. A path that cannot be
        // examined is left out of the listing.
        if (::lstat(path.c_str(), &st) != 0) return;
        std::ostringstream line;
        // The mode is printed in octal and carries the kind of file along with the permissions: a
        // directory with mode 0755 reads 40755. Decimal is set again for the size and the times.
        line << path << " " << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec
             << "." << st.st_mtim.tv_nsec;
        entries.push_back(line.str());
    };
    // The recursive iterator yields only what lies below root, so root is added by hand; otherwise
    // a file made and removed directly in it would leave no trace in the listing.
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) add(entry.path().string());
    // The iterator's order is unspecified, and two listings of an unchanged tree must come out
    // equal.
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
}

// getline drops the newline, and a newline at the very end adds no empty line, so back() is the
// report's final sentence. Empty text gives an empty vector, which must be ruled out before back()
// is called.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The whole line must match, spaces included, so the report's columns are tested along with its
// words.
bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// For lines whose tail the test leaves open, such as the description after a drop file's path.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// A line of the report that is one path alone after its indent: a path too
// long for any line stands so, whatever its length (the shipped screens sit
// where the build put the door, which is wherever its checkout is).
bool a_path_alone(const std::string& line) {
    // "    /a/b" passes: it starts at column 4, has no later space and holds a slash. "Write-back:
    // none" fails on its space, and a blank line fails because no start is found.
    const std::size_t start = line.find_first_not_of(' ');
    return start != std::string::npos && line.find(' ', start) == std::string::npos &&
           line.find('/', start) != std::string::npos;
}

// The report reads in an 80-column terminal: plain text, every line but the
// last (the reason, never cut) within 79 columns, but for a path that no
// line holds.
void expect_plain_80_columns(const std::string& output) {
    const std::vector<std::string> lines = lines_of(output);
    // Adding to i instead of subtracting from size() keeps the bound right for an empty report,
    // where an unsigned size() - 1 would wrap to a huge number.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (a_path_alone(lines[i])) continue;
        EXPECT_LE(lines[i].size(), 79u) << lines[i];
    }
    // A carriage return, a tab, an escape sequence or any byte outside ASCII fails here; the
    // newline is the one control character allowed.
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7f); }))
        << "plain text";
}

TEST(DoorCheck, AGoodDropFileWithNoSystemDirectoryYetPlaysAndNothingIsWritten) {
    struct Case {
        const char* fixture;
        std::vector<std::string> rows;  // among the report's lines
    };
    // The rows are compared as whole lines, so the padding inside these strings is part of what is
    // expected. The right-hand column says where in the drop file each value was found.
    const Case cases[] = {
        {"door32_crlf/DOOR32.SYS",
         {"  real name    Johan Dalberg           line 6", "  alias        Sly Fox                 line 7",
          "  time left    45 minutes              line 9", "  node         3                       line 11",
          "  socket       5                       line 2", "Name in the game: Sly Fox (the drop file's alias)",
          "Connection: standard input and output (line 2 names handle 5, which is no open",
          "    handle 5 is no open socket, the caller is on stdio"}},
        {"door_sys_crlf/DOOR.SYS",
         {"  real name    KARL HOLM               line 10", "  alias        Wavecrest               line 36",
          "  time left    60 minutes              line 19", "  node         2                       line 4",
          "Name in the game: Wavecrest (the drop file's alias)"}},
        {"dorinfo_crlf/DORINFO1.DEF",
         {"  real name    JOHAN DALBERG           lines 7 and 8", "  time left    42 minutes              line 12",
          "  node         1                       the file name", "  board name   HARBOR LIGHTS BBS       line 1",
          "Name in the game: JOHAN DALBERG (the drop file's real name)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        // The copy keeps the fixture's own name because the name is input too: the DORINFO1.DEF
        // case expects its node number to come from it.
        const std::string name = fs::path(c.fixture).filename();
        fs::create_directory(dir.path() + "node");
        fs::copy_file(FIXTURES + "/" + c.fixture, dir.path() + "node/" + name);
        const std::string system_dir = dir.path() + "zm";
        const std::string before = tree(dir.path());

        const Ran run = run_door({"--check", "--dropfile", dir.path() + "node/" + name, "--system-dir", system_dir});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(tree(dir.path()), before) << "nothing made, changed or removed";
        const std::vector<std::string> lines = lines_of(run.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "The door would play.");
        EXPECT_TRUE(has_line_starting(lines, "Drop file: " + dir.path() + "node/" + name + ", a ")) << run.output;
        for (const std::string& row : c.rows) EXPECT_TRUE(has_line(lines, row)) << row << "\n" << run.output;
        // The option was given without a final slash; the report shows the directory with one.
        EXPECT_TRUE(has_line(lines, "System directory: " + system_dir + "/, not there yet: a real start makes it"))
            << run.output;
        EXPECT_TRUE(has_line(lines, "Write-back: none")) << run.output;
        expect_plain_80_columns(run.output);
    }
}

// On a terminal the report is all there is: the terminal's modes stay as
// they were, and no sentence follows a stop.
TEST(DoorCheck, OnATerminalItLeavesTheModesAndStopsWithoutTheSentence) {
    TempDir dir;
    // Four lines, fewer than the 11 a DOOR32.SYS needs, so the check has a reason to stop.
    dir.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n");
    PtyDoor door({"--check", "--dropfile", dir.path() + "DOOR32.SYS", "--system-dir", dir.path() + "zm"},
                 {.keep_terminal = true});
    ASSERT_TRUE(door.started());
    EXPECT_EQ(door.wait_exit(), 2);
    termios after{};
    // The terminal is asked after the door has exited, so a mode that was changed and not put back
    // would show in the flags below.
    ASSERT_EQ(tcgetattr(door.terminal(), &after), 0);
    const termios& before = door.initial_modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    // The report's newline arrives as "\r\n" because the terminal's output processing is left on.
    EXPECT_TRUE(door.output().ends_with("The door would stop: " + dir.path() +
                                        "DOOR32.SYS: 4 lines, a DOOR32.SYS file needs at least 11\r\n"))
        << door.output();
    // Both sentences for the caller begin with this word, so one search rules out either of them.
    EXPECT_EQ(door.output().find("Sorry"), std::string::npos);
}

// A system directory in use: the settings file's lines with their
// mistakes, a user store (in either journal mode) and another node's game.
TEST(DoorCheck, AnExistingSystemDirectoryIsReadAsItStandsAndLeftAsItIs) {
    // In WAL mode SQLite normally makes -wal and -shm files beside a database even when it is only
    // read, so the unchanged listing asks more of the check there than in DELETE mode.
    for (const char* journal : {"DELETE", "WAL"}) {
        SCOPED_TRACE(journal);
        TempDir dir;
        dir.write("HZWSLOTS.INI", "; the sysop's\nCREDITS = 1\nMAXTURN = abc\nFROBS = 2\nMAXWINS = 999\nANIMSPD = 1\n");
        dir.write("HZWSLOTS.LOG", "");
        // The store is a temporary that is gone at the end of this statement, before the database
        // is opened again below to set its journal mode.
        ASSERT_TRUE(UserStore(dir.path() + USER_STORE_NAME).add("Old Caller", {5, 0, 0}));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() + USER_STORE_NAME).c_str(), &db), SQLITE_OK);
        // WAL mode is recorded in the database file, so it outlasts this connection and is what
        // the door finds.
        ASSERT_EQ(sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + journal).c_str(), nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the listing is taken: the last connection to go clears away the WAL files,
        // and a later clearing would look like a change made by the door.
        sqlite3_close(db);
        const std::string before = tree(dir.path());
        const std::vector<std::string> args{"--check", "--system-dir", dir.path(), "--user", "Check Caller"};

        Ran run = run_door(args);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(tree(dir.path()), before) << "no journal, no lock file, no probe";
        std::vector<std::string> lines = lines_of(run.output);
        EXPECT_TRUE(has_line(lines, "System directory: " + dir.path() + ", there and writable")) << run.output;
        EXPECT_TRUE(has_line(lines, "Settings file: " + dir.path() + "HZWSLOTS.INI")) << run.output;
        EXPECT_TRUE(has_line(lines, "  line 2: CREDITS = 1")) << run.output;
        const auto maxturn = std::find(lines.begin(), lines.end(), "  line 3: MAXTURN = abc");
        ASSERT_NE(maxturn, lines.end()) << run.output;
        EXPECT_TRUE((maxturn + 1)->starts_with("    MAXTURN = abc is not a whole number")) << run.output;
        EXPECT_TRUE((maxturn + 3)->starts_with("    FROBS = 2 is no setting of the game")) << run.output;
        EXPECT_TRUE(has_line(lines, "User store: " + dir.path() + USER_STORE_NAME + ", passes its check")) << run.output;
        const std::string lock = dir.path() + CALLER_LOCK_DIR + "/" + caller_lock_name("Check Caller");
        // The lock's path can push this line past the width, so it is looked for in the joined
        // text.
        EXPECT_NE(unwrapped(run.output).find("\nCaller lock: " + lock + ", made at the start\n"), std::string::npos)
            << run.output;
        EXPECT_EQ(lines.back(), "The door would play.");

        // The caller plays on node 4: his lock file held, with its node mark.
        fs::create_directory(dir.path() + CALLER_LOCK_DIR);
        const int held = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(held, 0);
        struct flock mark {};
        mark.l_type = F_RDLCK;
        mark.l_whence = SEEK_SET;
        // The node is told by which byte is locked, not by anything written in the file: node 4
        // locks the single byte at offset 5. The file stays empty, as a lock may lie beyond its
        // end.
        mark.l_start = 4 + 1;
        mark.l_len = 1;
        // These locks belong to the process. The test holds this one and the door is another
        // process, so the door sees it as someone else's.
        ASSERT_EQ(fcntl(held, F_SETLK, &mark), 0);
        // The lock directory and file made above have changed the tree, so the second run needs a
        // listing of its own.
        const std::string held_before = tree(dir.path());
        run = run_door(args);
        // Closing the file gives up the lock, so this must wait until the door has run.
        close(held);
        EXPECT_EQ(run.status, 0) << "no stop: the caller is told and the door ends";
        EXPECT_EQ(tree(dir.path()), held_before);
        lines = lines_of(run.output);
        EXPECT_EQ(lines.back(), "The door would not play now: Check Caller is playing on node 4.") << run.output;
    }
}

TEST(DoorCheck, TheBoardTypeForcesTheBoardAndTheOptionsOverrideTheFile) {
    TempDir dir;
    dir.write("DOOR32.SYS", "0\r\n0\r\n38400\r\nSome BBS\r\n1\r\nJane Doe\r\nJaney\r\n10\r\n3600\r\n1\r\n5\r\n");
    const std::string drop = dir.path() + "DOOR32.SYS";
    const std::string system_dir = dir.path() + "zm";

    Ran run = run_door({"--check", "-d", drop, "--system-dir", system_dir});
    std::vector<std::string> lines = lines_of(run.output);
    EXPECT_TRUE(has_line(lines, "  time left    3600 minutes            line 9")) << run.output;

    run = run_door({"--check", "-d", drop, "--system-dir", system_dir, "--board-type", "wwiv", "--node", "7",
                    "--user", "Other Name"});
    EXPECT_EQ(run.status, 0) << run.output;
    lines = lines_of(run.output);
    EXPECT_TRUE(has_line(lines, "Board: WWIV (--board-type)")) << run.output;
    EXPECT_TRUE(has_line(lines, "  time left    60 minutes              line 9")) << run.output;
    EXPECT_TRUE(has_line(lines, "               WWIV writes seconds here; 3600 seconds taken as 60 minutes"))
        << run.output;
    EXPECT_TRUE(has_line(lines, "  node         7                       --node")) << run.output;
    EXPECT_TRUE(has_line(lines, "               --node overrides the file's 5")) << run.output;
    EXPECT_TRUE(has_line(lines, "Name in the game: Other Name (--user)")) << run.output;
    expect_plain_80_columns(run.output);
}

// What a game's result would give the board, per board and drop file:
// the file and where, what goes into it, what the sysop switches on, the
// minute bank, and what a forfeit does. The drop files are the boards' own.
TEST(DoorCheck, ItSaysWhatReachesTheBoard) {
    struct Case {
        const char* fixture;  // under boards/, copied into <dir>node/
        bool sbbsnode;        // $SBBSNODE names <dir>node
        std::vector<std::string> args;
        std::vector<std::string> says;  // in the report, its cut lines joined again; D is <dir>node/
    };
    const std::string bank_unknown =
        " Minute bank: unknown: counted as 0, so a loss beyond it is kept as debt; give --bank-minutes\n";
    const std::string hangup = "\nForfeit: hangup.now written in D for the board ($SBBSNODE, the node directory)\n";
    const std::string stays = "\nWrite-back: none Results stay in the door's own records on this board";
    const Case cases[] = {
        {"synchronet/DOOR32.SYS", true, {},
         {"\nWrite-back: MODUSER.DAT in D Written: line 9: the game's net minutes, signed;",
          " In the board: the program's \"Modify User Data\" set to Yes, or it reads none of it", bank_unknown,
          hangup}},
        {"synchronet/DOOR32.SYS", true, {"--bank-minutes", "25"},
         {"\nWrite-back: MODUSER.DAT in D ", " Minute bank: 25 minutes (--bank-minutes)\n", hangup}},
        {"synchronet/DOOR.SYS", true, {},
         {"\nWrite-back: DOOR.SYS in D Written: line 42: the minute bank after the game;",
          " Minute bank: 15 minutes (line 42)\n", hangup}},
        {"synchronet/DORINFOA.DEF", true, {},
         {stays, " Why: after a DORINFO door Synchronet reads only flags and security back (from EXITINFO.BBS), no "
                 "minutes; set the program up with DOOR32.SYS or DOOR.SYS\n",
          hangup}},
        {"wwiv/callinfo.bbs", false, {},
         {stays, " Why: WWIV reads no drop file back",
          "\nForfeit: the board cannot be asked to drop the call (WWIV reads no hang-up file); the door ends\n"}},
        {"elebbs/EXITINFO.BBS", false, {},
         {"\nWrite-back: EXITINFO.BBS in D Written: the time limit: the minutes left;",
          " Why: EleBBS adopts an EXITINFO.BBS whose time stamp changed",
          "\nForfeit: the board's EXITINFO.BBS written back with 0 minutes left\n"}},
        {"synchronet/DOOR32.SYS", true, {"--no-write-back"}, {"\nWrite-back: off (--no-write-back)\n", hangup}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + (c.args.empty() ? "" : " " + c.args[0]));
        TempDir dir;
        const std::string node = dir.path() + "node/";
        const std::string name = fs::path(c.fixture).filename();
        fs::create_directory(node);
        fs::copy_file(FIXTURES + "/boards/" + c.fixture, node + name);
        std::vector<std::string> args{"--check", "--dropfile", node + name, "--system-dir", dir.path() + "zm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DoorSetup setup;
        // The variable names the directory without the final slash, and the report is still
        // expected to show it with one.
        if (c.sbbsnode) setup.environment.push_back("SBBSNODE=" + dir.path() + "node");
        const std::string before = tree(dir.path());

        const Ran run = run_door(args, setup);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(tree(dir.path()), before) << "nothing written";
        const std::string text = unwrapped(run.output);
        // Taken by value, because the placeholder is replaced in the text before the search.
        for (std::string says : c.says) {
            // Only a D standing alone is the placeholder, so those in DOOR.SYS or MODUSER.DAT
            // stay. at + 1 steps over the space before it, and one character gives way to the node
            // path. The inner loop ends because the path itself contains no such lone D.
            for (const char* d : {" D ", " D\n"})
                for (std::size_t at; (at = says.find(d)) != std::string::npos;) says.replace(at + 1, 1, node);
            EXPECT_NE(text.find(says), std::string::npos) << says << "\n" << run.output;
        }
        // The drop directory can be written in here, so no case has a reason to warn.
        EXPECT_EQ(text.find("Warning"), std::string::npos) << run.output;
        expect_plain_80_columns(run.output);
    }
}

// A drop directory the door could not write in is found before a caller
// plays: a warning for the file and for hangup.now, and the door still plays.
TEST(DoorCheck, ADropDirectoryThatTakesNoFileIsWarnedOf) {
    TempDir dir;
    SmallFileSystem small(256 * 1024);  // root writes anywhere but on a read-only file system
    // Permission bits do not hold root back, so root gets a file system that can be made
    // read-only, and any other user a directory whose write permission is taken away.
    const std::string node = geteuid() == 0 ? small.path() : dir.path() + "node/";
    if (geteuid() == 0 && !small.mounted()) GTEST_SKIP() << "root, and no file system of its own to make read-only";
    if (geteuid() != 0) fs::create_directory(node);
    // Copied while the directory still takes files; after the next step the test could not put it
    // there either.
    fs::copy_file(FIXTURES + "/boards/synchronet/DOOR32.SYS", node + "DOOR32.SYS");
    // Read and search permission stay, so the door can still open the drop file and only making
    // new files fails.
    if (geteuid() == 0) ASSERT_TRUE(small.make_read_only());
    else fs::permissions(node, fs::perms::owner_read | fs::perms::owner_exec);

    const Ran run = run_door({"--check", "--dropfile", node + "DOOR32.SYS", "--system-dir", dir.path() + "zm"},
                             {.environment = {"SBBSNODE=" + node}});
    // Given back before the first expectation, so that the directory can be emptied again however
    // the test ends.
    if (geteuid() != 0) fs::permissions(node, fs::perms::owner_all);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string text = unwrapped(run.output);
    // The search stops at the opening bracket because the system's reason inside differs between a
    // read-only file system and a missing permission.
    EXPECT_NE(text.find(" Warning: this account cannot write in " + node + " ("), std::string::npos) << run.output;
    EXPECT_NE(text.find("), so MODUSER.DAT would not be written and the result would not reach the board"),
              std::string::npos)
        << run.output;
    EXPECT_NE(text.find("), so the board would not be asked to drop the call"), std::string::npos) << run.output;
    EXPECT_EQ(lines_of(run.output).back(), "The door would play.");
    expect_plain_80_columns(run.output);
}

// Each reason a real start stops for, given by --check first: the same
// words as the start's line on stderr, as the last line, and nothing
// written by the check.
TEST(DoorCheck, ItStopsForTheReasonARealStartStopsFor) {
    struct Case {
        const char* what;
        // Runs before the first listing, so what it makes is not taken for something the check
        // wrote.
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> args;  // the system directory is <dir>zm unless args say
        const char* named;               // in the reason
    };
    // Ten good lines, one short of a complete file. The case that uses them adds the eleventh, the
    // node, as 1000, so only the node's range can be at fault.
    const std::string good32 = "0\r\n0\r\n0\r\nSome BBS\r\n1\r\nA Caller\r\nA Caller\r\n10\r\n30\r\n1\r\n";
    const std::vector<Case> cases = {
        {"a drop file too short", [](const TempDir& d) { d.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n"); },
         {"--dropfile", "DOOR32.SYS"}, "4 lines, a DOOR32.SYS file needs at least 11"},
        {"a node too high", [&](const TempDir& d) { d.write("DOOR32.SYS", good32 + "1000\r\n"); },
         {"--dropfile", "DOOR32.SYS"}, "is above 999"},
        {"no drop file in the directory", [](const TempDir& d) { fs::create_directory(d.path() + "node"); },
         {"--dropfile", "node"}, "no drop file there (looked for DOOR32.SYS, DOOR.SYS"},
        {"--screens that is no directory", [](const TempDir&) {}, {"--screens", "nowhere"}, "--screens"},
        {"a system directory that is a file", [](const TempDir& d) { d.write("zm", ""); }, {}, "is no directory"},
        {"a system directory under a file", [](const TempDir& d) { d.write("file", ""); },
         {"--system-dir", "file/zm"}, "cannot create the system directory"},
        {"a FIFO for SYSTEM.LOG",
         [](const TempDir& d) {
             fs::create_directory(d.path() + "zm");
             // Opening a FIFO to write normally blocks until someone reads from it. The kind of
             // file must therefore be recognised without such an open, or both runs would hang.
             mkfifo((d.path() + "zm/SYSTEM.LOG").c_str(), 0644);
         },
         {}, "SYSTEM.LOG is a FIFO, not a regular file"},
        {"a user store that is no database",
         [](const TempDir& d) {
             fs::create_directory(d.path() + "zm");
             // Plain text has no SQLite header, so the file exists and can be read but is refused
             // as a database.
             d.write("zm/users.db", "name,minutes\n");
         },
         {}, "cannot be used (file is not a database)"},
        {"a caller lock directory that is a file",
         [](const TempDir& d) {
             fs::create_directory(d.path() + "zm");
             d.write("zm/callers", "");
         },
         {}, "callers is no directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        std::vector<std::string> args{"--user", "A Caller"};
        // The usual system directory is added only if the case brings none, so that the option is
        // not given twice.
        if (std::find(c.args.begin(), c.args.end(), "--system-dir") == c.args.end())
            args.insert(args.end(), {"--system-dir", dir.path() + "zm"});
        // Options and values alternate, so an odd index is a value and is placed in the test's
        // directory: {"--screens", "nowhere"} becomes --screens and <dir>nowhere.
        for (std::size_t i = 0; i < c.args.size(); ++i)
            args.push_back(i % 2 == 1 && !c.args[i].starts_with("-") ? dir.path() + c.args[i] : c.args[i]);
        const std::string before = tree(dir.path());
        std::vector<std::string> check_args{"--check"};
        check_args.insert(check_args.end(), args.begin(), args.end());

        // The check goes first because the real start may leave traces, such as a line in
        // SYSTEM.LOG, which would spoil the comparison of listings.
        const Ran check = run_door(check_args);
        EXPECT_EQ(check.status, 2) << check.output;
        EXPECT_EQ(tree(dir.path()), before) << "nothing written";
        const Ran start = run_door(args);
        EXPECT_EQ(start.status, 2);
        ASSERT_TRUE(start.errors.starts_with("zephyrmandolin: ") && start.errors.ends_with("\n")) << start.errors;
        // "zephyrmandolin: " is 16 characters long; taking off 17 removes it and the final
        // newline. The assertion above guarantees that both are there.
        const std::string reason = start.errors.substr(16, start.errors.size() - 17);
        EXPECT_NE(reason.find(c.named), std::string::npos) << reason;
        const std::vector<std::string> lines = lines_of(check.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "The door would stop: " + reason);
        expect_plain_80_columns(check.output);
    }
}

TEST(DoorCheck, TheHelpNamesEveryBoardTypeAndABadOneIsAUsageError) {
    const Ran help = run_door({"--help"});
    EXPECT_EQ(help.status, 0);
    std::string names = board_option_names();
    // Splits the list at ", ". For "a, b" the first round takes [0, 1) and moves start to 3; the
    // second finds no comma, takes the rest and sets start to the size, which ends the loop. The
    // names are looked up one by one, so the help may arrange them as it likes.
    for (std::size_t start = 0; start < names.size();) {
        std::size_t end = names.find(", ", start);
        const std::string name = names.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_NE(help.output.find(name), std::string::npos) << name;
        start = end == std::string::npos ? names.size() : end + 2;
    }
    const Ran bad = run_door({"--board-type", "pcboard", "--check"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.errors, "zephyrmandolin: --board-type: 'pcboard' is none of " + names + " (see --help)\n");
    // A bad option ends the run before any report, even with --check given.
    EXPECT_EQ(bad.output, "");
}

// ---- A start that stops ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Counts on the steady clock, so a change of the system time does not disturb it; a part of a
// millisecond is dropped.
long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A drop file the door cannot use, beside a system directory that exists
// (or not).
struct FailedStart {
    // The order of these members matters: they are initialised as declared, drop is built from
    // dir, and reason from drop.
    TempDir dir;
    std::string drop = dir.path() + "DOOR32.SYS";
    std::string reason = drop + ": 4 lines, a DOOR32.SYS file needs at least 11";
    explicit FailedStart(bool system_dir_there = true) {
        dir.write("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n");
        // Only the directory is made. SYSTEM.LOG is left for the door to create, so it holds
        // nothing but what the failed start wrote.
        if (system_dir_there) fs::create_directory(dir.path() + "zm");
    }
    std::vector<std::string> args() const { return {"--dropfile", drop, "--system-dir", dir.path() + "zm"}; }
    std::string system_log() const { return dir.read("zm/SYSTEM.LOG"); }
    // The expected end of the line; tests compare it with ends_with, which leaves open what stands
    // before the node. The node is 1 although the file is too short to name one and no --node is
    // given.
    std::string log_line() const { return "node 1  Door : " + reason + ": the door stops\n"; }
};

TEST(DoorFailedStart, ACallerOnATerminalReadsOneSentenceAndTheSysopFindsTheReason) {
    FailedStart start;
    const auto began = Clock::now();
    PtyDoor door(start.args());
    ASSERT_TRUE(door.started());
    EXPECT_EQ(door.wait_exit(), 2);
    // The wait is 2 seconds, and 100 ms are left as slack. The count begins before the process is
    // started, so a slow start can only lengthen it.
    EXPECT_GE(ms_since(began), 1900) << "the sentence stands long enough to read";
    // On a pseudo-terminal stderr and standard output arrive in one stream: first the sysop's
    // reason, then an empty line and the caller's sentence.
    EXPECT_EQ(door.output(), "zephyrmandolin: " + start.reason + "\r\n\r\n" + std::string(TOLD) + "\r\n");
    const std::string log = start.system_log();
    EXPECT_TRUE(log.ends_with(start.log_line())) << log;
    // The first newline is also the last byte, so the log holds exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";

    // No system directory: none is made for the line, and the caller is
    // asked to tell the sysop.
    FailedStart nowhere(false);
    PtyDoor told(nowhere.args());
    ASSERT_TRUE(told.started());
    EXPECT_EQ(told.wait_exit(), 2);
    EXPECT_EQ(told.output(), "zephyrmandolin: " + nowhere.reason + "\r\n\r\n" + std::string(UNTOLD) + "\r\n");
    EXPECT_FALSE(fs::exists(nowhere.dir.path() + "zm"));
}

// The door's monotonic clock stands still: its 2 seconds never pass, and
// only the hang-up can end the wait.
TEST(DoorFailedStart, AHangUpEndsTheSentencesWait) {
    FailedStart start;
    PtyDoor door(start.args(), {.steady_clock_stopped = true});
    ASSERT_TRUE(door.started());
    // Seeing the sentence first puts the hang-up inside the wait and not in the start before it.
    ASSERT_TRUE(door.wait_for(TOLD)) << door.output();
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 2) << "gone before the 2 seconds";
    EXPECT_TRUE(start.system_log().ends_with(start.log_line()));
}

TEST(DoorFailedStart, NobodyIsToldOnAPipeAndTheCallerIsToldOnHisSocket) {
    FailedStart start;
    // The door's monotonic clock stands still: a wait for the sentence
    // would never end.
    Ran run = run_door(start.args(), {.steady_clock_stopped = true});
    EXPECT_EQ(run.status, 2) << "no wait where nobody reads";
    EXPECT_EQ(run.output, "") << "no sentence on a pipe";
    EXPECT_EQ(run.errors, "zephyrmandolin: " + start.reason + "\n");
    EXPECT_TRUE(start.system_log().ends_with(start.log_line())) << start.system_log();

    // --socket: the caller is on the socket, standard output is a pipe.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<std::string> args = start.args();
    args.insert(args.end(), {"--socket", std::to_string(DOOR_SOCKET_FD)});
    DoorProcess door(args, {.socket = pair[1]});
    // The test gives up its own copy of the caller's far end, so it does not keep that end open
    // once the door is gone.
    close(pair[1]);
    ASSERT_TRUE(door.started());
    EXPECT_EQ(door.wait_exit(), 2);
    std::string caller;
    char buffer[256];
    // The door has exited, so whatever it sent is already in the socket's buffer and a read that
    // does not wait gets it all. The loop ends at end of file or when nothing is left.
    for (ssize_t n; (n = recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        caller.append(buffer, static_cast<std::size_t>(n));
    close(pair[0]);
    // The socket carries the sentence alone: the reason with the sysop's paths must not reach the
    // caller.
    EXPECT_EQ(caller, "\r\n" + std::string(TOLD) + "\r\n");
    EXPECT_EQ(door.output(), "");
}

// A caller who hung up before the sentence: the write to his socket fails,
// and the start still ends as a stop, with its status and its log line.
TEST(DoorFailedStart, ACallerAlreadyGoneFromHisSocketLeavesTheStatusAsAStop) {
    FailedStart start;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Closed before the door starts, so its first write to the socket is certain to fail; by
    // default that would also raise SIGPIPE and kill the process.
    close(pair[0]);
    std::vector<std::string> args = start.args();
    args.insert(args.end(), {"--socket", std::to_string(DOOR_SOCKET_FD)});
    DoorProcess door(args, {.socket = pair[1]});
    close(pair[1]);
    ASSERT_TRUE(door.started());
    EXPECT_EQ(door.wait_exit(), 2) << "no death by SIGPIPE";
    EXPECT_TRUE(start.system_log().ends_with(start.log_line())) << start.system_log();
}

// Under a board's socket I/O the door's standard input carries nobody; a
// DOOR.SYS names no socket, so only --socket %h finds the caller. The start
// says so in one SYSTEM.LOG line and on stderr, logs no game's result, and
// --check says the same. A pipe, however quiet, is a caller's line.
TEST(DoorNoConnection, AStandardInputThatCarriesNobodyStopsTheStartWithTheFix) {
    struct Case {
        const char* what;
        std::optional<std::string> stdin_path;  // under the test's directory when relative
        bool stdin_closed;
        bool stdin_at_end;
        // The piece of the reason that differs between the cases. The loop also branches on it, so
        // a case that should play must leave it empty.
        const char* stdin_is;  // empty: the door plays
    } cases[] = {
        {"/dev/null", "/dev/null", false, false, "standard input is no terminal, pipe or socket"},
        {"closed", std::nullopt, true, false, "standard input is closed"},
        {"a regular file", "DOOR.SYS", false, false, "standard input is a regular file"},
        {"a pipe without a writer", std::nullopt, false, true, "standard input is at its end"},
        {"a pipe", std::nullopt, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directory(dir.path() + "zm");
        dir.write("zm/HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = 1\n");
        fs::copy_file(FIXTURES + "/boards/synchronet/DOOR.SYS", dir.path() + "DOOR.SYS");
        const std::vector<std::string> args = {"--dropfile", dir.path() + "DOOR.SYS", "--system-dir",
                                               dir.path() + "zm"};
        DoorSetup setup;
        // /dev/null is used as it stands, while "DOOR.SYS" becomes the copy in the test's
        // directory: the drop file doubles as the regular file on standard input.
        if (c.stdin_path) setup.stdin_path = c.stdin_path->starts_with('/') ? *c.stdin_path : dir.path() + *c.stdin_path;
        setup.stdin_closed = c.stdin_closed;
        setup.stdin_at_end = c.stdin_at_end;

        std::vector<std::string> check_args = args;
        check_args.insert(check_args.begin(), "--check");
        DoorProcess check(check_args, setup);
        ASSERT_TRUE(check.started());
        // The check has ended before the real start begins, so the two never share the system
        // directory. Its status is kept and judged in whichever branch the case takes.
        const std::optional<int> check_status = check.wait_exit();

        DoorProcess door(args, setup);
        ASSERT_TRUE(door.started());
        if (*c.stdin_is == '\0') {
            EXPECT_EQ(check_status, 0) << check.output();
            EXPECT_NE(check.output().find("The door would play."), std::string::npos) << check.output();
            ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
            door.close_input();
            EXPECT_EQ(door.wait_exit(), 0);
            EXPECT_EQ(dir.read("zm/SYSTEM.LOG").find("no connection"), std::string::npos);
            continue;
        }
        EXPECT_EQ(door.wait_exit(), 2);
        const std::string log = dir.read("zm/SYSTEM.LOG");
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line: " << log;
        const std::size_t said = log.find("Door : no connection to the caller: " + std::string(c.stdin_is));
        ASSERT_NE(said, std::string::npos) << log;
        EXPECT_NE(log.find("give --socket %h"), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with(": the door stops\n")) << log;
        EXPECT_EQ(log.find("HZW SLOT"), std::string::npos) << "no result for a game never shown";
        // "Door : " is 7 characters long, so the reason starts at said + 7. The length leaves out
        // everything before that and the closing ": the door stops\n", whose presence was tested
        // above, and what remains is the text stderr and the check must repeat.
        const std::string reason = log.substr(said + 7, log.size() - said - 7 - std::string(": the door stops\n").size());
        EXPECT_EQ(door.errors(), "zephyrmandolin: " + reason + "\n");

        EXPECT_EQ(check_status, 2);
        EXPECT_NE(check.output().find("Connection: none (no connection to the caller: "), std::string::npos)
            << check.output();
        // This can be searched without unwrapping because the report's last line is not folded,
        // however long the reason is.
        EXPECT_NE(check.output().find("The door would stop: " + reason + "\n"), std::string::npos) << check.output();
    }
}

}  // namespace
}  // namespace zm::test
