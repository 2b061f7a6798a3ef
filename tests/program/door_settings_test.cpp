// The real executable and its settings: where it reads and writes them,
// what the sysop reads in SYSTEM.LOG about them, and what the environment
// says of the terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/door_process.h"

namespace zm::test {
namespace {

// Variables set (or unset, for nullopt) for the doors a test starts, and
// put back as they were afterwards.
class Environment {
public:
    // The old value is copied into a string before set() runs, because the pointer from getenv may
    // not survive a change to the environment. Map keys are unique, so what is saved is the value
    // from before this object and not one it set itself.
    explicit Environment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
            set(name, value);
        }
    }
    // Doors inherit the environment when they start, so the object has to be alive at that moment;
    // the tests declare it ahead of the door.
    ~Environment() {
        for (const auto& [name, value] : saved_) set(name, value);
    }
    // A copy would put the old values back a second time, perhaps over a later change.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        // The final 1 lets setenv replace an existing value; with 0 a variable already set would
        // silently keep its old one.
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // nullopt records that the variable was not set, so the destructor unsets it instead of
    // leaving it empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

// No --charset is passed, which leaves the choice to the locale variables that
// UnicodeWhereTheLocaleNameSaysUtf8 varies. No --node either; the log lines expected below read
// "node 1".
std::vector<std::string> local_args(const std::string& system_dir) {
    return {"--system-dir", system_dir, "--user", "Sysop", "--idle-timeout", "30"};
}

// Counts overlapping matches too, since the search resumes one character after each hit: "aa" is
// found twice in "aaa". The tests compare with an exact number so that a note logged twice fails
// as well as a missing one.
std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The two games share one system directory and their order matters: the first leaves the starter
// settings file there, and the second plays from it.
TEST(DoorSettings, HzwNamesADirectoryTheDoorOnlyReads) {
    TempDir dir;
    const std::string records = dir.path() + "records/";
    const std::string sysop = dir.path() + "sysop";
    std::filesystem::create_directory(sysop);

    {
        // Nothing where HZW points: nobody can play, and the log says where the door looked.
        Environment env({{"HZW", sysop}, {"LC_ALL", "C.UTF-8"}});
        DoorProcess door(local_args(records));
        ASSERT_TRUE(door.started());
        EXPECT_TRUE(door.wait_for("you reached your maximum turns for today")) << door.picture();
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(sysop)) << "nothing is written where HZW points";
    // The leading newline makes the match a setting at the start of a line, not the word inside
    // other text.
    EXPECT_NE(dir.read("records/HZWSLOTS.INI").find("\nMAXTURN = "), std::string::npos)
        << "the starter file goes into the system directory";
    std::string log = dir.read("records/SYSTEM.LOG");
    EXPECT_EQ(count(log, "  Door : cannot read the settings file " + sysop +
                             "/HZWSLOTS.INI (No such file or directory): MAXTURN is 0, nobody can play\n"),
              1u)
        << log;

    {
        // An empty HZW names no directory: the system directory's file serves.
        Environment env({{"HZW", ""}, {"LC_ALL", "C.UTF-8"}});
        DoorProcess door(local_args(records));
        ASSERT_TRUE(door.started());
        EXPECT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0);
    }
    // The log is read again because the earlier string holds only the first game's text. It covers
    // both games, so a count still at one means the second added no settings note.
    log = dir.read("records/SYSTEM.LOG");
    EXPECT_EQ(count(log, "HZWSLOTS.INI"), 1u) << "only the first game had a settings note:\n" << log;
}

TEST(DoorSettings, AMistakeIsNamedAndASectionHeaderChangesNothing) {
    TempDir dir;
    dir.write("HZWSLOTS.INI", "[Slots]\nCREDITS = 1\nMAXTURN = 50\nMAXWINS = 5000\nANIMSPD = 1\n");
    dir.write("HZWSLOTS.LOG", "");
    // A HZW set where the tests run would send the door to another settings file.
    Environment env({{"HZW", std::nullopt}});
    DoorProcess door(local_args(dir.path()));
    ASSERT_TRUE(door.started());
    EXPECT_TRUE(door.wait_until(game_screen_drawn)) << "the game screen, not the end of the day:\n" << door.picture();
    door.close_input();
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string log = dir.read("SYSTEM.LOG");
    EXPECT_EQ(count(log, "  Door : HZWSLOTS.INI "), 1u) << log;
    EXPECT_EQ(count(log, " node 1  Door : HZWSLOTS.INI line 4: MAXWINS = 5000 has more than three characters; "
                         "the game takes 500\n"),
              1u)
        << log;
}

// A NUL in a line once swallowed the next one: MAXWINS was lost and every
// later line numbered one too low. The start and --check name the line,
// and the lines after it keep their numbers.
TEST(DoorSettings, ANulInALineIsNamedAndTheNextLinesKeepTheirNumbers) {
    TempDir dir;
    // The length is given because a plain literal would end at the NUL. The five lines take 17,
    // 12, 10, 12 and 12 bytes, 63 together; a change to the text needs a new count.
    dir.write("HZWSLOTS.INI", std::string("MAXTURN = 5\0junk\nMAXWINS = 7\nFROBS = 1\nCREDITS = 1\nANIMSPD = 1\n", 63));
    dir.write("HZWSLOTS.LOG", "");
    Environment env({{"HZW", std::nullopt}});
    DoorProcess door(local_args(dir.path()));
    ASSERT_TRUE(door.started());
    ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
    EXPECT_EQ(door.screen().now().number(16, 4, 3), 5) << "turns left today";
    door.close_input();
    EXPECT_EQ(door.wait_exit(), 0);
    const std::string log = dir.read("SYSTEM.LOG");
    EXPECT_EQ(count(log, "  Door : HZWSLOTS.INI "), 2u) << log;
    // The NUL is shown as a question mark. "MAXTURN = 5" fills columns 1 to 11, so it stands in
    // column 12, and the digits before it still count.
    EXPECT_EQ(count(log, " node 1  Door : HZWSLOTS.INI line 1: MAXTURN = 5?junk holds a control byte (0x00, column "
                         "12) and is not a whole number; the game takes 5\n"),
              1u)
        << log;
    EXPECT_EQ(count(log, " node 1  Door : HZWSLOTS.INI line 3: FROBS = 1 is no setting of the game; ignored\n"), 1u)
        << log;

    std::vector<std::string> check_args = local_args(dir.path());
    check_args.insert(check_args.begin(), "--check");
    DoorProcess check(check_args);
    ASSERT_TRUE(check.started());
    // With --check the program ends by itself, so no input is closed first.
    EXPECT_EQ(check.wait_exit(), 0) << check.output();
    for (const char* shown : {"\n  line 1: MAXTURN = 5?junk\n", "\n  line 2: MAXWINS = 7\n", "\n  line 3: FROBS = 1\n",
                              "\n    FROBS = 1 is no setting of the game; ignored\n"})
        EXPECT_EQ(count(check.output(), shown), 1u) << shown << " in:\n" << check.output();
}

// The variables are weighed in the order LC_ALL, LC_CTYPE, LANG: POSIX in LC_CTYPE beats a UTF-8
// name in LANG. Upper or lower case and the hyphen in "UTF-8" make no difference.
TEST(DoorSettings, UnicodeWhereTheLocaleNameSaysUtf8) {
    struct Case {
        std::optional<std::string> lc_all, lc_ctype, lang;
        bool utf8;
    } cases[] = {
        // Locales no machine has installed: only the name tells.
        {std::nullopt, std::nullopt, "xx_YY.UTF-8", true},
        {std::nullopt, std::nullopt, "xx_YY.utf8", true},
        {"", "zz_ZZ.utf-8", "C", true},
        // The first one set decides.
        {"C", std::nullopt, "xx_YY.UTF-8", false},
        {std::nullopt, "POSIX", "xx_YY.UTF-8", false},
        {std::nullopt, std::nullopt, "xx_YY.ISO-8859-1", false},
    };
    TempDir dir;
    prepare_system_dir(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang.value_or("-"));
        // Each case sets or unsets all three locale variables, so nothing from the surrounding
        // environment decides the result.
        Environment env({{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}, {"HZW", std::nullopt}});
        DoorProcess door(local_args(dir.path()));
        ASSERT_TRUE(door.started());
        EXPECT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0);
        // The frame shows whole only on a terminal that reads the bytes as they were sent.
        for (const Charset read_as : {Charset::Utf8, Charset::Cp437}) {
            // The same bytes are replayed on a fresh screen for each character set.
            CallerScreen screen(80, 25, read_as);
            screen.feed(door.output());
            // The frame must appear under the right reading and be absent under the other. For a
            // UTF-8 case that is true, then false; for a "C" case false, then true.
            EXPECT_EQ(screen.find([](const ScreenMoment& m) { return m.row(1).starts_with("╔══"); }).has_value(),
                      c.utf8 == (read_as == Charset::Utf8))
                << (read_as == Charset::Utf8 ? "read as UTF-8" : "read as code page 437");
        }
    }
}

TEST(DoorSettings, DashHIsHelp) {
    DoorProcess help({"--help"});
    DoorProcess h({"-h"});
    ASSERT_TRUE(help.started() && h.started());
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_EQ(h.wait_exit(), 0);
    EXPECT_TRUE(h.output().starts_with("Usage: zephyrmandolin")) << h.picture();
    // Comparing the whole text keeps the two spellings from drifting apart.
    EXPECT_EQ(h.output(), help.output());
}

TEST(DoorSettings, HelpFitsSeventyNineColumns) {
    DoorProcess help({"--help"});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.wait_exit(), 0);
    std::size_t lines = 0;
    // Here end - at is a line's length in bytes without its newline: a line starting at 100 with
    // its newline at 179 has 79 and just passes.
    for (std::size_t at = 0, end; (end = help.output().find('\n', at)) != std::string::npos; at = end + 1, ++lines)
        EXPECT_LE(end - at, 79u) << help.output().substr(at, end - at);
    // Without this, empty output would pass, as the loop would have nothing to measure.
    EXPECT_GT(lines, 20u);
}

}  // namespace
}  // namespace zm::test
