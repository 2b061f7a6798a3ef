// The settings-file reader over arbitrary file bytes, alone and through the
// game's start-up, which must always end with settings it can play with.
#include <string>

#include "fuzz_support.h"

#include "game/game.h"
#include "play/ini_file.h"

// The input becomes the settings file once and is then only read: by single lookups, line by line,
// and last by the game's start-up through a host given the same directory.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zm;
    using namespace zm::fuzz;
    const std::string& dir = scratch_dir();
    const std::string path = dir + "HZWSLOTS.INI";
    write_file(path, data, size);

    struct Lookup {
        const char* key;
        std::size_t size;
    };
    // The sizes cover the edges: 4 leaves room for three characters, while 1 and 0 leave room for
    // none. One key ends in a blank.
    static constexpr Lookup lookups[] = {{"CREDITS", 4}, {"maxturn", 255}, {"MaxWins", 1},
                                         {"ANIMSPD", 0},  {"", 4},          {"CREDITS ", 4}};
    for (const Lookup& lookup : lookups) {
        const std::string value = read_ini_file_value(path, lookup.key, lookup.size);
        // The size counts one place beyond the longest value, as a C buffer would. Zero is handled
        // apart because 0 - 1 would wrap to the largest size_t and let any length pass.
        FUZZ_CHECK(value.size() <= (lookup.size == 0 ? 0 : lookup.size - 1), "value longer than asked for");
        FUZZ_CHECK(value.find('\n') == std::string::npos, "a value across lines");
        FUZZ_CHECK(value.find('\0') == std::string::npos, "a zero byte in a value");
    }

    // Each line once, in order; a note for every value the game does not
    // take as written.
    if (const auto lines = read_ini_file_lines(path)) {
        int previous = 0;
        for (const IniLine& line : *lines) {
            // Starting from 0 makes the first number at least 1. Gaps are allowed, repeats are
            // not.
            FUZZ_CHECK(line.number > previous, "lines out of order");
            previous = line.number;
            FUZZ_CHECK(line.text.find('\n') == std::string::npos, "a line across lines");
            // Tries the line's value against every setting, whichever key the line itself names,
            // so each setting's limits meet more values.
            for (const SettingKey& key : SETTING_KEYS) {
                if (!setting_note(key, line.value).empty()) continue;
                // Comparing decimal text keeps an implicit integer conversion from making two
                // different values look equal.
                FUZZ_CHECK(std::to_string(setting_value(key, line.value)) ==
                               std::to_string(parse_decimal(line.value)),
                           "a value without a note that the game does not take as written");
            }
        }
    }

    FuzzHost host(dir);
    Game game(host);
    const std::string words[] = {"ZEPHYRMANDOLIN"};
    start_up(game, words);
    // These lower bounds must hold whatever the file says, even when it is empty or gives zero or
    // a negative number.
    FUZZ_CHECK(game.settings.credits >= 1, "a stake below 1");
    FUZZ_CHECK(game.settings.maxwins >= 1, "a winnings cap below 1");
    return 0;
}
