// The caller's terminal under the door host: the game's output, the
// caller's keys, the waits, and when he counts as gone.
//
// Output is buffered and goes out in one write before every wait (through
// the wire encoder with DoorConfig::lean_output, else as made). Keys are
// decoded into a small queue, like a keyboard buffer. The caller counts as
// gone once input ends, a read or write fails, a hang-up signal comes, no
// key comes for the idle timeout, his time runs out during a key wait, or
// (in local play) he types Ctrl-C; from then on the lost-connection rule of
// host/host_services.h applies. Half a minute before the idle timeout the
// caller is warned once on the game's message line, which gets its text
// back at his next key; that key answers the warning and does not reach
// the game. The terminal watches the game's output to know that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "play/door_config.h"
#include "terminal/connection.h"
#include "terminal/input_decoder.h"
#include "terminal/output_translator.h"
#include "terminal/wire_encoder.h"

namespace zm {

// The idle warning as it stands on the game's message line: at most 41
// columns, for seconds of up to two digits.
std::string idle_warning_text(int seconds);

// A window being resized tells many sizes; the screen is drawn again once
// none came for this long.
inline constexpr int RESIZE_QUIET_MS = 200;

// Every screen of the game fits this size; on a smaller one it wraps or
// scrolls. (A board's own 80x24 pty is no smaller.)
inline constexpr ScreenSize GAME_SCREEN{80, 24};
// One line for a caller whose screen is known to be too small, or empty.
std::string small_screen_line(ScreenSize size);

// How long the door waits for the terminal's answers to its question of
// the character set.
inline constexpr int CHARSET_ANSWER_MS = 300;
// How long an answer begun within CHARSET_ANSWER_MS may take to end.
inline constexpr int CHARSET_ANSWER_END_MS = 1000;

class CallerTerminal {
public:
    // What the terminal asks of the rest of the door. Each may be left
    // empty: then the caller's record asks for ANSI and screen clearing,
    // his time never runs out, and nobody is told.
    struct Ties {
        // FLAG_ANSI and FLAG_CLEAR_SCREEN as the game has them now.
        std::function<std::uint32_t()> caller_flags;
        // Milliseconds until the caller's time is used up; 0 or less once
        // it is. Asked at each turn of a key wait.
        std::function<std::int64_t(std::int64_t now_ms)> time_left_ms;
        // The game wrote a text or moved the cursor (also to a caller
        // already gone).
        std::function<void()> output;
        // The caller counts as gone from now on, for this reason.
        std::function<void(const std::string& reason)> gone;
    };

    // Takes the character set, lean output, local play (baud 0), the idle
    // timeout and the drop file's screen length from config.
    CallerTerminal(Connection& connection, const DoorConfig& config, std::function<std::int64_t()> steady_ms,
                   Ties ties);
    CallerTerminal(const CallerTerminal&) = delete;
    CallerTerminal& operator=(const CallerTerminal&) = delete;

    // ---- Output: see HostServices ----
    void write_text(std::string_view text);
    void move_cursor(int column, int line);
    // A screen file's bytes, waiting for Enter at each pause code. Once the
    // game screen's file is out, its message line is where the idle
    // warning stands.
    void show_screen(std::string_view name, std::string_view bytes);
    // The caller's screen: the size the connection tells (now: a telnet
    // caller may tell it again at any time), else the drop file's length on
    // a screen taken as 80 wide; zeros when neither tells.
    //
    // When the terminal tells a size again (NAWS, a window change signal),
    // the caller's screen counts as unknown, and once no further size came
    // for RESIZE_QUIET_MS, in whatever wait comes, it is cleared and the
    // door's whole screen drawn on it again (with lean output; the wire
    // encoder holds that screen), and a window too small for the game gets
    // the small_screen_line.
    ScreenSize screen();
    // Where DoorConfig::ask_charset says so, before any other output: what
    // the caller typed until now goes, then the terminal is asked how far
    // one UTF-8 character moves its cursor (one column: UTF-8; more, or no
    // answer within CHARSET_ANSWER_MS: code page 437), and what that drew
    // is erased. The character set the output goes in from now on.
    Charset ask_charset();
    Charset charset() const { return charset_; }
    // The game is over: the terminal's own colours back, a farewell line for
    // a caller who is gone but still there, and the last bytes out.
    void finish();

    // ---- Keys and waits: see HostServices ----
    char wait_for_key(std::string_view allowed);
    char take_waiting_key();
    std::string input_field(int max_chars, int mode);
    // The next key, whatever it is; 0 once the caller is gone, or at the
    // steady moment until_ms (-1: none). His time left does not end this
    // wait; the idle timeout does.
    char next_typed_key(std::int64_t until_ms = -1) { return next_key(false, until_ms); }
    // As many keys wait as count; 0 gives back the game's few.
    void hold_typed_keys(std::size_t count);
    // Waits so long, or until the steady moment deadline_ms; at once for a
    // caller who is gone.
    void wait_ms(std::int64_t milliseconds);
    void wait_until(std::int64_t deadline_ms);
    // Seconds without a key before the caller counts as gone, from now on
    // (0 never).
    int idle_timeout() const { return idle_timeout_seconds_; }
    void set_idle_timeout(int seconds) { idle_timeout_seconds_ = seconds; }
    // The idle time counts from now, as after a key: the door's own wait
    // that just ended (the login's delay after a failed try) was not the
    // caller's.
    void restart_idle_count();

    // ---- The caller gone ----
    // Also notices a hang-up or the end of input since the last wait.
    bool caller_gone();
    bool gone() const { return gone_; }
    std::int64_t gone_ms() const { return gone_ms_; }  // the steady moment he went
    const std::string& gone_reason() const { return gone_reason_; }  // empty while he is there
    // Applies the lost-connection rule from now on, for reason. The game's
    // output still pending goes out first with send_pending. farewell: a
    // line for a caller who is still there, sent at finish().
    void mark_gone(const std::string& reason, bool send_pending = true, const std::string& farewell = {});
    // A hang-up signal caught makes the caller gone.
    void check_signals();
    // Drops the call where the connection can (a socket); false elsewhere.
    bool hang_up() { return connection_.hang_up(); }

private:
    TerminalMode mode() const;
    // last: the door's last bytes (see wire_bytes).
    void flush(bool last = false);
    // A size told since the last look: the encoder takes it, the redraw is due.
    void notice_size_change();
    void redraw_after_resize();
    // At the door's first text or cursor move: what the caller typed until
    // now, queued or still unread, goes.
    void discard_leftovers();
    // The bytes the terminal made, as they go on the wire. last: the door's
    // last bytes, after which the terminal's attributes must be the door's.
    std::string wire_bytes(const std::string& bytes, bool last = false);
    // out_ += the SGR of a colour code ('A' ...); 0 sends nothing.
    void send_colour(char code);
    // text at (column, line), then the cursor and colour back as they were.
    void write_aside(int column, int line, std::string_view text);
    // The idle warning on the message line, and the line's own text back.
    int idle_warning_seconds() const;  // 0: no warning
    void show_idle_warning();
    void put_back_message_line();
    // The caller answered the warning: it goes, the message line comes back.
    void answer_idle_warning();
    // After the caller's bytes are decoded: bytes without a key answer too.
    void take_caller_bytes_as_answer();
    // Reads what arrives within timeout_ms (0: only what is there, -1: no
    // limit) in one wait, and decodes it into keys_.
    void read_input(int timeout_ms);
    void take_keys(const std::string& keys);
    void settle_escape();
    // Reads input until deadline_ms (-1: no deadline) or, with for_key, until
    // a key is queued; returns at once when the caller is gone. A key wait
    // ends the call when time_can_run_out and the time left reaches 0; time
    // already gone before the wait (the forfeit leaves -2) does not end it.
    void wait(std::int64_t deadline_ms, bool for_key, bool time_can_run_out = true);
    bool time_remains();  // the caller's time left is above 0 now
    // Waits; 0 once gone with no key left, or at until_ms (-1: none).
    char next_key(bool time_can_run_out, std::int64_t until_ms = -1);
    void pause_for_enter();

    Connection& connection_;
    std::function<std::int64_t()> steady_ms_;
    Ties ties_;
    Charset charset_;
    const bool ask_charset_;
    const bool lean_output_;
    const bool ctrl_c_leaves_;   // local play: Ctrl-C is the caller leaving
    const int screen_rows_;      // the drop file's screen length, 0 when not given
    int idle_timeout_seconds_;
    InputDecoder decoder_;
    OutputTranslator translator_;
    WireEncoder encoder_;
    ScreenSize encoder_screen_;  // the caller's screen as the encoder has it
    unsigned size_reports_;      // the connection's, at the last look
    std::int64_t redraw_due_ms_ = -1;  // the steady moment of the redraw after a resize; -1 none

    std::string out_;             // output waiting for the next flush
    std::deque<char> keys_;       // decoded keys not yet taken, at most key_queue_size_
    std::size_t key_queue_size_;
    std::int64_t last_input_ms_;  // last byte from the caller
    std::int64_t idle_from_ms_;   // ... or the end of the door's own wait, if later
    bool idle_warned_ = false;
    // The game's message line as the terminal last saw it written: the
    // texts after the game's last move there, while no screen clear came
    // since.
    bool at_message_line_ = false;    // output goes on from the message line
    bool message_line_known_ = false;
    std::string message_line_text_;
    bool warning_shown_ = false;      // the idle warning stands there now
    bool warning_unanswered_ = false; // the next key answers the idle warning
    int corner_columns_ = 0;          // ... in the bottom corner, this wide
    bool game_screen_up_ = false;     // the game screen's file is shown, no clear since
    bool output_begun_ = false;       // the door has written its first text
    bool gone_ = false;
    std::int64_t gone_ms_ = 0;
    std::string gone_reason_;
    std::string farewell_;
};

}  // namespace zm
