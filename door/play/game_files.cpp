#include "play/game_files.h"

#include <unistd.h>

#include <cstdio>

#include "host/host_services.h"
#include "play/settings_notes.h"
#include "records/files.h"
#include "store/system_log.h"

namespace zm {

GameFiles::GameFiles(const DoorConfig& config, std::int16_t node, std::function<std::time_t()> wall_seconds,
                     std::function<bool()> caller_gone)
    : system_log_(with_slash(config.system_dir) + SYSTEM_LOG_NAME),
      place_(node_place(node)),
      screen_dirs_(config.screen_dirs),
      wall_seconds_(std::move(wall_seconds)),
      caller_gone_(std::move(caller_gone)) {}

// ---- Records ------------------------------------------------------------------------

void GameFiles::write_system_log(std::string_view line) {
    std::string why;
    if (!append_system_log_at(system_log_, wall_seconds_(), place_, line,
                              caller_gone_() ? GONE_APPEND_WAIT_MS : APPEND_WAIT_MS, &why))
        record_not_written(system_log_, why);
}

void GameFiles::record_not_written(const std::string& path, std::string_view reason) {
    const std::string what = "cannot write " + path + ": " + std::string(reason);
    // A system log that cannot take its own line is named on stderr only.
    report_lost(what, path != system_log_);
}

void GameFiles::report_lost(const std::string& what, bool to_system_log) {
    record_lost_ = true;
    // A file that fails, fails for each line: it is named once a game.
    if (!records_reported_.insert(what).second) return;
    if (to_system_log) write_system_log("Door : " + what);
    const std::string line = std::string(PROGRAM_NAME) + ": " + what + "\n";
    if (::isatty(STDERR_FILENO)) {
        held_errors_ += line;
    } else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void GameFiles::write_held_errors() {
    if (held_errors_.empty()) return;
    std::fputs(held_errors_.c_str(), stderr);
    std::fflush(stderr);
    held_errors_.clear();
}

// ---- Screens and settings ----------------------------------------------------------

const LoadedScreen& GameFiles::screen(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    auto known = screens_.find(key);
    if (known != screens_.end()) return known->second;
    LoadedScreen loaded = load_screen(screen_dirs_, name);
    for (const std::string& note : loaded.notes) write_system_log("Door : " + note);
    loaded.notes.clear();
    return screens_.emplace(std::move(key), std::move(loaded)).first->second;
}

std::string GameFiles::read_ini_value(const std::string& path, std::string_view key, std::size_t size) {
    // Sysops copy settings files from DOS boards in any letter case; the
    // name is looked up once for all keys.
    if (settings_asked_ != path) {
        settings_asked_ = path;
        settings_file_ = path;
        if (auto slash = path.rfind('/'); slash != std::string::npos) {
            std::string found = find_file_any_case(path.substr(0, slash + 1), path.substr(slash + 1));
            if (!found.empty()) settings_file_ = found;
        }
    }
    const std::string file = settings_file_;
    // A mistake in the settings can leave nobody able to play: tell the sysop
    // once a game, at the first key read. The file is read once for all keys.
    if (settings_noted_ != file) {
        settings_noted_ = file;
        std::string why;
        settings_lines_ = read_ini_file_lines(file, &why);
        if (!settings_lines_) {
            write_system_log("Door : cannot read the settings file " + shown_outside_text(file, false) + " (" +
                             why + "): MAXTURN is 0, nobody can play");
        } else {
            for (const std::string& note : settings_notes(file, *settings_lines_)) write_system_log("Door : " + note);
        }
    }
    return settings_lines_ ? ini_value(*settings_lines_, key, size) : std::string();
}

}  // namespace zm
