// Start-up: time left, node activity, the letters Q and S, the settings file
// and the animation delay fitted to the connection speed.
#include <gtest/gtest.h>

#include <stdexcept>

#include "game/game.h"
#include "support/scripted_host.h"

namespace zm {
namespace {

using Settings = std::map<std::string, std::string>;

// Runs start_up against a scripted host and checks what it leaves behind: the game state, the
// parsed settings and the announcement file. Each test builds this fixture, sets the host's
// minutes, speed, environment or settings, and only then calls run(), since start_up reads them
// during that call. The tests share no state, because each table row gets its own host and game.
struct StartUp {
    // The default is a single word, so neither letter is given and start-up goes on to the
    // settings.
    explicit StartUp(std::vector<std::string> w = {"ZEPHYR"}) : words(std::move(w)) {}
    void run() { start_up(game, words); }
    // Must stay declared before game: members are initialised in declaration order, and game is
    // built from host.
    test::ScriptedHost host;
    Game game{host};
    std::vector<std::string> words;
};

TEST(StartUp, RecordsTimeLeftAndAnnouncesTheGame) {
    StartUp s;
    s.host.minutes = 47;
    s.host.node_number = 3;
    s.host.ini = Settings{};
    s.run();
    EXPECT_EQ(s.game.state.start_time_left, 47);
    // The file's extension is the node number, so node 3 set above gives USERDOES.3.
    EXPECT_EQ(s.host.read_system_file("USERDOES.3"), " Plays Zephyrmandolin");
    EXPECT_TRUE(s.host.calls_starting("print").empty()) << "start-up shows nothing";
}

// The letters are looked for in the second and third elements of words; the first never counts. An
// empty second element does not stop the search, so {"Z", "", "Q"} still hides the top score. Q
// and S are independent and may come in either order.
TEST(StartUp, LettersQAndSInEitherWordAndCase) {
    struct Case {
        std::vector<std::string> words;
        bool show_topscore;
        bool show_log_only;
    } cases[] = {
        {{"Z"}, true, false},
        {{"Z", "Q"}, false, false},
        {{"Z", "quiet"}, false, false},
        {{"Z", "x", "Q"}, false, false},
        {{"Z", "s"}, true, true},
        {{"Z", "x", "Show"}, true, true},
        {{"Z", "S", "q"}, false, true},
        {{"Z", "x", "y", "S"}, true, false},  // a third word is never read
        {{"Z", "", "Q"}, false, false},
        {{"Z", "xQ"}, true, false},           // only the first letter counts
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        StartUp s(cases[i].words);
        s.host.ini = Settings{{"MAXTURN", "5"}};
        s.run();
        EXPECT_EQ(s.game.state.show_topscore, cases[i].show_topscore);
        EXPECT_EQ(s.game.state.show_log_only, cases[i].show_log_only);
    }
}

// With S the fields keep their initial zeros rather than the defaults 1, 30 and 50, which are
// applied only when settings are read. The announcement is still written.
TEST(StartUp, LetterSReturnsBeforeTheSettingsAreRead) {
    StartUp s({"Z", "S"});
    // Values other than zero, so that reading them by mistake would show in the checks below.
    s.host.ini = Settings{{"CREDITS", "5"}, {"MAXTURN", "9"}};
    s.run();
    EXPECT_TRUE(s.host.ini_paths.empty());
    EXPECT_EQ(s.game.settings.credits, 0);
    EXPECT_EQ(s.game.settings.maxturn, 0);
    EXPECT_EQ(s.game.settings.maxwins, 0);
    EXPECT_EQ(s.game.settings.animspd, 0);
    EXPECT_EQ(s.host.read_system_file("USERDOES.1"), " Plays Zephyrmandolin");
}

TEST(StartUp, SettingsDefaultsAndParsing) {
    struct Case {
        Settings ini;
        GameSettings expected;  // animspd before the speed fitting (baud 9600)
    } cases[] = {
        // No settings at all: no turns, the other three default.
        {{}, {1, 0, 30, 50}},
        {{{"CREDITS", "3"}, {"MAXTURN", "20"}, {"MAXWINS", "45"}, {"ANIMSPD", "80"}}, {3, 20, 45, 80}},
        // 0 and texts without digits take the defaults.
        {{{"CREDITS", "0"}, {"MAXWINS", "abc"}, {"ANIMSPD", "x"}}, {1, 0, 30, 50}},
        // A stake or cap below 1 is a configuration error: the default again.
        {{{"CREDITS", "-2"}, {"MAXWINS", "-5"}}, {1, 0, 30, 50}},
        // MAXTURN stands as parsed, below 1 included; a negative delay stands.
        {{{"MAXTURN", "-3"}, {"ANIMSPD", "-9"}}, {1, -3, 30, -9}},
        {{{"MAXTURN", " 7x"}}, {1, 7, 30, 50}},
        // A value text holds three characters: 999 is the most there is.
        {{{"MAXTURN", "9999"}}, {1, 999, 30, 50}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        StartUp s;
        // At 9600 baud the animation delay is left unscaled, so the expected column can hold the
        // parsed value itself.
        s.host.baud_rate = 9600;
        s.host.ini = cases[i].ini;
        s.run();
        EXPECT_EQ(s.game.settings.credits, cases[i].expected.credits);
        EXPECT_EQ(s.game.settings.maxturn, cases[i].expected.maxturn);
        EXPECT_EQ(s.game.settings.maxwins, cases[i].expected.maxwins);
        EXPECT_EQ(s.game.settings.animspd, cases[i].expected.animspd);
    }
}

// The delay is scaled by speed: times 4 at baud 0, a quarter below 9600, unchanged from 9600 to
// 14400, and doubled above that. The quarter is cut to a whole number, so 50 gives 12 and 3 gives
// 0. A negative delay scales too (-9 becomes -36), and baud -1 counts as slow, not as 0. The rows
// at 9599, 9600, 14400 and 14401 pin the borders.
TEST(StartUp, AnimationDelayFittedToTheSpeed) {
    struct Case {
        std::int32_t baud;
        const char* animspd;
        std::int16_t expected;
    } cases[] = {
        {0, "50", 200},     {2400, "50", 12},    {9599, "50", 12},  {9600, "50", 50},
        {14400, "50", 50},  {14401, "50", 100},  {115200, "", 100}, {2400, "3", 0},
        {0, "-9", -36},     {-1, "50", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        StartUp s;
        s.host.baud_rate = c.baud;
        // An empty text takes the default 50 before the scaling, which is why the 115200 row
        // expects 100.
        s.host.ini = Settings{{"ANIMSPD", c.animspd}};
        s.run();
        EXPECT_EQ(s.game.settings.animspd, c.expected);
    }
}

TEST(StartUp, SettingsPathFromHzwOrSystemPath) {
    {
        StartUp s;
        s.host.ini = Settings{};
        s.run();
        // Four settings give four lookups. This must be an ASSERT, because the next line indexes
        // the list and would read past its end if it were empty.
        ASSERT_EQ(s.host.ini_paths.size(), 4u);
        EXPECT_EQ(s.host.ini_paths[0], s.host.system_path + "HZWSLOTS.INI");
    }
    {
        StartUp s;
        s.host.ini = Settings{};
        s.host.environment["HZW"] = "/etc/slots";
        s.run();
        ASSERT_EQ(s.host.ini_paths.size(), 4u);
        // The directory in HZW has no trailing slash, so start-up has to add one; system_path
        // above is joined to the file name directly.
        for (const auto& p : s.host.ini_paths) EXPECT_EQ(p, "/etc/slots/HZWSLOTS.INI");
    }
    {
        StartUp s;
        s.host.ini = Settings{};
        s.host.environment["HZW"] = "";  // names no directory: as if unset
        s.run();
        ASSERT_EQ(s.host.ini_paths.size(), 4u);
        EXPECT_EQ(s.host.ini_paths[0], s.host.system_path + "HZWSLOTS.INI");
    }
}

// Returns a reference into SETTING_KEYS, so the notes are tested with the same entries the game
// defines.
const SettingKey& setting_key(std::string_view name) {
    for (const SettingKey& key : SETTING_KEYS)
        if (key.name == name) return key;
    // An unknown name throws, so a misspelt key in a table fails the test instead of checking some
    // other setting.
    throw std::invalid_argument(std::string(name));
}

// The note for each value says what start-up really makes of it: the value
// read the way start-up reads it must be the one the note names.
TEST(StartUp, SettingNotesSayWhatTheGameTakes) {
    struct Case {
        const char* key;
        const char* text;  // the whole value as the file gives it
        const char* note;  // empty: taken as written
    } cases[] = {
        {"MAXTURN", "50", ""},
        {"MAXTURN", "+7", ""},
        {"MAXTURN", "999", ""},
        {"CREDITS", "1", ""},
        {"ANIMSPD", "1", ""},
        {"MAXTURN", "abc", "is not a whole number; nobody can play"},
        {"MAXTURN", "0x10", "is not a whole number; nobody can play"},
        {"MAXTURN", "12abc", "is not a whole number; the game takes 12"},
        {"MAXTURN", "", "has no value; nobody can play"},
        {"MAXTURN", "0", "is below 1; nobody can play"},
        {"MAXTURN", "-5", "is below 1; nobody can play"},
        {"MAXTURN", "1000", "has more than three characters; the game takes 100"},
        {"MAXTURN", "-100", "has more than three characters; nobody can play"},
        {"MAXWINS", "5000", "has more than three characters; the game takes 500"},
        {"MAXWINS", "0", "is below 1; the game takes 30"},
        {"MAXWINS", "0x10", "is not a whole number; the game takes 30"},
        {"CREDITS", "-2", "is below 1; the game takes 1"},
        {"CREDITS", "", "has no value; the game takes 1"},
        {"CREDITS", "2.5", "is not a whole number; the game takes 2"},
        {"ANIMSPD", "0", "is below 1; the game takes 50"},
        {"ANIMSPD", "-9", "is below 1; the reels do not pause"},
        {"ANIMSPD", "1234", "has more than three characters; the game takes 123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        const SettingKey& key = setting_key(c.key);
        // First the wording alone; the rest of the loop checks that wording against a real
        // start-up.
        EXPECT_EQ(setting_note(key, c.text), c.note);

        StartUp s;
        // Without this speed ANIMSPD would be scaled, and taken could not equal setting_value
        // below.
        s.host.baud_rate = 9600;
        s.host.ini = Settings{{c.key, c.text}};
        s.run();
        // key.field is a pointer to member, so the same line reads whichever setting the row
        // names.
        const std::int16_t taken = s.game.settings.*key.field;
        EXPECT_EQ(taken, setting_value(key, c.text));
        const std::string note = c.note;
        // For example, MAXTURN "-100" is cut to "-10", which is below 1 and so allows no turns.
        if (note.ends_with("nobody can play")) {
            EXPECT_LT(taken, 1);
        }
        // Notes without this phrase, such as an empty one or "the reels do not pause", are covered
        // only by the two equality checks above.
        if (auto at = note.find("the game takes "); at != std::string::npos) {
            // 15 is the length of "the game takes ", so what remains is the number: "1000" is cut
            // to "100", and the note must end in 100.
            EXPECT_EQ(std::to_string(taken), note.substr(at + 15));
        }
    }
}

// The other three settings have usable defaults, while a missing MAXTURN leaves 0 turns.
TEST(StartUp, OnlyAMissingMaxturnIsWorthANote) {
    EXPECT_EQ(missing_setting_note(setting_key("MAXTURN")), "no MAXTURN; nobody can play");
    for (const char* name : {"CREDITS", "MAXWINS", "ANIMSPD"}) EXPECT_EQ(missing_setting_note(setting_key(name)), "") << name;
}

TEST(StartUp, ReadsARealSettingsFile) {
    StartUp s;
    s.host.baud_rate = 9600;
    // Goes through the file's text instead of a ready-made map: a comment line, CRLF line ends, a
    // lower-case key and blanks around the equals sign. ANIMSPD is left out and MAXWINS is 0, so
    // both must come out as their defaults.
    s.host.write_settings_file("; Zephyrmandolin\r\nCREDITS=2\r\nmaxturn = 15\r\nMAXWINS=0\r\n");
    s.run();
    EXPECT_EQ(s.game.settings.credits, 2);
    EXPECT_EQ(s.game.settings.maxturn, 15);
    EXPECT_EQ(s.game.settings.maxwins, 30);
    EXPECT_EQ(s.game.settings.animspd, 50);
}

}  // namespace
}  // namespace zm
