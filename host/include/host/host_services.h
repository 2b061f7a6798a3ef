// The host interface: everything the game needs from the board that runs it.
//
// The game reaches the caller, his record and the host's files only through
// HostServices. Two hosts implement it: the door host (play/door_host.h) over
// a real terminal or socket, and the scripted host of the tests.
//
// Lost connection. Once the caller is gone (end of input, read error, hang-up
// signal, idle timeout, time used up during a wait) every host behaves alike,
// so that the game leaves through its own end and nothing waits or spins:
//   - no further key is taken: keys typed ahead and not yet taken are
//     dropped, for the caller who typed them is no longer there to see
//     what they do;
//   - output is dropped;
//   - pause_seconds and delay_ms return at once;
//   - take_waiting_key returns 0;
//   - wait_for_key returns Esc where the allowed keys hold it, else Enter
//     where they hold it, else the first allowed key;
//   - input_field returns an empty entry;
//   - caller_gone() is true.
// Keys typed ahead wait in a small queue, like a keyboard buffer: what does
// not fit is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define ZM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace zm {

// ---- The caller's record --------------------------------------------------

// Bits of UserRecord::flags that the game switches on for a game and back.
inline constexpr std::uint32_t FLAG_ANSI = 2;          // ANSI graphics on
inline constexpr std::uint32_t FLAG_CLEAR_SCREEN = 8;  // screen clearing on

struct UserRecord {
    std::string name;                 // code page 437; control bytes already shown as '?'
    std::int32_t bank_minutes_1 = 0;  // deposit counter, 32-bit
    std::uint32_t flags = FLAG_ANSI | FLAG_CLEAR_SCREEN;
    std::int16_t bank_minutes_2 = 0;  // deposit counter, 16-bit
    std::int16_t bank_minutes_3 = 0;  // deposit counter, 16-bit
};

struct HostDate {
    int day = 1;      // 1 to 31
    int month = 1;    // 1 to 12
    int year = 2000;  // full year; the game keeps year % 100
};

// What a whole scan of the play log found for the board's score bulletins:
// the lines as the log holds them, without their line ends, not yet made
// fit for any screen.
struct PlayLogScores {
    HostDate date;             // the day the scan took for today
    std::string highest_line;  // the line of the highest score ever; empty: none
    std::string today_line;    // the line of today's highest score; empty: none
    std::vector<std::string> today_lines;  // today's lines, newest first
};
// Today's lines a scan keeps: a bulletin lists no more.
inline constexpr std::size_t TODAY_LINES_KEPT = 20;

// ---- Keys -------------------------------------------------------------------

inline constexpr char KEY_ENTER = '\r';
inline constexpr char KEY_ESC = '\x1b';

// The key as the allowed set lists it (letters match in either case), or 0.
char matching_key(std::string_view allowed, char key);
// What wait_for_key returns once the caller is gone: Esc where allowed holds
// it, else Enter, else the first allowed key.
char key_for_gone_caller(std::string_view allowed);

// ---- The host's small standard library -------------------------------------

// The seedable pseudo-random generator: the 15-bit linear congruential
// generator of DOS-era C libraries. Which symbols a reel can show depends on
// this exact sequence, so it must never change.
class HostRandom {
public:
    void seed(std::uint16_t value) { state_ = value; }
    // Next value of the sequence, 0 to 32767.
    int next() {
        state_ = state_ * 22695477u + 1u;
        return static_cast<int>((state_ >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t state_ = 1;
};

// Decimal parsing as the game's files and fields need it: leading blanks
// skipped, an optional sign, digits up to the first other character; no
// digits gives 0. The result saturates at the int32 range.
std::int32_t parse_decimal(std::string_view text);

// printf into a std::string.
std::string format_text(const char* format, ...) ZM_PRINTF(1, 2);

// Text from outside the game (a caller's name, the board's name, a play-log
// line, a path) as it may reach a terminal: the C0 controls and DEL as '?',
// and with eight_bit also 0x90, 0x9B, 0x9C, 0x9D, 0x9E and 0x9F, which a
// terminal that takes the bytes as they are reads as the start or end of a
// control sequence (in code page 437 they are the letters É ¢ £ ¥ ₧ ƒ).
std::string shown_outside_text(std::string_view text, bool eight_bit);

// Saturating conversion to the game's 16-bit counters.
std::int16_t clamp16(std::int64_t value);

// ---- The interface -----------------------------------------------------------

class HostServices {
public:
    virtual ~HostServices() = default;

    // -- Caller output --

    // printf-style text to the caller; see write_text.
    void print_text(const char* format, ...) ZM_PRINTF(2, 3);
    // Code page 437 bytes. ^A ^B ^C ^D ^F ^G ^Q select colours, ^L clears the
    // screen, ^J ends the line and goes to column 1 of the next, ^M is a
    // carriage return, ANSI sequences pass unchanged.
    virtual void write_text(std::string_view text) = 0;
    // Next output starts at (column, line), both from 1.
    virtual void move_cursor(int column, int line) = 0;

    // -- Caller input --

    // Waits for one of the allowed keys and returns it as listed in allowed
    // (a letter typed in either case returns the listed letter).
    virtual char wait_for_key(std::string_view allowed) = 0;
    // A key typed ahead, or 0 at once when none is waiting.
    virtual char take_waiting_key() = 0;
    // Up to max_chars typed characters, ended by Enter. Mode 3 takes digits.
    virtual std::string input_field(int max_chars, int mode) = 0;

    // -- Waits -- (a count of 0 or less returns at once)

    virtual void pause_seconds(std::int32_t seconds) = 0;
    virtual void delay_ms(std::int32_t milliseconds) = 0;

    // -- The caller's time --

    // Minutes left, showing every adjust_time at once.
    virtual std::int16_t time_left() = 0;
    // Adds minutes (negative takes them); the result is clamped to int16.
    virtual void adjust_time(std::int32_t minutes) = 0;

    // -- The board --

    // One line in the system log; printf-style.
    void write_system_log(int level, const char* format, ...) ZM_PRINTF(3, 4);
    virtual void write_system_log_text(int level, std::string_view line) = 0;
    // A record of the game (its play-log line, the node activity file)
    // could not be written: path names the file, reason says why. The game
    // goes on as if it had been, and the caller is told nothing; the host
    // tells the sysop.
    virtual void record_not_written(const std::string& path, std::string_view reason) = 0;
    // Function 5 shows the screen file named by data.
    virtual void run_menu_function(int function, std::string_view data) = 0;
    // Shows a screen file and waits for one of keys; returns it (0 when none).
    virtual char show_screen_with_keys(std::string_view name, std::string_view keys) = 0;
    // Takes in changes to the caller's record and keeps them; after a
    // deposit time_left is lower by the minutes deposited. True when the
    // changes are kept (or there were none). False when changed deposit
    // counters could not be kept: they are then back as the host keeps
    // them, time_left is as before, and the host's system log says why.
    virtual bool refresh_status() = 0;
    // Ends the caller's connection; the door host does not return.
    virtual void end_call() = 0;
    // The key's value text from a settings file, cut to size - 1 characters;
    // empty when the file or key is missing.
    virtual std::string read_ini_value(const std::string& path, std::string_view key,
                                       std::size_t size) = 0;
    virtual std::optional<std::string> get_environment(const char* name) = 0;
    // The game end's scan has read the whole play log, this game's line
    // included: what it found, for a host that writes score bulletins.
    // Nothing it does reaches the caller.
    virtual void scores_scanned(const PlayLogScores& scores) { (void)scores; }

    // -- Clock and connection --

    // The reels' clock in whole seconds: one value however often a second
    // reads it. Calendar time, or (the door host's keyed clock) seconds in
    // an order only that host knows.
    virtual std::uint32_t clock_seconds() = 0;
    // True once the lost-connection rule applies. Cheap enough to ask every
    // few thousand lines of a long file.
    virtual bool caller_gone() = 0;

    // -- Host variables, set before the game starts --

    HostRandom random;
    UserRecord current_user;
    // Today. The host keeps it current: a game that runs past midnight sees
    // the new date after its next call of time_left().
    HostDate current_date;
    std::int16_t node_number = 1;
    std::string system_path;  // the host's directory, ending with '/'
    std::string config_name;  // the configuration name text shown in the banner
    std::int32_t baud_rate = 0;  // 0 for a local login
    // True when the caller's terminal gets the code page 437 bytes as they
    // are; false when the host turns them into letters of another set.
    bool eight_bit_output = true;

    // Text from outside the game as the caller may see it: shown_outside_text
    // for his terminal. The game's own texts need none of it.
    std::string outside_text(std::string_view text) const {
        return shown_outside_text(text, eight_bit_output);
    }
};

}  // namespace zm
