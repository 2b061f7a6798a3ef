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

// A setting read as text of up to three characters, parsed by the number rule.
std::int16_t read_setting(Game& game, const std::string& path, const char* key) {
    std::string text = game.host.read_ini_value(path, key, 4);
    return clamp16(parse_decimal(text));
}

std::int16_t fit_to_speed(std::int16_t animspd, std::int32_t baud) {
    if (baud == 0) return clamp16(animspd * 4);
    if (baud < 9600) return static_cast<std::int16_t>(animspd / 4);
    if (baud <= 14400) return animspd;
    return clamp16(animspd * 2);
}

}  // namespace

void start_up(Game& game, std::span<const std::string> words) {
    HostServices& host = game.host;
    GameState& state = game.state;
    GameSettings& settings = game.settings;

    state.start_time_left = host.time_left();
    set_node_activity(host, ACTIVITY_PLAYS);

    if (letter_given(words, 'Q')) state.show_topscore = false;
    if (letter_given(words, 'S')) {
        state.show_log_only = true;
        return;
    }

    std::string path;
    if (auto dir = host.get_environment("HZW")) {
        path = *dir + "/HZWSLOTS.INI";
    } else {
        path = host.system_path + "HZWSLOTS.INI";
    }

    // Read in the file's key order, then parse in the order the defaults need.
    std::int16_t credits = read_setting(game, path, "CREDITS");
    std::int16_t maxturn = read_setting(game, path, "MAXTURN");
    std::int16_t maxwins = read_setting(game, path, "MAXWINS");
    std::int16_t animspd = read_setting(game, path, "ANIMSPD");

    settings.maxturn = maxturn;
    // A stake or cap below 1 would pay for every pull or end every game at
    // once: both are configuration errors and take the default.
    settings.credits = credits < 1 ? 1 : credits;
    settings.maxwins = maxwins < 1 ? 30 : maxwins;
    settings.animspd = animspd == 0 ? 50 : animspd;
    settings.animspd = fit_to_speed(settings.animspd, host.baud_rate);
}

}  // namespace zm
