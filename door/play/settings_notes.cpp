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
    const std::string name = shown(file.substr(file.rfind('/') + 1));
    std::vector<std::string> notes;
    std::array<int, SETTING_KEYS.size()> first_line{};  // 0: not in the file
    for (const IniLine& line : lines) {
        const std::string where = name + " line " + std::to_string(line.number) + ": ";
        if (line.key.empty()) {
            const bool header = line.text.starts_with('[');
            notes.push_back(where + shown(line.text) +
                            (header ? " is a section header without its closing ]; ignored"
                                    : " is no KEY = value line; ignored"));
            continue;
        }
        const std::string written = shown(line.value.empty() ? line.key : line.key + " = " + line.value);
        const auto key = std::find_if(SETTING_KEYS.begin(), SETTING_KEYS.end(), [&](const SettingKey& k) {
            return k.name.size() == line.key.size() && strncasecmp(k.name.data(), line.key.c_str(), k.name.size()) == 0;
        });
        if (key == SETTING_KEYS.end()) {
            notes.push_back(where + written + " is no setting of the game; ignored");
            continue;
        }
        int& first = first_line[static_cast<std::size_t>(key - SETTING_KEYS.begin())];
        if (first != 0) {
            notes.push_back(where + written + " repeats line " + std::to_string(first) + "; line " +
                            std::to_string(first) + " counts");
            continue;
        }
        first = line.number;
        if (std::string note = setting_note(*key, line.value); !note.empty()) notes.push_back(where + written + " " + note);
    }
    for (std::size_t i = 0; i < SETTING_KEYS.size(); ++i)
        if (std::string note = missing_setting_note(SETTING_KEYS[i]); first_line[i] == 0 && !note.empty())
            notes.push_back(name + ": " + note);
    return notes;
}

}  // namespace zm
