// The plan of a board door whose standard input carries nobody: the stop
// at the connection step, and the fix it names for the drop file and the
// options given. A drop file taken for a missing one that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "start_plan.h"

#include "door/door.h"

namespace zm {
namespace {

const std::string FIXTURES = ZM_DROPFILE_FIXTURES;

StartPlan plan_for(std::vector<std::string> args, StdinKind stdin_kind, std::time_t now = 0) {
    args.insert(args.begin(), "zephyrmandolin");
    args.insert(args.end(), {"--system-dir", "/nonexistent/zm"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const DoorBuild build;
    optind = 0;  // getopt starts afresh for each command line
    const CommandLine line = parse_command_line(static_cast<int>(args.size()), argv.data(), build);
    StartProbe probe;
    probe.is_socket = [](int) { return false; };
    probe.getenv = [](const char*) -> const char* { return nullptr; };
    probe.stdin_kind = stdin_kind;
    probe.now = now;
    return plan_start(line, build, probe);
}

TEST(StartPlan, ADropFilesDoorWithNobodyOnStandardInputStopsWithTheFix) {
    const std::string door_sys = FIXTURES + "/boards/synchronet/DOOR.SYS";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        StdinKind stdin_kind;
        const char* said;  // in the connection step's problem; nullptr: the start goes on
    } cases[] = {
        {"DOOR.SYS under socket I/O", {"--dropfile", door_sys}, StdinKind::no_stream,
         "standard input is no terminal, pipe or socket and the drop file names no socket; under the board's "
         "socket I/O give --socket %h (Synchronet)"},
        {"standard input closed", {"--dropfile", door_sys}, StdinKind::closed, "standard input is closed and"},
        {"a pipe at its end", {"--dropfile", door_sys}, StdinKind::at_end, "standard input is at its end and"},
        {"a regular file", {"--dropfile", door_sys}, StdinKind::regular_file, "standard input is a regular file"},
        {"--socket that is no socket", {"--dropfile", door_sys, "--socket", "7"}, StdinKind::closed,
         "--socket 7 is no open socket; give --socket the handle"},
        {"a DOOR32.SYS naming a socket not handed over", {"--dropfile", FIXTURES + "/boards/wwiv/door32.sys"},
         StdinKind::no_stream, "which is no open socket; the board did not hand that socket over"},
        {"another type", {"--dropfile", FIXTURES + "/boards/mystic/DORINFO1.DEF"}, StdinKind::no_stream,
         "give --socket with the caller's socket handle"},
        {"a caller on standard input", {"--dropfile", door_sys}, StdinKind::usable, nullptr},
        {"no drop file: a local game", {"--user", "Sysop"}, StdinKind::no_stream, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StartPlan plan = plan_for(c.args, c.stdin_kind);
        const std::string& problem = plan.problem(Step::connection);
        EXPECT_EQ(plan.no_connection, c.said != nullptr);
        if (!c.said) {
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_TRUE(problem.starts_with("no connection to the caller: ")) << problem;
        EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
        EXPECT_EQ(plan.stop()->step, Step::connection) << "before anything is made";
    }
}

// The stop names the file read, and the one --dropfile named, which is not there.
TEST(StartPlan, ADropFileTakenForAMissingOneThatCannotBeReadStopsNamingBoth) {
    char pattern[] = "/tmp/zm_plan_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = std::string(pattern) + "/";
    std::ofstream(dir + "DOOR32.SYS") << "2\r\n-1\r\n38400\r\nSome BBS\r\n";
    constexpr std::time_t now = 1'800'000'000;
    const timespec times[2] = {{now - 5, 0}, {now - 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "DOOR32.SYS").c_str(), times, 0), 0);

    const StartPlan plan = plan_for({"--dropfile", dir + "XTRN.DAT"}, StdinKind::usable, now);
    EXPECT_EQ(plan.dropfile_path, dir + "DOOR32.SYS");
    EXPECT_EQ(plan.problem(Step::drop_file),
              dir + "DOOR32.SYS: 4 lines, a DOOR32.SYS file needs at least 11 (taken for " + dir +
                  "XTRN.DAT, which is not there: the first of the known names beside it written in the last minute)");
    // A minute and more later it is no file of this start.
    const StartPlan later = plan_for({"--dropfile", dir + "XTRN.DAT"}, StdinKind::usable, now + 56);
    EXPECT_EQ(later.dropfile_path, "");
    EXPECT_EQ(later.problem(Step::drop_file), dir + "XTRN.DAT: no such file, and no drop file beside it was written "
                                                    "in the last minute (DOOR32.SYS 61 seconds old)");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zm

namespace zm {
namespace {

// A connection that holds no node yet looks at the shared records only: a
// node's activity file, and the temporary file its door renames over it,
// are that door's, and looking at them could break its next write.
TEST(StartPlan, RecordsLookedAtWithoutANodeLeaveEveryNodesFilesAlone) {
    const std::string dir = std::filesystem::temp_directory_path() / ("zm-records-" + std::to_string(getpid()) + "/");
    std::filesystem::create_directories(dir);
    const std::string playing = dir + ".USERDOES.1.tmp";
    std::ofstream(playing) << " Plays Zephyrmandolin";
    EXPECT_EQ(unusable_records(dir, 0, RecordsProbe::write), "");
    std::ifstream kept(playing);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, " Plays Zephyrmandolin") << "node 1's file as its door left it";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u) << "no probe left behind";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zm
