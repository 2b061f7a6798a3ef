// A HostServices for tests: a scripted caller, a virtual clock and an 80x25
// virtual screen.
//
// Keys come from two queues: typed_ahead holds keys already waiting when the
// game asks (take_waiting_key sees only these), keys holds keys the caller
// presses while the game waits. input_field takes its entries from entries.
// When a wait finds both key queues empty (or input_field finds no entry) the
// caller is gone: the lost-connection rule of host_services.h applies from
// then on, so a test can never hang. A test hangs up at any moment with
// hang_up(): the keys still queued are dropped, as a real host drops them.
//
// The screen applies move_cursor, ^J, ^L, ^M, printable text and the
// cursor's save and restore (ESC [ s, ESC [ u), decodes code page 437, and
// remembers for each cell the host colour code and the last ANSI SGR
// sequence in force when it was written.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host_services.h"

namespace zm::test {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_LINES = 25;

struct Cell {
    char32_t ch = U' ';
    char code = 0;     // host colour code as its letter ('A' for ^A, 'Q' for ^Q), 0 for none yet
    std::string sgr;   // last SGR sequence sent before the cell was written
};

class ScriptedHost : public HostServices {
public:
    ScriptedHost();  // makes a fresh temporary system directory
    ~ScriptedHost() override;
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // ---- Script ----
    std::deque<char> typed_ahead;      // keys waiting before the game asks
    std::deque<char> keys;             // keys pressed while the game waits
    std::deque<std::string> entries;   // input_field entries
    // Called at the start of every wait_for_key, before a key is taken: lets a
    // test set the clock (and so the reels) for the pull that follows.
    std::function<void(ScriptedHost&, std::string_view allowed)> before_wait;
    // Called after every call is logged (e.g. to hang up in the middle of a spin).
    std::function<void(ScriptedHost&, const std::string& call)> on_call;
    void press(std::string_view k) { keys.insert(keys.end(), k.begin(), k.end()); }
    void type_ahead(std::string_view k) { typed_ahead.insert(typed_ahead.end(), k.begin(), k.end()); }
    // The caller is gone from now on; his queued keys and entries are dropped.
    void hang_up();
    // Called at each caller_gone() with the number of that call (from 1):
    // lets a test hang up in the middle of a long read.
    std::function<void(ScriptedHost&, int asked)> on_gone_asked;
    // The clock passes midnight: from the virtual second date_changes_at
    // (when not 0) on, current_date is next_date, as the next time_left()
    // finds it; the door host keeps the date the same way.
    std::uint32_t date_changes_at = 0;
    HostDate next_date;

    // Whether refresh_status keeps changed deposit counters; false makes it
    // fail as a host whose store is locked, full or broken does (logged as
    // "refresh_status -> not kept").
    bool keeps_record = true;

    // Settings answered by read_ini_value when set; otherwise the real file
    // at the path the game asks for is read.
    std::optional<std::map<std::string, std::string>> ini;
    std::map<std::string, std::string> environment;
    // Writes <system_path>HZWSLOTS.INI.
    void write_settings_file(std::string_view content) const;

    // ---- State the game changes ----
    int minutes = 60;               // the caller's time left
    std::uint32_t now = 1'000'000;  // virtual clock, seconds
    int now_ms = 0;                 // milliseconds into the current second
    bool gone = false;              // the lost-connection rule applies
    bool call_ended = false;        // end_call was called

    // ---- What the game did ----
    std::vector<std::string> calls;        // every operation in order, e.g. "pause 2"
    std::vector<std::string> system_log;   // write_system_log lines
    // record_not_written calls: the file's path and the reason.
    std::vector<std::pair<std::string, std::string>> records_not_written;
    std::vector<std::string> ini_paths;    // paths read_ini_value was asked for
    std::string transcript;                // every byte written, while not gone
    int clock_reads = 0;
    int gone_asked = 0;                    // caller_gone() calls
    std::vector<PlayLogScores> scores_handed;  // scores_scanned calls, in order
    std::int64_t waited_ms = 0;            // virtual time spent in delays and pauses

    // ---- Screen ----
    Cell cell(int column, int line) const;
    // The characters of columns [column, column + length) on line, as UTF-8.
    std::string text_at(int column, int line, int length) const;
    // The whole line, 80 columns, as UTF-8.
    std::string line_text(int line) const;
    // The line without trailing spaces.
    std::string trimmed_line(int line) const;
    int cursor_column() const { return column_; }
    int cursor_line() const { return line_; }
    // Whole screen, one trimmed line per row, joined with '\n'.
    std::string screen_text() const;
    void clear_screen();
    // Calls whose text begins with prefix.
    std::vector<std::string> calls_starting(std::string_view prefix) const;
    // Index of the first call equal to name at or after from, or -1.
    int find_call(std::string_view name, int from = 0) const;
    // Reads a file of the system directory; empty when missing.
    std::string read_system_file(std::string_view name) const;
    std::string play_log() const { return read_system_file("HZWSLOTS.LOG"); }
    bool system_file_exists(std::string_view name) const;

    // ---- HostServices ----
    void write_text(std::string_view text) override;
    void move_cursor(int column, int line) override;
    char wait_for_key(std::string_view allowed) override;
    char take_waiting_key() override;
    std::string input_field(int max_chars, int mode) override;
    void pause_seconds(std::int32_t seconds) override;
    void delay_ms(std::int32_t milliseconds) override;
    std::int16_t time_left() override;
    void adjust_time(std::int32_t minutes) override;
    void write_system_log_text(int level, std::string_view line) override;
    void record_not_written(const std::string& path, std::string_view reason) override;
    void run_menu_function(int function, std::string_view data) override;
    char show_screen_with_keys(std::string_view name, std::string_view keys) override;
    bool refresh_status() override;
    void end_call() override;
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size) override;
    std::optional<std::string> get_environment(const char* name) override;
    std::uint32_t clock_seconds() override;
    bool caller_gone() override;
    void scores_scanned(const PlayLogScores& scores) override { scores_handed.push_back(scores); }

private:
    void log_call(std::string call);
    void keep_date_current();
    void advance_ms(std::int64_t ms);
    void put(char32_t ch);
    void new_line();

    std::vector<Cell> cells_;
    int column_ = 1;
    int line_ = 1;
    char code_ = 0;
    std::string sgr_;
    std::string pending_escape_;  // an ANSI sequence split across writes
    std::pair<int, int> saved_cursor_{1, 1};  // ESC [ s: column, line
    struct KeptCounters {
        std::int32_t minutes_1;
        std::int16_t minutes_2;
        std::int16_t minutes_3;
        bool operator==(const KeptCounters&) const = default;
    };
    KeptCounters kept_counters() const;
    // The counters as refresh_status last kept them (from the first look at
    // the caller's time on): bank_minutes_1 above them leaves his time.
    std::optional<KeptCounters> kept_;
};

// A UTF-8 text as code page 437 bytes, for writing expected game texts.
std::string cp437(std::string_view utf8);

}  // namespace zm::test
