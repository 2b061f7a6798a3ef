// The drop file the board meant, through the real door and --check with the
// same options: a missing XTRN.DAT (Synchronet's %f for its 31-line
// DOOR.SYS) beside the DOOR.SYS written at the start, and a node directory
// with a DOOR32.SYS left from an earlier call. The door's clock stands at
// a second of the test's and the files' times are set from it, so the
// ages are what the test says whenever and however slowly it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "support/door_process.h"
#include "support/door_run.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

const std::string SYNCHRONET = std::string(ZM_DROPFILE_FIXTURES) + "/boards/synchronet/";

// Each file's own time left, to tell on the game screen which was read.
const std::string DOOR_SYS = with_line(with_line(read_file(SYNCHRONET + "DOOR.SYS"), 18, "1260"), 19, "21");
const std::string DOOR32_SYS = with_line(read_file(SYNCHRONET + "DOOR32.SYS"), 9, "37");

struct NodeFile {
    const char* name;
    const std::string* bytes;
    std::time_t age;  // seconds before the door's second
};

// Its lines joined again where --check cut them, and a table's columns
// one space apart.
std::string report_text(const std::string& output) {
    std::string text = unwrapped(output);
    for (std::size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
    return text;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(DoorDropChoice, TheDropFileMeantIsReadAndTheChoiceNamed) {
    struct Case {
        const char* what;
        std::vector<NodeFile> files;
        const char* given;  // under the node directory
        const char* taken;
        int minutes;        // the taken file's
        const char* how;    // after the node directory's path, as --check gives it
        const char* note;   // the SYSTEM.LOG line after "Door : ", the node directory as {}; nullptr: none
    };
    const Case cases[] = {
        {"Synchronet's %f for its 31-line DOOR.SYS", {{"DOOR.SYS", &DOOR_SYS, 2}}, "XTRN.DAT", "DOOR.SYS", 21,
         "XTRN.DAT, which is not there: the first of the known names beside it written in the last minute",
         "{}XTRN.DAT: no such file; {}DOOR.SYS, written 2 seconds before the start, taken instead: Synchronet's %f "
         "names XTRN.DAT for its 31-line DOOR.SYS type; give --dropfile %nDOOR.SYS"},
        {"a DOOR32.SYS left 11 minutes before", {{"DOOR32.SYS", &DOOR32_SYS, 11 * 60 + 40}, {"DOOR.SYS", &DOOR_SYS, 0}},
         "", "DOOR.SYS", 21, ", the first of the known names there not left from an earlier call",
         "{}DOOR32.SYS: 11 minutes older than {}DOOR.SYS, left from an earlier call: {}DOOR.SYS taken instead"},
        {"all of one age: the search's order", {{"DOOR32.SYS", &DOOR32_SYS, 0}, {"DOOR.SYS", &DOOR_SYS, 0}}, "",
         "DOOR32.SYS", 37, ", the first of the known names there", nullptr},
    };
    const std::time_t second = std::time(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        prepare_system_dir(dir);
        const std::string node = dir.path() + "node/";
        fs::create_directory(node);
        for (const NodeFile& file : c.files) {
            write_file(node + file.name, *file.bytes);
            const timespec times[2] = {{second - file.age, 0}, {second - file.age, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (node + file.name).c_str(), times, 0), 0);
        }
        std::string note = c.note ? c.note : "";
        for (std::size_t at; (at = note.find("{}")) != std::string::npos;) note.replace(at, 2, node);
        const std::vector<std::string> args = {"--dropfile", node + c.given, "--system-dir", dir.path(),
                                               "--idle-timeout", "60"};
        const DoorSetup setup{.frozen_second = second};

        std::vector<std::string> check_args = args;
        check_args.insert(check_args.begin(), "--check");
        DoorProcess check(check_args, setup);
        ASSERT_TRUE(check.started());
        EXPECT_EQ(check.wait_exit(), 0) << check.output() << check.errors();
        const std::string report = report_text(check.output());
        EXPECT_TRUE(contains(report, "Drop file: " + node + c.taken + ", a " + c.taken + " file " +
                                         (*c.given ? "taken for " : "found in ") + node + c.how + "\n"))
            << report;
        EXPECT_TRUE(contains(report, "time left " + std::to_string(c.minutes) + " minutes")) << report;
        if (c.note)
            EXPECT_TRUE(contains(report, "Noted in SYSTEM.LOG at the start: " + note)) << report;
        else
            EXPECT_FALSE(contains(report, "taken instead")) << report;

        DoorProcess door(args, setup);
        ASSERT_NO_FATAL_FAILURE(expect_minutes_then_quit(door, c.minutes));
        const std::string log = dir.read(SYSTEM_LOG_NAME);
        if (c.note)
            EXPECT_TRUE(contains(log, "  Door : " + note + "\n")) << log;
        else
            EXPECT_FALSE(contains(log, "taken instead")) << log;
    }
}

}  // namespace
}  // namespace zm::test
