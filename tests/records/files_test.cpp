// The game's own files: the node activity file and the file operations under
// the play log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "records/files.h"
#include "records/node_activity.h"
#include "tests/support/scripted_host.h"

namespace zm {
namespace {

TEST(NodeActivity, WritesExactBytesReplacesAndRemoves) {
    test::ScriptedHost host;
    host.node_number = 12;
    EXPECT_EQ(node_activity_path(host), host.system_path + "USERDOES.12");

    set_node_activity(host, ACTIVITY_PLAYS);
    EXPECT_EQ(host.read_system_file("USERDOES.12"), " Plays Zephyrmandolin");
    EXPECT_EQ(host.read_system_file("USERDOES.12").size(), 21u);

    // A shorter text leaves nothing of the longer one.
    set_node_activity(host, ACTIVITY_WON);
    EXPECT_EQ(host.read_system_file("USERDOES.12"), " Won Zephyrmandolin");

    set_node_activity(host, "");
    EXPECT_FALSE(host.system_file_exists("USERDOES.12"));
    set_node_activity(host, "");  // nothing there: no error
    EXPECT_FALSE(host.system_file_exists("USERDOES.12"));
}

TEST(NodeActivity, FailureIsSilent) {
    test::ScriptedHost host;
    host.system_path += "no-such-dir/";
    set_node_activity(host, ACTIVITY_PLAYS);  // must neither throw nor crash
    EXPECT_TRUE(host.calls.empty());
}

TEST(HostFiles, AppendLockedCreatesWith0644AndNeverTruncates) {
    test::ScriptedHost host;
    std::string path = host.system_path + "x.log";
    mode_t saved = umask(0);
    bool first = append_locked(path, "one\r\n");
    umask(saved);
    ASSERT_TRUE(first);
    ASSERT_TRUE(append_locked(path, "two\r\n"));
    EXPECT_EQ(host.read_system_file("x.log"), "one\r\ntwo\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(HostFiles, LineReaderDeliversLongLinesInPiecesOf254) {
    test::ScriptedHost host;
    std::string long_line(600, 'x');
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
    std::mt19937 random(7);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::string bytes;
        while (bytes.size() < shape.bytes) {
            const std::size_t length =
                shape.longest_line == 0 ? shape.bytes : random() % (shape.longest_line + 1);
            for (std::size_t i = 0; i < length && bytes.size() < shape.bytes; ++i)
                bytes += static_cast<int>(random() % 1000) < shape.zero_per_mille
                             ? '\0'
                             : static_cast<char>(random() % 2 ? 'a' + random() % 26 : 1 + random() % 255);
            if (shape.longest_line != 0) bytes += "\r\n";
        }
        if (!shape.final_lf && bytes.back() == '\n') bytes.pop_back();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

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
        for (int flags : {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC}) {
            std::string why;
            EXPECT_EQ(open_regular_file(path, flags, &why), -1);
            EXPECT_EQ(why, c.why);
        }
        EXPECT_FALSE(append_locked(path, "line\r\n"));
        EXPECT_FALSE(replace_file(path, "text"));
        LineReader reader;
        EXPECT_FALSE(reader.open(path));
    }
    EXPECT_EQ(host.read_system_file("outside.txt"), "keep\n");

    // The directory may itself be a link: it is the sysop's.
    ASSERT_EQ(symlink(dir.c_str(), (dir + "dirlink").c_str()), 0);
    EXPECT_TRUE(append_locked(dir + "dirlink/through.log", "x\r\n"));
    EXPECT_EQ(host.read_system_file("through.log"), "x\r\n");

    std::string why;
    EXPECT_EQ(open_regular_file(dir + "missing", O_RDONLY, &why), -1);
    EXPECT_EQ(why, std::strerror(ENOENT));
}

}  // namespace
}  // namespace zm
