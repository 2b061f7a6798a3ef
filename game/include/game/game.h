// Game control and the slot machine: the records of one game and the
// operations that run it.
//
// One Game is made for each call of the entry (run_game); it holds the
// settings and the state of that game and the host it runs on, so every game
// (and every test) starts clean. game_end never returns: it leaves through
// the entry from whatever depth it is called.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/host_services.h"

namespace zm {

// A reel symbol, 0 to 9: COINS CHERRY BANANA ORANGE LEMONS PLUMS BAR SKULLS
// CLOWNS DICE. The table of texts and colours is in screen/screen.h.
using ReelSymbol = int;
inline constexpr ReelSymbol SYMBOL_CHERRY = 1;
inline constexpr ReelSymbol SYMBOL_BAR = 6;
inline constexpr ReelSymbol SYMBOL_SKULLS = 7;
// Before the first pull the first reel holds no symbol, so any can come up.
inline constexpr ReelSymbol NO_SYMBOL = -1;

// The text both top scores show until a line of the play log replaces it:
// "Sorry No Winners Today !!" and 25 spaces, 50 characters.
inline constexpr std::string_view NO_WINNERS_TEXT =
    "Sorry No Winners Today !!                         ";
static_assert(NO_WINNERS_TEXT.size() == 50);

// The settings file, in the directory settings_dir gives; the door finds it
// in any letter case.
inline constexpr const char* SETTINGS_FILE_NAME = "HZWSLOTS.INI";

// The settings file's directory: the one HZW names, else the system
// directory (system_path, with its closing '/'). An empty HZW names none,
// or the file would be looked for at the root. The result ends with '/'.
std::string settings_dir(const std::optional<std::string>& hzw, const std::string& system_path);

// The board's screen files the game shows; found in any letter case.
inline constexpr const char* SCREEN_GAME = "SLOT_SCR";       // under the game screen
inline constexpr const char* SCREEN_PRICES = "SLOT_PRC";     // key L
inline constexpr const char* SCREEN_HELP = "SLOT_HLP";       // key H
inline constexpr const char* SCREEN_TOP_SCORE = "topscore";  // after the bank is broken

// The settings file's values, zero until start_up fills them.
struct GameSettings {
    std::int16_t credits = 0;  // stake in minutes per pull
    std::int16_t maxturn = 0;  // pulls a day; from the daily scan on, pulls left today
    std::int16_t maxwins = 0;  // minutes won that break the bank, and cap a day
    std::int16_t animspd = 0;  // ms after each reel, fitted to the connection speed
};

// The running game.
struct GameState {
    // -- start-up --
    std::int16_t start_time_left = 0;  // time_left when the game began
    bool show_topscore = true;         // cleared by the letter Q
    bool show_log_only = false;        // set by the letter S

    // -- main loop --
    std::int16_t turns_played = 0;      // pulls made in this game
    std::int16_t pulls_affordable = 0;  // time_left / credits, as the screen shows it
    bool redraw_requested = false;      // key R: redraw at the next pass
    bool day_limit_reached = false;     // set by scan_play_log

    // -- terminal settings the game switched on, to undo at the end --
    bool ansi_switched = false;
    bool screen_clear_switched = false;

    // -- the turn --
    std::array<ReelSymbol, 3> reel_symbols{NO_SYMBOL, NO_SYMBOL, NO_SYMBOL};
    bool cherry_bonus = false;  // values of one evaluation
    bool skulled = false;
    bool pair_win = false;
    bool triple_win = false;
    std::int16_t pay_multiplier = 0;
    std::int16_t pay_divisor = 1;
    bool play_log_written = false;  // the forfeit already wrote this game's line

    // -- time deposit --
    std::int16_t deposited_minutes = 0;

    // -- daily records --
    bool max_turns_reached = false;
    bool max_wins_reached = false;
    std::string today_top_text{NO_WINNERS_TEXT};    // 50 characters
    std::string highest_top_text{NO_WINNERS_TEXT};  // 50 characters
    PlayLogScores scores;        // the last scan's lines, for the host's bulletins
    bool scores_whole = false;   // ... read to the log's end
};

struct Game {
    explicit Game(HostServices& h) : host(h) {}
    HostServices& host;
    GameSettings settings;
    GameState state;
};

// ---- The entry ---------------------------------------------------------------

// Plays one game for the caller on host. words are the command-line words,
// words[0] the module's own name; Q (no top-score screen) and S (show the play
// log only) are read from the first letter of words 1 and 2. Returns 0, once
// game_end has given control back.
int run_game(HostServices& host, std::span<const std::string> words);

// Runs body as the module's entry: returns 0 when game_end gives control back
// from any depth inside it, or when body returns.
int run_as_entry(Game& game, const std::function<void(Game&)>& body);

// The entry's steps after start_up: daily check, command loop, endings.
void main_loop(Game& game);

// ---- Start-up ------------------------------------------------------------------

// Records the time left, announces the game, reads Q and S and, unless S,
// the settings file, and fits animspd to the connection speed.
void start_up(Game& game, std::span<const std::string> words);

// The settings file's keys, in the order start_up reads them, and what the
// game makes of their values. A value is read as text of three characters
// and parsed by the number rule; some values are replaced.
enum class SettingReplaced : unsigned char {
    nothing,    // every value stands as parsed
    zero,       // 0 takes the fallback
    below_one,  // 0 and negative values take the fallback
};
struct SettingKey {
    std::string_view name;
    std::int16_t GameSettings::*field;
    SettingReplaced replaced;
    std::int16_t fallback;
    // What a value below 1 that stands does to the game, or empty.
    std::string_view when_below_one;
};
inline constexpr std::array<SettingKey, 4> SETTING_KEYS{{
    {"CREDITS", &GameSettings::credits, SettingReplaced::below_one, 1, {}},
    {"MAXTURN", &GameSettings::maxturn, SettingReplaced::nothing, 0, "nobody can play"},
    {"MAXWINS", &GameSettings::maxwins, SettingReplaced::below_one, 30, {}},
    {"ANIMSPD", &GameSettings::animspd, SettingReplaced::zero, 50, "the reels do not pause"},
}};
// The size given to read_ini_value: three characters and the end.
inline constexpr std::size_t SETTING_TEXT_SIZE = 4;

// The value the game takes for a value text, before the speed fitting.
std::int16_t setting_value(const SettingKey& key, std::string_view text);
// What is wrong with a key's whole value text as the file gives it, and
// what the game does instead ("is not a whole number; nobody can play");
// empty when the game takes the value as written.
std::string setting_note(const SettingKey& key, std::string_view text);
// The same for a key the file does not hold; empty when its fallback serves.
std::string missing_setting_note(const SettingKey& key);

// The stake as start_up would take it from the settings file the host names.
std::int16_t read_stake(HostServices& host);
// The command loop's time check: a caller with no more time left than
// twice the stake may not go on.
constexpr bool short_on_time(std::int32_t time_left, std::int16_t credits) {
    return time_left <= 2 * static_cast<std::int32_t>(credits);
}

// ---- Terminal settings -----------------------------------------------------------

// Switches the caller's ANSI and screen-clear settings on where they are off,
// telling him so; remembers what it switched.
void check_terminal_settings(Game& game);
// Switches off what check_terminal_settings switched on. Prints nothing.
void restore_terminal_settings(Game& game);
// Discards keys typed ahead, then waits for Enter.
void wait_for_enter(Game& game);
// wait_for_enter for a screen that shows no prompt of its own: "[Enter]" in
// the bottom-right corner first (on the cursor's line while ANSI is off).
void wait_for_enter_at_prompt(Game& game);

// Sets pulls_affordable from the time left now. Wherever the screen shows
// the time left, the pulls it affords follow it.
void compute_pulls_affordable(Game& game);

// ---- The turn ------------------------------------------------------------------------

// The values of evaluating three reels, before any payout.
struct ReelEvaluation {
    bool cherry_bonus = false;
    bool skulled = false;
    bool pair_win = false;
    bool triple_win = false;
    std::int16_t pay_divisor = 1;
};
ReelEvaluation evaluate_reels(ReelSymbol a, ReelSymbol b, ReelSymbol c);

// The pay table's multiplier for a first-reel symbol; 0 for SKULLS or a value
// outside 0 to 9.
std::int16_t pay_multiplier_of(ReelSymbol symbol);

// Takes the stake and writes the status fields of the turn under way.
void take_stake(Game& game);
// Spins, evaluates and pays; on the skull rule forfeits the caller's time and
// ends the call (returning only if the host's end_call does).
void spin_and_pay(Game& game);

// ---- Time deposit ------------------------------------------------------------------------

// Offers the minutes won in this game and not yet deposited.
void time_deposit(Game& game);

// On the message line when the host could not keep a deposit: 41 columns,
// which cover the prompt and the entry before it.
inline constexpr const char* DEPOSIT_NOT_MADE_TEXT = "\x01Sorry\x07,\x03 your deposit could not be made now";

// The two daily limits, as the caller is told of them.
inline constexpr const char* MAX_TURNS_TEXT =
    "\f\n\x01Hey there \x07!!!\x03 you reached your maximum turns for today";
inline constexpr const char* MAX_WINS_TEXT =
    "\f\n\x01Hey there \x07!!!\x03 Getting A Bit Greedy ??, You've Won Enough Today";

// ---- Game end ------------------------------------------------------------------------------

// The one way out: tells the reason for a daily limit, records the game,
// shows the play log, restores the terminal settings and gives control back
// to the host through the entry. Never returns.
[[noreturn]] void game_end(Game& game);

}  // namespace zm
