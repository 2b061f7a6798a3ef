// The door host: HostServices for a real caller over any Connection (a
// terminal or pipe on stdio, or a socket).
//
// Everything the board tells a door (name, time, node, speed, terminal) comes
// in one DoorConfig (play/door_config.h), whether from the command line or a drop
// file, so the host does not care where it came from. Output is buffered and
// goes out in one write before every wait, pause and delay that waits. The
// lost-connection rule of host_services.h applies once input ends, a read or
// write fails, a hang-up signal comes, no key comes for the idle timeout, the
// caller's time runs out during a key wait, or (in local play) he types
// Ctrl-C; a system-log line says which. Half a minute before the idle
// timeout the caller is warned once on the game's message line, which gets
// its text back at his next key; that key answers the warning and does not
// reach the game.
//
// clock_seconds gives the reels the keyed clock of reel_clock.h unless the
// configuration asks for the wall clock. The first reel reads it again
// after each short delay while it waits for a new second; on the keyed
// clock such a read, in the second of the last read with nothing but delays
// between, sleeps until the next second begins and gives that.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_services.h"
#include "host/time_account.h"
#include "play/door_config.h"
#include "play/ini_file.h"
#include "play/reel_clock.h"
#include "play/screen_files.h"
#include "store/system_log.h"
#include "store/user_store.h"
#include "terminal/connection.h"
#include "terminal/input_decoder.h"
#include "terminal/output_translator.h"
#include "terminal/wire_encoder.h"

namespace zm {

// The host's clocks, replaceable so tests run on virtual time.
struct DoorClock {
    std::function<std::int64_t()> steady_ms;    // waits and the time limit
    std::function<std::time_t()> wall_seconds;  // dates, log stamps; the reels on the wall clock
};
DoorClock real_clock();

// The idle warning as it stands on the game's message line: at most 41
// columns, for seconds of up to two digits.
std::string idle_warning_text(int seconds);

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
    void admit_caller(const std::string& name, std::int32_t minutes);

    // The next key the caller types, whatever it is (the login's fields); 0
    // once he is gone. His time left does not end this wait; the idle
    // timeout does.
    char next_typed_key() { return next_key(false); }
    // As many keys wait as count (the login's fields with their Enters),
    // so that a line that arrives at once (pasted, or from a client that
    // sends whole lines) is not cut; 0 gives back the game's few.
    void hold_typed_keys(std::size_t count);

    // Seconds without a key before the caller counts as gone, from now on
    // (0 never); the login's is shorter than the game's.
    int idle_timeout() const { return config_.idle_timeout_seconds; }
    void set_idle_timeout(int seconds) { config_.idle_timeout_seconds = seconds; }

    // After the game: writes the results back for the board (once a game),
    // stores the record, resets the colours and flushes.
    void finish();

    // The game's result as the board should see it, from what the game did
    // to the caller's time and counters so far.
    GameResult result();

    // The caller's debt as the door holds it now.
    std::int64_t debt_minutes() const { return debt_minutes_; }

    // Why the user store cannot be used (it cannot be opened or fails its
    // check), already in the system log; empty when the game may go on. A
    // store that stayed locked at the start is no reason to stop.
    const std::string& unusable_store() const { return unusable_store_; }
    // The caller's screen: the size the connection tells (now: a telnet
    // caller may tell it again at any time), else the drop file's length on
    // a screen taken as 80 wide; zeros when neither tells.
    ScreenSize caller_screen();

    // Why the caller counts as gone; empty while he is there.
    const std::string& gone_reason() const { return gone_reason_; }

    // 0, or EXIT_RECORD_LOST once a record could not be written.
    int exit_status() const { return record_lost_ ? EXIT_RECORD_LOST : 0; }
    // A record that cannot be written is named on stderr at once, unless
    // stderr is a terminal: that is where the caller plays, so the line
    // waits until the door puts the terminal back and calls this.
    void write_held_errors();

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
    // A line that cannot be written goes to record_not_written.
    void write_system_log_text(int level, std::string_view line) override;
    // "Door : cannot write PATH: REASON" in SYSTEM.LOG (unless that is the
    // file) and "zephyrmandolin: cannot write PATH: REASON" on stderr, once
    // a game for each; the exit status becomes EXIT_RECORD_LOST.
    void record_not_written(const std::string& path, std::string_view reason) override;
    void run_menu_function(int function, std::string_view data) override;
    char show_screen_with_keys(std::string_view name, std::string_view keys) override;
    bool refresh_status() override;
    void end_call() override;
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size) override;
    std::optional<std::string> get_environment(const char* name) override;
    std::uint32_t clock_seconds() override;
    // Also notices a hang-up or the end of input since the last wait.
    bool caller_gone() override;

private:
    TerminalMode terminal_mode() const;
    // current_date from the wall clock.
    void keep_date_current();
    // last: the door's last bytes (see wire_bytes).
    void flush(bool last = false);
    // The bytes the door host made, as they go on the wire.
    // last: the door's last bytes, after which the terminal's attributes
    // must be the door's too.
    std::string wire_bytes(const std::string& bytes, bool last = false);
    // The idle warning on the message line, and the line's own text back.
    int idle_warning_seconds() const;  // 0: no warning
    // text at (column, line), then the cursor and colour back as they were.
    void write_aside(int column, int line, std::string_view text);
    void show_idle_warning();
    void put_back_message_line();
    // The caller answered the warning: it goes, the message line comes back.
    void answer_idle_warning();
    // After the caller's bytes are decoded: bytes without a key answer too.
    void take_caller_bytes_as_answer();
    // out_ += the SGR of a colour code ('A' ...); 0 sends nothing.
    void send_colour(char code);
    // Applies the lost-connection rule from now on and logs reason.
    // farewell: a line for a caller who is still there, sent at finish().
    void mark_gone(const std::string& reason, bool send_pending = true, const std::string& farewell = {});
    void check_signals();
    // Reads what arrives within timeout_ms (0: only what is there, -1: no
    // limit) in one wait, and decodes it into keys_.
    void read_input(int timeout_ms);
    void take_keys(const std::string& keys);
    void settle_escape();
    // Reads input until deadline_ms (-1: no deadline) or, with for_key, until
    // a key is queued; returns at once when the caller is gone. A key wait
    // ends the call when time_can_run_out and the time left reaches 0; time
    // already gone before the wait (the forfeit leaves -2) does not end it.
    void wait_until(std::int64_t deadline_ms, bool for_key, bool time_can_run_out = true);
    char next_key(bool time_can_run_out);  // waits; 0 once gone with no key left
    // The screen file for name, read at its first showing in the game (its
    // notes to the system log then) and kept for the next.
    const LoadedScreen& screen(std::string_view name);
    bool show_screen(std::string_view name);
    void pause_for_enter();
    // Writes changed counters to the user store; true once committed (or
    // when nothing changed). On failure the counters go back to what the
    // store holds and the system log says why. Once the caller is gone (a
    // hang-up also ends a wait begun before) the wait ends soon after he
    // went.
    bool store_record();
    // The caller's counters from the user store (checked whole first with
    // check), into current_user.
    void take_in_counters(bool check);
    // The results written back for the board, and their line in the system log.
    void give_results();
    // A logged-in player's minutes left, kept for his account.
    void keep_account_time();
    // After a forfeit: the call dropped where the door can, or the board asked.
    void ask_board_to_drop_call();
    // A record lost: the exit status says so, stderr names it (held while
    // the caller's terminal is stderr), and the system log too with
    // to_system_log; once a game for each text.
    void report_lost(const std::string& what, bool to_system_log);

    Connection& connection_;
    DoorConfig config_;
    DoorClock clock_;
    TimeAccount account_;
    UserStore store_;
    InputDecoder decoder_;
    OutputTranslator translator_;
    WireEncoder encoder_;  // what goes on the wire, with config_.lean_output
    ScreenSize encoder_screen_;  // the caller's screen as the encoder has it
    std::function<void()> end_call_action_;  // exit(0) unless replaced

    std::string out_;             // output waiting for the next flush
    std::deque<char> keys_;       // decoded keys not yet taken, at most key_queue_size_
    std::size_t key_queue_size_;
    std::int64_t last_input_ms_;  // last byte from the caller
    bool idle_warned_ = false;
    // The game's message line as the host last saw it written: the texts
    // after the game's last move there, while no screen clear came since.
    bool at_message_line_ = false;    // output goes on from the message line
    bool message_line_known_ = false;
    std::string message_line_text_;
    bool warning_shown_ = false;      // the idle warning stands there now
    bool warning_unanswered_ = false; // the next key answers the idle warning
    int corner_columns_ = 0;          // ... in the bottom corner, this wide
    bool game_screen_up_ = false;     // the game screen's file is shown, no clear since
    bool gone_ = false;
    std::int64_t gone_ms_ = 0;  // steady time when the caller went
    std::string gone_reason_;
    std::string farewell_;

    ReelKey reel_key_;
    // The last read of the keyed clock, and whether only delays came since.
    enum class ReelRead { None, Read, ThenDelayed };
    ReelRead reel_read_ = ReelRead::None;
    std::int64_t reel_read_ends_ms_ = 0;  // the steady moment its second ends

    BankCounters stored_;              // the counters as the user store has them
    std::int64_t debt_minutes_ = 0;    // the caller's debt, as it is to be stored
    bool debt_known_ = true;           // false while a store locked at the start has not given it
    std::int64_t last_adjustment_ = 0; // minutes the last adjust_time added
    bool forfeited_ = false;
    std::int64_t forfeit_minutes_ = 0; // the forfeit's own adjustment
    bool results_given_ = false;
    bool admitted_ = false;            // admit_caller named the caller
    bool time_limit_written_ = false;  // the board's EXITINFO.BBS holds the time left now
    std::int32_t taken_in_minutes_1_;  // bank_minutes_1 already taken off the time
    std::string unusable_store_;       // why the user store cannot be used, or empty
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
