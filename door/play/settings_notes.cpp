/*
 * Turns the parsed lines of a settings file into notes for the sysop, in file order, followed by
 * notes on settings the file lacks. Each line goes through a chain of cases: comment, no key,
 * unknown key, repeated key, and last the value itself. first_line links the two passes: the line
 * loop records where each setting first stands, and the closing loop reads the zeros left over.
 */
#include "play/settings_notes.h"

#include <strings.h>

#include <algorithm>
#include <array>

#include "game/game.h"

namespace zm {

std::vector<std::string> settings_notes(const std::string& file, const std::vector<IniLine>& lines) {
    // The sysop reads the notes in a terminal: what the file says goes into
    // them without its control bytes.
    auto shown = [](std::string_view text) { return shown_outside_text(text, false); };
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    const std::string name = shown(file.substr(file.rfind('/') + 1));
    std::vector<std::string> notes;
    std::array<int, SETTING_KEYS.size()> first_line{};  // 0: not in the file
    for (const IniLine& line : lines) {
        const std::string where = name + " line " + std::to_string(line.number) + ": ";
        // A control byte is named with the whole line, wherever it stands
        // in it, and then what the game makes of the line.
        const std::string control =
            line.control_byte < 0 ? std::string()
                                  : shown(line.text) + format_text(" holds a control byte (0x%02X, column %d)",
                                                                   line.control_byte, line.control_column);
        // When control is set it already quotes the whole line, so written is left out rather than
        // shown twice.
        auto note = [&](const std::string& written, const std::string& what) {
            notes.push_back(where + (control.empty() ? written + " " : control + " and ") + what);
        };
        if (line.comment) {
            notes.push_back(where + control + "; ignored");
            continue;
        }
        if (line.key.empty()) {
            const bool header = line.text.starts_with('[');
            note(shown(line.text),
                 header ? "is a section header without its closing ]; ignored" : "is no KEY = value line; ignored");
            continue;
        }
        const std::string written = shown(line.value.empty() ? line.key : line.key + " = " + line.value);
        // Sizes are compared first because strncasecmp stops at the name's length: a longer key
        // that merely begins with the name would match.
        const auto key = std::find_if(SETTING_KEYS.begin(), SETTING_KEYS.end(), [&](const SettingKey& k) {
            return k.name.size() == line.key.size() && strncasecmp(k.name.data(), line.key.c_str(), k.name.size()) == 0;
        });
        if (key == SETTING_KEYS.end()) {
            note(written, "is no setting of the game; ignored");
            continue;
        }
        // The position in SETTING_KEYS is the index into first_line, so the end iterator must be
        // ruled out before this.
        int& first = first_line[static_cast<std::size_t>(key - SETTING_KEYS.begin())];
        if (first != 0) {
            note(written, "repeats line " + std::to_string(first) + "; line " + std::to_string(first) + " counts");
            continue;
        }
        first = line.number;
        if (std::string what = setting_note(*key, line.value); !what.empty()) note(written, what);
        else if (!control.empty()) notes.push_back(where + control + "; the game takes " + written);
    }
    for (std::size_t i = 0; i < SETTING_KEYS.size(); ++i)
        if (std::string note = missing_setting_note(SETTING_KEYS[i]); first_line[i] == 0 && !note.empty())
            notes.push_back(name + ": " + note);
    return notes;
}

}  // namespace zm
