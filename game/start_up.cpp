/*
 * Prepares a game before its first pull: notes the caller's time, reads the option letters and
 * turns the settings file's texts into numbers. start_up and read_stake both go through
 * settings_dir and setting_value, so they reach the same stake from the same file. The note
 * functions use setting_value too, so what they report is the value the game takes.
 */
#include <string_view>

#include "game/game.h"
#include "records/node_activity.h"

namespace zm {

namespace {

bool word_begins_with(std::span<const std::string> words, std::size_t index, char letter) {
    if (index >= words.size() || words[index].empty()) return false;
    char first = words[index][0];
    return first == letter || first == letter + ('a' - 'A');
}

bool letter_given(std::span<const std::string> words, char letter) {
    return word_begins_with(words, 1, letter) || word_begins_with(words, 2, letter);
}

// Optional sign and digits, nothing else.
bool is_whole_number(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Tests the value after any fallback: ANIMSPD -5 stands and counts, while ANIMSPD 0 has already
// become 50 and does not.
bool stands_below_one(const SettingKey& key, std::int16_t value) {
    return value < 1 && !key.when_below_one.empty();
}

std::string what_the_game_does(const SettingKey& key, std::int16_t value) {
    if (stands_below_one(key, value)) return std::string(key.when_below_one);
    return "the game takes " + std::to_string(value);
}

std::int16_t fit_to_speed(std::int16_t animspd, std::int32_t baud) {
    if (baud == 0) return clamp16(animspd * 4);
    // Integer division drops the fraction, so a setting of 1 to 3 leaves no pause on a slow line.
    if (baud < 9600) return static_cast<std::int16_t>(animspd / 4);
    if (baud <= 14400) return animspd;
    return clamp16(animspd * 2);
}

}  // namespace

std::int16_t setting_value(const SettingKey& key, std::string_view text) {
    // Cut before parsing, as read_ini_value cuts for the game: "1000" gives 100 here as well.
    const std::int16_t parsed = clamp16(parse_decimal(text.substr(0, SETTING_TEXT_SIZE - 1)));
    switch (key.replaced) {
        case SettingReplaced::nothing: return parsed;
        case SettingReplaced::zero: return parsed == 0 ? key.fallback : parsed;
        // A stake or cap below 1 would pay for every pull or end every game
        // at once: both are configuration errors and take the fallback.
        case SettingReplaced::below_one: return parsed < 1 ? key.fallback : parsed;
    }
    return parsed;
}

std::string setting_note(const SettingKey& key, std::string_view text) {
    const std::int16_t parsed = clamp16(parse_decimal(text.substr(0, SETTING_TEXT_SIZE - 1)));
    const std::int16_t value = setting_value(key, text);
    std::string note;
    if (text.empty()) note = "has no value";
    else if (!is_whole_number(text)) note = "is not a whole number";
    else if (text.size() > SETTING_TEXT_SIZE - 1) note = "has more than three characters";
    else if (value != parsed || stands_below_one(key, value)) note = "is below 1";
    else return {};
    return note + "; " + what_the_game_does(key, value);
}

std::string missing_setting_note(const SettingKey& key) {
    // The other keys turn the 0 of a missing text into their fallback; with nothing replaced,
    // MAXTURN stays 0 and nobody can play.
    if (key.replaced != SettingReplaced::nothing) return {};
    return "no " + std::string(key.name) + "; " + what_the_game_does(key, setting_value(key, ""));
}

void start_up(Game& game, std::span<const std::string> words) {
    HostServices& host = game.host;
    GameState& state = game.state;
    GameSettings& settings = game.settings;

    // Read before any stake or deposit moves the clock, since log_result measures minutes won or
    // lost against it.
    state.start_time_left = host.time_left();
    set_node_activity(host, ACTIVITY_PLAYS);

    if (letter_given(words, 'Q')) state.show_topscore = false;
    if (letter_given(words, 'S')) {
        state.show_log_only = true;
        // The settings stay zero on this path.
        return;
    }

    const std::string path = settings_dir(host.get_environment("HZW"), host.system_path) + SETTINGS_FILE_NAME;

    for (const SettingKey& key : SETTING_KEYS)
        settings.*key.field = setting_value(key, host.read_ini_value(path, key.name, SETTING_TEXT_SIZE));
    // Fitted once, after the fallback is in place: 50 becomes 200 for a local login and 12 below
    // 9600 baud.
    settings.animspd = fit_to_speed(settings.animspd, host.baud_rate);
}

std::int16_t read_stake(HostServices& host) {
    const std::string path = settings_dir(host.get_environment("HZW"), host.system_path) + SETTINGS_FILE_NAME;
    const SettingKey& credits = SETTING_KEYS[0];
    static_assert(SETTING_KEYS[0].field == &GameSettings::credits);
    return setting_value(credits, host.read_ini_value(path, credits.name, SETTING_TEXT_SIZE));
}

std::string settings_dir(const std::optional<std::string>& hzw, const std::string& system_path) {
    if (hzw && !hzw->empty()) return *hzw + "/";
    return system_path;
}

}  // namespace zm
