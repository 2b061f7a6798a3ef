// The settings-file reader.
#include <gtest/gtest.h>

#include <fstream>

#include "play/ini_file.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

class IniFile : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        std::ofstream(host.system_path + "HZWSLOTS.INI", std::ios::binary) << content;
        return host.system_path + "HZWSLOTS.INI";
    }
    test::ScriptedHost host;
};

TEST_F(IniFile, ReadsKeysUnderAnySectionWithCommentsCaseAndSpaces) {
    std::string path = write(
        "; settings\n"
        "# also a comment\n"
        "credits = 2\r\n"
        "MaxTurn=25\n"
        "MAXWINS   =   45   \n"
        "\n"
        "   ANIMSPD=12345\n"  // indented: still a key of its own
        "\tMAXTURN=7\n"       // a key given twice: the first counts
        "[other]\n"
        "SECTIONED=1\n");
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {
        {"CREDITS", "2"}, {"MAXTURN", "25"}, {"MAXWINS", "45"},
        {"ANIMSPD", "123"},  // cut to three characters
        {"SECTIONED", "1"},  // a section header changes nothing
        {"MISSING", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read_ini_file_value(path, c.key, 4), c.value);
    }
}

TEST_F(IniFile, LinesKeepTheirNumbersAndTheLinesThatAreNoEntries) {
    std::string path = write(
        "\xEF\xBB\xBF; settings\r\n"         // 1: a comment after a byte-order mark
        "[Slots]\r\n"                        // 2
        "  MAXTURN = 50 ; fifty\r\n"         // 3
        "\r\n"                               // 4
        "MAXTURN 40\n"                        // 5: no '='
        "CREDITS =\n"                         // 6
        "; " + std::string(300, 'x') + "= 9\n"  // 7: longer than the reader's buffer
        "= 3\n"                               // 8: no key
        "MAXWINS:45");                        // 9: no line end
    auto lines = read_ini_file_lines(path);
    ASSERT_TRUE(lines);
    struct Expected {
        int number;
        const char* key;
        const char* value;
        const char* text;
    } expected[] = {
        {3, "MAXTURN", "50", "MAXTURN = 50 ; fifty"},
        {5, "", "", "MAXTURN 40"},
        {6, "CREDITS", "", "CREDITS ="},
        {8, "", "", "= 3"},
        {9, "MAXWINS", "45", "MAXWINS:45"},
    };
    ASSERT_EQ(lines->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*lines)[i].number, expected[i].number);
        EXPECT_EQ((*lines)[i].key, expected[i].key);
        EXPECT_EQ((*lines)[i].value, expected[i].value);
        EXPECT_EQ((*lines)[i].text, expected[i].text);
    }
    EXPECT_FALSE(read_ini_file_lines(host.system_path + "nothing.ini"));
}

// The reader splits the file's bytes itself: a NUL ends no line, so the
// lines after it keep their numbers and values.
TEST_F(IniFile, AControlByteIsMarkedAndEndsNoLine) {
    std::string path = write(std::string("MAXTURN = 5\0junk\r\n"  // 1
                                         "MAXWINS = 7\n"          // 2
                                         "# \x1b[2J\n"             // 3: a comment, kept for its byte
                                         "\n"                     // 4
                                         "CREDITS\t= 2\r\n"        // 5: tab and CR LF are no control bytes
                                         "ANIMSPD = 4\r\x1a",       // 6: no line end, a DOS end of file
                                         64));
    auto lines = read_ini_file_lines(path);
    ASSERT_TRUE(lines);
    struct Expected {
        int number;
        const char* key;
        std::string value;
        int control_byte, control_column;
        bool comment;
    } expected[] = {
        {1, "MAXTURN", "5\x7fjunk", 0x00, 12, false},
        {2, "MAXWINS", "7", -1, 0, false},
        {3, "", "", 0x1B, 3, true},
        {5, "CREDITS", "2", -1, 0, false},
        {6, "ANIMSPD", "4", -1, 0, false},
    };
    ASSERT_EQ(lines->size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const IniLine& line = (*lines)[i];
        EXPECT_EQ(line.number, expected[i].number);
        EXPECT_EQ(line.key, expected[i].key);
        EXPECT_EQ(line.value, expected[i].value);
        EXPECT_EQ(line.control_byte, expected[i].control_byte);
        EXPECT_EQ(line.control_column, expected[i].control_column);
        EXPECT_EQ(line.comment, expected[i].comment);
    }
    EXPECT_EQ((*lines)[0].text, std::string("MAXTURN = 5\0junk", 16)) << "the text keeps the byte";
}

TEST_F(IniFile, MissingFileGivesEmptyText) {
    EXPECT_EQ(read_ini_file_value(host.system_path + "nothing.ini", "CREDITS", 4), "");
}

}  // namespace
}  // namespace zm
