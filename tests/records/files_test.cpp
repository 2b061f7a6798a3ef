// The game's own files: the node activity file and the file operations under
// the play log.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/files.h"
#include "records/node_activity.h"
#include "records/records.h"
#include "support/scripted_host.h"
#include "support/small_file_system.h"

namespace zm {
namespace {

// Runs the game's file operations on real files and compares the bytes left on disk. Tests take a
// directory from a ScriptedHost or a mounted SmallFileSystem, plant files there, call the
// operation and read the result back. Failures show in two ways: append_locked, replace_file and
// open_regular_file return false or -1 and fill an optional reason string, while set_node_activity
// and append_play_log hand nothing back and leave a pair of path and reason in the host's
// records_not_written. Where several cases share one host, that list and the planted file are
// cleared between passes.
TEST(NodeActivity, WritesExactBytesReplacesAndRemoves) {
    test::ScriptedHost host;
    host.node_number = 12;
    EXPECT_EQ(node_activity_path(host), host.system_path + "USERDOES.12");

    set_node_activity(host, ACTIVITY_PLAYS);
    EXPECT_EQ(host.read_system_file("USERDOES.12"), " Plays Zephyrmandolin");
    // 1 space, 5 letters, 1 space and 14 letters make 21 bytes, so neither a line end nor a zero
    // byte follows the text.
    EXPECT_EQ(host.read_system_file("USERDOES.12").size(), 21u);

    // A shorter text leaves nothing of the longer one.
    set_node_activity(host, ACTIVITY_WON);
    EXPECT_EQ(host.read_system_file("USERDOES.12"), " Won Zephyrmandolin");

    set_node_activity(host, "");
    // An empty text means no file at all, not a file of length zero.
    EXPECT_FALSE(host.system_file_exists("USERDOES.12"));
    set_node_activity(host, "");  // nothing there: no error
    EXPECT_FALSE(host.system_file_exists("USERDOES.12"));
}

// The caller sees nothing of a node file that cannot be written; the host
// is told which file and why.
TEST(NodeActivity, AFailureIsNamedToTheHostOnly) {
    test::ScriptedHost host;
    host.system_path += "no-such-dir/";
    set_node_activity(host, ACTIVITY_PLAYS);  // must neither throw nor crash
    // The whole list of calls is compared, so the one report is also the only thing the host was
    // asked to do. The missing directory gives ENOENT.
    EXPECT_EQ(host.calls, std::vector<std::string>{"record_not_written " + host.system_path +
                                                   "USERDOES.1: " + std::strerror(ENOENT)});
    // Cuts off the 12 characters of "no-such-dir/" so that the host has its real directory back
    // before it is destroyed.
    host.system_path.resize(host.system_path.size() - 12);
}

// The board may read the node's file at any moment: it finds the old text
// or the new, never an empty or half-written file.
TEST(NodeActivity, IsReplacedWholeWhileTheBoardReadsIt) {
    test::ScriptedHost host;
    // Taken before the thread starts, so the reading loop needs only this string and leaves the
    // host to the writer.
    const std::string path = node_activity_path(host);
    // The file must exist before the loop begins, because the loop treats a failed open as an
    // error.
    set_node_activity(host, ACTIVITY_PLAYS);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        // Even passes write the log text and odd ones the playing text. The file starts with the
        // playing text, so every write changes the content.
        for (int i = 0; i < 2000; ++i) set_node_activity(host, i % 2 ? ACTIVITY_PLAYS : ACTIVITY_VIEWS_LOG);
        done = true;
    });
    int reads = 0;
    std::set<std::string> seen;
    while (!done) {
        // Opened anew on each pass to look the name up again. A stream kept open would stay with
        // the file it first found, even after the name had come to stand for another.
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << "the file was missing for a moment";
        // The set keeps one copy of each distinct content, so thousands of good reads collapse to
        // two entries and a single torn one stays visible.
        seen.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ++reads;
    }
    // The host's lists may be looked at only after the join, since the writer thread uses the host
    // until then.
    writer.join();
    // Exactly two entries are wanted: an empty or cut text would be a third, and a loop that saw
    // only one of the texts would leave the other missing.
    EXPECT_EQ(seen, (std::set<std::string>{std::string(ACTIVITY_PLAYS), std::string(ACTIVITY_VIEWS_LOG)}))
        << "after " << reads << " reads";
    EXPECT_TRUE(host.records_not_written.empty());
    EXPECT_FALSE(host.system_file_exists(".USERDOES.1.tmp"));
}

// What a killed process left as the temporary file is removed, never
// written through, whatever it is; only a directory there stops the write.
TEST(NodeActivity, ALeftoverTemporaryFileIsNeverWrittenThrough) {
    struct Case {
        const char* what;
        // Returns 0 on success, like the system calls most of the cases pass straight through.
        std::function<int(const std::string& temporary, const std::string& outside)> plant;
        const char* why;  // nullptr: written
    } cases[] = {
        {"a half-written file",
         [](const std::string& t, const std::string&) {
             // The unnamed stream is closed at the end of the statement, so the cut text is on
             // disk before the write under test begins.
             std::ofstream(t, std::ios::binary) << " Plays Zephyr";
             return 0;
         },
         nullptr},
        {"a symbolic link", [](const std::string& t, const std::string& o) { return symlink(o.c_str(), t.c_str()); },
         nullptr},
        {"a hard link", [](const std::string& t, const std::string& o) { return link(o.c_str(), t.c_str()); },
         nullptr},
        {"a FIFO", [](const std::string& t, const std::string&) { return mkfifo(t.c_str(), 0644); }, nullptr},
        {"a directory", [](const std::string& t, const std::string&) { return mkdir(t.c_str(), 0755); },
         "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScriptedHost host;
        host.node_number = 12;
        const std::string temporary = host.system_path + ".USERDOES.12.tmp";
        const std::string outside = host.system_path + "outside.txt";
        // Must exist before the planting, as a hard link can only be made to an existing file.
        // Both links lead here, so a write through either would replace "keep".
        std::ofstream(outside, std::ios::binary) << "keep\n";
        // An old text in the node file tells a refused write, which leaves it, from a completed
        // one, which replaces it.
        std::ofstream(node_activity_path(host), std::ios::binary) << " Won Zephyrmandolin";
        ASSERT_EQ(c.plant(temporary, outside), 0);

        // For the FIFO, merely returning is part of the test: a plain open for writing would wait
        // until some reader came.
        set_node_activity(host, ACTIVITY_PLAYS);
        EXPECT_EQ(host.read_system_file("outside.txt"), "keep\n");
        if (c.why) {
            EXPECT_EQ(host.read_system_file("USERDOES.12"), " Won Zephyrmandolin");
            // The record is named by its own path, but the reason begins with the temporary file's
            // path, because that is where the obstacle stands.
            EXPECT_EQ(host.records_not_written, (std::vector<std::pair<std::string, std::string>>{
                                                    {node_activity_path(host), temporary + " " + c.why}}));
            rmdir(temporary.c_str());
        } else {
            EXPECT_EQ(host.read_system_file("USERDOES.12"), ACTIVITY_PLAYS);
            EXPECT_FALSE(host.system_file_exists(".USERDOES.12.tmp")) << "no temporary file piles up";
            EXPECT_TRUE(host.records_not_written.empty());
        }
    }
}

// Something planted in place of the node file stays as it is: nothing is
// written through it or instead of it, and the host is told what stands
// there.
TEST(NodeActivity, SomethingInItsPlaceIsLeftAloneAndNamed) {
    test::ScriptedHost host;
    const std::string path = node_activity_path(host);
    const std::string outside = host.system_path + "outside.txt";
    std::ofstream(outside, std::ios::binary) << "keep\n";
    struct Case {
        const char* what;
        // Captures path and outside by reference, so both must outlive the table. The one host and
        // path serve all three cases.
        std::function<int()> plant;
        const char* why;
    } cases[] = {
        {"symbolic link", [&] { return symlink(outside.c_str(), path.c_str()); }, "is a symbolic link"},
        {"FIFO", [&] { return mkfifo(path.c_str(), 0644); }, "is a FIFO"},
        {"directory", [&] { return mkdir(path.c_str(), 0755); }, "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host is shared between the cases, and a report left from the last one would spoil
        // the exact comparison below.
        host.records_not_written.clear();
        ASSERT_EQ(c.plant(), 0);
        set_node_activity(host, ACTIVITY_PLAYS);
        // Here the reason is the bare kind with no path in front, unlike an obstacle at the
        // temporary file, since the pair already names the place.
        EXPECT_EQ(host.records_not_written,
                  (std::vector<std::pair<std::string, std::string>>{{path, c.why}}));
        // For the symbolic link this shows that the link itself is examined: its target is a
        // regular file.
        EXPECT_EQ(irregular_file_kind(path), c.why) << "still there";
        EXPECT_EQ(host.read_system_file("outside.txt"), "keep\n");
        EXPECT_FALSE(host.system_file_exists(".USERDOES.1.tmp"));
        // Makes room for the next case's planting, which fails if the name is taken. For a
        // symbolic link this removes the link and not outside.txt.
        std::filesystem::remove(path);
    }
}

TEST(HostFiles, AppendLockedCreatesWith0644AndNeverTruncates) {
    test::ScriptedHost host;
    std::string path = host.system_path + "x.log";
    // With no mask the mode asked for reaches the file unchanged. Under a usual mask of 022 a
    // request for 0666 would also end as 0644 and go unnoticed.
    mode_t saved = umask(0);
    bool first = append_locked(path, "one\r\n");
    // Put back before the assertion, which leaves the test on failure and would otherwise keep the
    // whole process at mask 0.
    umask(saved);
    ASSERT_TRUE(first);
    ASSERT_TRUE(append_locked(path, "two\r\n"));
    EXPECT_EQ(host.read_system_file("x.log"), "one\r\ntwo\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(HostFiles, LineReaderDeliversLongLinesInPiecesOf254) {
    test::ScriptedHost host;
    std::string long_line(600, 'x');
    // The line end counts towards a piece: the third one, of 94 bytes, is 92 letters and CR LF.
    std::ofstream(host.system_path + "l.txt", std::ios::binary) << long_line << "\r\nshort\r\n";
    LineReader reader;
    ASSERT_TRUE(reader.open(host.system_path + "l.txt"));
    std::vector<std::size_t> sizes;
    std::string line;
    while (reader.next(line)) sizes.push_back(line.size());
    // 600 + CR LF = 602 bytes: 254, 254, 94; then "short\r\n".
    EXPECT_EQ(sizes, (std::vector<std::size_t>{254, 254, 94, 7}));
}

// The reader cuts its pieces out of large blocks; what it delivers must stay
// what a plain fgets of 255 bytes would read, piece by piece, also where a
// piece straddles two blocks, holds a zero byte or ends the file without LF.
TEST(HostFiles, LineReaderDeliversWhatFgetsReads) {
    struct Shape {
        const char* what;
        std::size_t bytes;
        // Without line ends; 0 means one run to which no CR LF is added, though random bytes may
        // still hold an LF.
        std::size_t longest_line;
        int zero_per_mille;  // chance of a zero byte in place of a character
        bool final_lf;
    } shapes[] = {
        {"log-like lines over several blocks", 300'000, 60, 0, true},
        {"long lines in pieces", 200'000, 900, 0, true},
        {"zero bytes here and there", 150'000, 300, 5, false},
        {"lines around the 254-character limit", 140'000, 256, 0, false},
        {"one run of random bytes, many of them zero", 70'000, 0, 200, false},
    };
    test::ScriptedHost host;
    const std::string path = host.system_path + "r.log";
    // A fixed seed gives the same bytes on every run, so a failing piece can be reproduced. The
    // generator runs on through the table, so changing one shape changes the bytes of those after
    // it.
    std::mt19937 random(7);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::string bytes;
        while (bytes.size() < shape.bytes) {
            // From 0 up to and including longest_line, so empty lines occur too. With a limit of
            // 256, a line of 252 characters plus CR LF fills one piece of 254 exactly, and a
            // longer one spills over.
            const std::size_t length =
                shape.longest_line == 0 ? shape.bytes : random() % (shape.longest_line + 1);
            for (std::size_t i = 0; i < length && bytes.size() < shape.bytes; ++i)
                bytes += static_cast<int>(random() % 1000) < shape.zero_per_mille
                             ? '\0'
                             : static_cast<char>(random() % 2 ? 'a' + random() % 26 : 1 + random() % 255);
            if (shape.longest_line != 0) bytes += "\r\n";
        }
        // Takes only the LF, so a file ending in CR LF now ends in a lone CR.
        if (!shape.final_lf && bytes.back() == '\n') bytes.pop_back();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        // The C library is the reference. Its buffer of 255 holds 254 characters and the
        // terminator, and strlen cuts a piece at its first zero byte: "ab", zero, "cd", LF counts
        // as "ab". A piece that starts with a zero byte is empty but still counts as a piece.
        std::vector<std::string> expected;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char buffer[255];
        while (std::fgets(buffer, sizeof buffer, file)) expected.emplace_back(buffer, std::strlen(buffer));
        std::fclose(file);

        LineReader reader;
        ASSERT_TRUE(reader.open(path));
        std::vector<std::string> pieces;
        std::string piece;
        while (reader.next(piece)) pieces.push_back(piece);
        // Must stop the test on a mismatch, because the loop below indexes both lists by the
        // length of one.
        ASSERT_EQ(pieces.size(), expected.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) ASSERT_EQ(pieces[i], expected[i]) << "piece " << i;
    }
}

// Whatever is planted in place of a record, no operation writes through it,
// reads it or waits on it.
TEST(HostFiles, OnlyRegularFilesAreOpened) {
    test::ScriptedHost host;
    const std::string dir = host.system_path;
    const std::string outside = dir + "outside.txt";
    // Also shows that replace_file creates a file that is not there yet.
    ASSERT_TRUE(replace_file(outside, "keep\n"));
    ASSERT_EQ(symlink(outside.c_str(), (dir + "link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "dir").c_str(), 0755), 0);
    struct Case {
        const char* name;
        const char* why;
    };
    constexpr Case cases[] = {
        {"link", "is a symbolic link"},
        {"fifo", "is a FIFO"},
        {"dir", "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        // Reading, appending and truncating are each tried. A plain read-only open of a FIFO would
        // wait for a writer, and a truncating open through the link would empty outside.txt.
        for (int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC}) {
            std::string why;
            EXPECT_EQ(open_regular_file(path, flags, &why), -1);
            EXPECT_EQ(why, c.why);
        }
        std::string why;
        EXPECT_FALSE(append_locked(path, "line\r\n", APPEND_WAIT_MS, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_FALSE(replace_file(path, "text", &why));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(irregular_file_kind(path), c.why);
        LineReader reader;
        EXPECT_FALSE(reader.open(path));
    }
    // Checked after all cases, so it covers every attempt made through the link.
    EXPECT_EQ(host.read_system_file("outside.txt"), "keep\n");

    // The directory may itself be a link: it is the sysop's.
    ASSERT_EQ(symlink(dir.c_str(), (dir + "dirlink").c_str()), 0);
    // Only the last part of the path is held to the rule on links. The link leads back to the same
    // directory, so the new file also appears under the host's own path.
    EXPECT_TRUE(append_locked(dir + "dirlink/through.log", "x\r\n"));
    EXPECT_EQ(host.read_system_file("through.log"), "x\r\n");

    std::string why;
    // Without O_CREAT a missing file is reported with the system's error text, not as a kind of
    // file.
    EXPECT_EQ(open_regular_file(dir + "missing", O_RDONLY, &why), -1);
    EXPECT_EQ(why, std::strerror(ENOENT));
}

// An append begins a line of its own with the line end its bytes end with;
// bytes without one (the play log's creation) add nothing.
TEST(HostFiles, AnAppendBeginsALineOfItsOwn) {
    // The bytes' own ending decides what is put in front. After "old", a CR LF line adds CR LF and
    // an LF line adds LF alone; after "old" and CR, both add just the LF that completes the pair.
    struct Case {
        const char* what;
        std::string before, bytes, after;
    } cases[] = {
        {"CR LF line after a cut line", "old", "new\r\n", "old\r\nnew\r\n"},
        {"CR LF line after half a CR LF", "old\r", "new\r\n", "old\r\nnew\r\n"},
        {"CR LF line after an LF", "old\n", "new\r\n", "old\nnew\r\n"},
        {"LF line after a cut line", "old", "new\n", "old\nnew\n"},
        {"LF line after a CR", "old\r", "new\n", "old\r\nnew\n"},
        {"LF line after an LF", "old\n", "new\n", "old\nnew\n"},
        {"into an empty file", "", "new\r\n", "new\r\n"},
        {"nothing to add", "old", "", "old"},
    };
    test::ScriptedHost host;
    const std::string path = host.system_path + "a.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets the file for each case, as the appends would otherwise pile up.
        ASSERT_TRUE(replace_file(path, c.before));
        ASSERT_TRUE(append_locked(path, c.bytes));
        EXPECT_EQ(host.read_system_file("a.log"), c.after);
    }
}

// ---- Faults of the file system ------------------------------------------------------

// A full disk: no line is torn, no file left half-written, and each failure
// says why.
TEST(FileSystemFaults, AFullDiskTakesNothingHalfWay) {
    test::SmallFileSystem fs(256 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string dir = fs.path();
    // A file of one full block, and one with a few bytes left in its last.
    const std::string full_block(4096, 'x');
    // Leaves 6 bytes free in a block of 4096, while the line appended below has 27. The beginning
    // could fit and the rest not, so this is the case where a torn line would show.
    const std::string nearly(4090, 'y');
    ASSERT_TRUE(replace_file(dir + "full.log", full_block));
    ASSERT_TRUE(replace_file(dir + "nearly.log", nearly));
    ASSERT_TRUE(replace_file(dir + "USERDOES.1", ACTIVITY_PLAYS));
    // Comes after the files are made, since nothing more could be written afterwards.
    ASSERT_TRUE(fs.fill());

    const std::string no_space = std::strerror(ENOSPC);
    for (const char* name : {"empty.log", "full.log", "nearly.log"}) {
        SCOPED_TRACE(name);
        std::string before;
        // empty.log was not created above, so before stays empty. The check below accepts a file
        // of no bytes as well as no file.
        if (std::string(name) != "empty.log") before = std::string(name) == "full.log" ? full_block : nearly;
        std::string why;
        EXPECT_FALSE(append_locked(dir + name, "22/12/26 001 005 JOHN DOE\r\n", APPEND_WAIT_MS, &why));
        EXPECT_EQ(why, no_space);
        std::ifstream in(dir + name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before)
            << "the file ends where it did";
    }
    std::string why;
    EXPECT_FALSE(replace_file(dir + "USERDOES.1", ACTIVITY_VIEWS_LOG, &why));
    EXPECT_EQ(why, no_space);
    std::ifstream in(dir + "USERDOES.1", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), ACTIVITY_PLAYS);
    // A temporary file left behind would go on taking space on a disk that has none.
    EXPECT_FALSE(std::filesystem::exists(dir + ".USERDOES.1.tmp"));

    // Through the game: the host is told, the caller is not.
    test::ScriptedHost host;
    const std::string own_dir = host.system_path;
    host.system_path = dir;
    Game game(host);
    game.state.start_time_left = 60;
    // Two turns make this a game worth recording; with no turns and nothing won there would be no
    // line to lose and no report.
    append_play_log(game, 2);
    set_node_activity(host, ACTIVITY_VIEWS_LOG);
    // The pairs stand in the order of the two calls above.
    EXPECT_EQ(host.records_not_written, (std::vector<std::pair<std::string, std::string>>{
                                            {dir + "HZWSLOTS.LOG", no_space}, {dir + "USERDOES.1", no_space}}));
    EXPECT_TRUE(host.calls_starting("print:").empty());
    // The host gets its own directory back before it is destroyed.
    host.system_path = own_dir;
}

TEST(FileSystemFaults, AReadOnlyFileSystemChangesNothing) {
    test::SmallFileSystem fs(256 * 1024);
    if (!fs.mounted()) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string dir = fs.path();
    ASSERT_TRUE(replace_file(dir + "HZWSLOTS.LOG", "21/12/26 001 000 MARY\r\n"));
    ASSERT_TRUE(replace_file(dir + "USERDOES.1", ACTIVITY_PLAYS));
    // Both files have to be written before this, and their old contents are what the checks at the
    // end look for.
    ASSERT_TRUE(fs.make_read_only());

    const std::string read_only = std::strerror(EROFS);
    std::string why;
    EXPECT_FALSE(append_locked(dir + "HZWSLOTS.LOG", "22/12/26 001 005 JOHN DOE\r\n", APPEND_WAIT_MS, &why));
    EXPECT_EQ(why, read_only);
    EXPECT_FALSE(replace_file(dir + "USERDOES.1", ACTIVITY_VIEWS_LOG, &why));
    EXPECT_EQ(why, read_only);
    std::ifstream log(dir + "HZWSLOTS.LOG", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()),
              "21/12/26 001 000 MARY\r\n");
    std::ifstream activity(dir + "USERDOES.1", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(activity), std::istreambuf_iterator<char>()),
              ACTIVITY_PLAYS);
}

}  // namespace
}  // namespace zm
