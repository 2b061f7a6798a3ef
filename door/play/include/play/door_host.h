// The door host: HostServices for a real caller over any Connection (a
// terminal or pipe on stdio, or a socket).
//
// Everything the board tells a door (name, time, node, speed, terminal) comes
// in one DoorConfig (play/door_config.h), whether from the command line or a drop
// file, so the host does not care where it came from. The host is three
// parts and the reels' clock; each HostServices call goes to one of them:
//   CallerTerminal (play/caller_terminal.h)  output, keys, waits, the idle
//       warning, and when the caller counts as gone (a system-log line
//       says why)
//   CallerRecord (play/caller_record.h)  his time, his counters in the user
//       store, his debt, what goes back to the board, the forfeit
//   GameFiles (play/game_files.h)  the system log, settings and screen
//       files, records that could not be written
//
// clock_seconds gives the reels the keyed clock of reel_clock.h unless the
// configuration asks for the wall clock. The first reel reads it again
// after each short delay while it waits for a new second; on the keyed
// clock such a read, in the second of the last read with nothing but delays
// between, sleeps until the next second begins and gives that. A wall clock
// that gives one second to such reads for WALL_CLOCK_STILL_MS is stuck: a
// SYSTEM.LOG line names it, and the reels read the keyed clock from then on.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "host/host_services.h"
#include "play/caller_record.h"
#include "play/caller_terminal.h"
#include "play/door_clock.h"
#include "play/door_config.h"
#include "play/game_files.h"
#include "play/reel_clock.h"
#include "store/system_log.h"
#include "terminal/connection.h"

namespace zm {

// How long the first reel waits on one second of the wall clock before the
// clock counts as stuck.
inline constexpr std::int64_t WALL_CLOCK_STILL_MS = 3000;

class DoorHost : public HostServices {
public:
    // Reads the caller's deposit counters from the user store, after
    // checking it whole; a hang-up signal ends a wait for its lock. The keyed
    // reel clock uses reel_key, or one drawn from the OS random source now
    // (the process stops when there is none).
    DoorHost(Connection& connection, DoorConfig config, DoorClock clock = real_clock(),
             std::optional<ReelKey> reel_key = std::nullopt);
    // Writes the stderr lines still held (see write_held_errors).
    ~DoorHost() override;
    DoorHost(const DoorHost&) = delete;
    DoorHost& operator=(const DoorHost&) = delete;

    // end_call is the forfeit's: it writes the results back, stores the
    // record, asks the board to drop the call (shuts the socket down, or
    // leaves the board's hang-up file) and then does what is set here: the
    // held stderr lines and exit(exit_status()) unless replaced (the
    // executable first puts the terminal back).
    void set_end_call_action(std::function<void()> action) { end_call_action_ = std::move(action); }

    // The caller a login named, before his game: his name, his time left
    // (the clock starts again now) and his deposit counters from the user
    // store. His minutes left at the end are kept for his account where the
    // write-back plan says so (WriteBackKind::account_time).
    void admit_caller(const std::string& name, std::int32_t minutes) { record_.admit(name, minutes); }

    // A service's connection is on no node until its caller is known: its
    // lines are stamped with the pool's place until then, and with the
    // node the pool gives it from then on.
    void stamp_lines_as(std::string place) { files_.set_place(std::move(place)); }
    void move_to_node(int node);

    // The next key the caller types, whatever it is (the login's fields); 0
    // once he is gone, or at the steady moment until_ms (-1: none). His
    // time left does not end this wait; the idle timeout does.
    char next_typed_key(std::int64_t until_ms = -1) { return terminal_.next_typed_key(until_ms); }
    // The idle time counts from now: the wait just ended was the door's.
    void restart_idle_count() { terminal_.restart_idle_count(); }
    // The steady clock the waits go by, in milliseconds.
    std::int64_t steady_ms() const { return clock_.steady_ms(); }
    // As many keys wait as count (the login's fields with their Enters),
    // so that a line that arrives at once (pasted, or from a client that
    // sends whole lines) is not cut; 0 gives back the game's few.
    void hold_typed_keys(std::size_t count) { terminal_.hold_typed_keys(count); }

    // Seconds without a key before the caller counts as gone, from now on
    // (0 never); the login's is shorter than the game's.
    int idle_timeout() const { return terminal_.idle_timeout(); }
    void set_idle_timeout(int seconds) { terminal_.set_idle_timeout(seconds); }

    // After the game: writes the results back for the board (once a game),
    // stores the record, resets the colours and flushes.
    void finish();

    // The game's result as the board should see it, from what the game did
    // to the caller's time and counters so far.
    GameResult result() { return record_.result(); }

    // The caller's debt as the door holds it now.
    std::int64_t debt_minutes() const { return record_.debt_minutes(); }

    // Why the user store cannot be used (it cannot be opened or fails its
    // check), already in the system log; empty when the game may go on. A
    // store that stayed locked at the start is no reason to stop.
    const std::string& unusable_store() const { return record_.unusable_store(); }
    // The caller's screen: the size the connection tells (now: a telnet
    // caller may tell it again at any time), else the drop file's length on
    // a screen taken as 80 wide; zeros when neither tells.
    ScreenSize caller_screen() { return terminal_.screen(); }

    // Where the start left the character set to the terminal, asks it
    // (CallerTerminal::ask_charset) before the first screen; the game's
    // eight_bit_output follows the answer.
    void ask_charset();
    Charset charset() const { return terminal_.charset(); }

    // Why the caller counts as gone; empty while he is there.
    const std::string& gone_reason() const { return terminal_.gone_reason(); }

    // 0, or EXIT_RECORD_LOST once a record could not be written.
    int exit_status() const { return files_.record_lost() ? EXIT_RECORD_LOST : 0; }
    // A record that cannot be written is named on stderr at once, unless
    // stderr is a terminal: that is where the caller plays, so the line
    // waits until the door puts the terminal back and calls this.
    void write_held_errors() { files_.write_held_errors(); }

    // ---- HostServices ----
    void write_text(std::string_view text) override { terminal_.write_text(text); }
    void move_cursor(int column, int line) override { terminal_.move_cursor(column, line); }
    char wait_for_key(std::string_view allowed) override { return terminal_.wait_for_key(allowed); }
    char take_waiting_key() override { return terminal_.take_waiting_key(); }
    std::string input_field(int max_chars, int mode) override { return terminal_.input_field(max_chars, mode); }
    void pause_seconds(std::int32_t seconds) override;
    void delay_ms(std::int32_t milliseconds) override;
    std::int16_t time_left() override { return record_.time_left(); }
    void adjust_time(std::int32_t minutes) override { record_.adjust_time(minutes); }
    // A line that cannot be written goes to record_not_written.
    void write_system_log_text(int, std::string_view line) override { files_.write_system_log(line); }
    // "Door : cannot write PATH: REASON" in SYSTEM.LOG (unless that is the
    // file) and "zephyrmandolin: cannot write PATH: REASON" on stderr, once
    // a game for each; the exit status becomes EXIT_RECORD_LOST.
    void record_not_written(const std::string& path, std::string_view reason) override {
        files_.record_not_written(path, reason);
    }
    void run_menu_function(int function, std::string_view data) override;
    char show_screen_with_keys(std::string_view name, std::string_view keys) override;
    bool refresh_status() override { return record_.refresh_status(); }
    void end_call() override;
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size) override {
        return files_.read_ini_value(path, key, size);
    }
    std::optional<std::string> get_environment(const char* name) override;
    // The score bulletins into the configured directory, when there is one
    // (bulletins/bulletins.h). One that cannot be written costs the game
    // nothing: a line in SYSTEM.LOG says so.
    void scores_scanned(const PlayLogScores& scores) override;
    std::uint32_t clock_seconds() override;
    // Also notices a hang-up or the end of input since the last wait.
    bool caller_gone() override { return terminal_.caller_gone(); }

private:
    bool show_screen(std::string_view name);

    DoorClock clock_;
    const ReelClockKind reel_clock_;
    // Made in this order: the files ask the terminal whether the caller is
    // gone, the record uses both.
    CallerTerminal terminal_;
    ReelKey reel_key_;
    GameFiles files_;
    CallerRecord record_;
    std::function<void()> end_call_action_;  // exit(exit_status()) unless replaced
    const std::string bulletin_dir_;         // empty: no bulletins

    // The last read of the keyed clock, and whether only delays came since:
    // any output of the game, or a pause, comes between.
    enum class ReelRead { None, Read, ThenDelayed };
    ReelRead reel_read_ = ReelRead::None;
    std::int64_t reel_read_ends_ms_ = 0;  // the steady moment its second ends
    // The wall clock's last second given and the steady moment the reels'
    // waiting reads began to find it; stuck once it stood too long.
    std::time_t wall_second_ = 0;
    std::int64_t wall_second_since_ms_ = 0;
    bool wall_stuck_ = false;
};

}  // namespace zm
