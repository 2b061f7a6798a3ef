// The game's files under the door host: the system log, the settings file
// the game reads (found in any letter case, read once, its mistakes noted),
// the screen files (read at their first showing and kept), and the records
// that could not be written.
//
// A record lost is named once a game: in the system log (unless that is the
// file) and on stderr, where the line waits while stderr is the caller's
// terminal; the exit status then becomes EXIT_RECORD_LOST.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "play/door_config.h"
#include "play/ini_file.h"
#include "play/screen_files.h"

namespace zm {

class GameFiles {
public:
    // Logs, settings and screens where config says, stamped with node and
    // wall_seconds; once caller_gone says so, a log line waits for the log
    // only briefly.
    GameFiles(const DoorConfig& config, std::int16_t node, std::function<std::time_t()> wall_seconds,
              std::function<bool()> caller_gone);
    GameFiles(const GameFiles&) = delete;
    GameFiles& operator=(const GameFiles&) = delete;

    // Where the lines are stamped from: the node's, or a pool's until the
    // connection has a node of it (store/system_log.h).
    void set_place(std::string place) { place_ = std::move(place); }
    // A line in SYSTEM.LOG; one that cannot be written goes to
    // record_not_written.
    void write_system_log(std::string_view line);
    // "Door : cannot write PATH: REASON" in SYSTEM.LOG (unless that is the
    // file) and "zephyrmandolin: cannot write PATH: REASON" on stderr.
    void record_not_written(const std::string& path, std::string_view reason);
    // A record lost: stderr names it, and the system log too with
    // to_system_log; once a game for each text.
    void report_lost(const std::string& what, bool to_system_log);
    // A record lost that no line names: only the exit status tells.
    void count_lost() { record_lost_ = true; }
    bool record_lost() const { return record_lost_; }
    // The stderr lines held while stderr is the caller's terminal.
    void write_held_errors();

    // The screen file for name, read at its first showing in the game (its
    // notes to the system log then) and kept for the next.
    const LoadedScreen& screen(std::string_view name);
    // See HostServices::read_ini_value.
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size);

private:
    const std::string system_log_;
    std::string place_;
    const std::vector<std::string> screen_dirs_;
    std::function<std::time_t()> wall_seconds_;
    std::function<bool()> caller_gone_;

    std::optional<std::string> settings_asked_;  // the settings path the game last asked for
    std::string settings_file_;        // ... and the file of that name found in any letter case
    std::string settings_noted_;       // the settings file already checked this game
    std::optional<std::vector<IniLine>> settings_lines_;  // ... and its lines, when it could be read
    std::map<std::string, LoadedScreen> screens_;          // by upper-case name

    bool record_lost_ = false;
    std::set<std::string> records_reported_;  // "cannot write ..." texts told this game
    std::string held_errors_;                 // stderr lines waiting for the terminal
};

}  // namespace zm
