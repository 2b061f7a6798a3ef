// The settings-file reader.
#include <gtest/gtest.h>

#include <fstream>

#include "door/ini_file.h"
#include "tests/support/scripted_host.h"

namespace zm {
namespace {

// Checks the two ways of reading a settings file: by key, through read_ini_file_value, and line by
// line, through read_ini_file_lines. Tests that need a file write it into the scripted host's
// system directory and pass the returned path to the reader; the others name a file that was never
// made.
class IniFile : public ::testing::Test {
protected:
    // Binary mode keeps each \r\n and bare \n as given. The temporary stream closes at the end of
    // its statement, so the content is on disk before the path is returned.
    std::string write(const std::string& content) {
        std::ofstream(host.system_path + "HZWSLOTS.INI", std::ios::binary) << content;
        return host.system_path + "HZWSLOTS.INI";
    }
    test::ScriptedHost host;
};

TEST_F(IniFile, ReadsKeysOutsideSectionsWithCommentsCaseAndSpaces) {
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
        {"SECTIONED", ""},   // keys inside a section are not the game's
        {"MISSING", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(read_ini_file_value(path, c.key, 4), c.value);
    }
}

TEST_F(IniFile, MissingFileGivesEmptyText) {
    // The same empty text as for a missing key, whereas read_ini_file_lines gives a result that
    // tests false.
    EXPECT_EQ(read_ini_file_value(host.system_path + "nothing.ini", "CREDITS", 4), "");
}

}  // namespace
}  // namespace zm
