/*
 * Runs one game from start-up to exit: the day's limits are checked first, then a loop reads one
 * command key at a time and acts on it. The loop has no normal way out. A quit, a spent limit or
 * too little time calls game_end, and the GameExit exception unwinds to run_as_entry, which turns
 * it into a return code. The handlers share the Game object, whose settings must be loaded by
 * start_up before the loop begins.
 */
#include <array>
#include <string_view>

#include "game_exit.h"

#include "game/game.h"
#include "records/node_activity.h"
#include "records/records.h"
#include "screen/screen.h"

namespace zm {

namespace {

enum class Command { Pull, Redraw, Prices, Help, Deposit, Leave };

struct CommandKey {
    char key;  // as the host returns it: letters in upper case
    Command command;
};

// The command prompt's keys. V is not one of them: it used to spin the reels
// without taking the stake.
constexpr std::array<CommandKey, 8> COMMAND_KEYS{{
    {'T', Command::Deposit},
    {'R', Command::Redraw},
    {'P', Command::Pull},
    {'L', Command::Prices},
    {'Q', Command::Leave},
    {'H', Command::Help},
    {KEY_ESC, Command::Leave},
    {KEY_ENTER, Command::Pull},
}};
constexpr std::string_view COMMAND_KEY_SET = "TRPLQH\x1b\r";

// Compares size and order at compile time, so a key added to the table but not to the string the
// host waits on stops the build.
constexpr bool key_set_matches_table() {
    if (COMMAND_KEY_SET.size() != COMMAND_KEYS.size()) return false;
    for (std::size_t i = 0; i < COMMAND_KEYS.size(); ++i)
        if (COMMAND_KEY_SET[i] != COMMAND_KEYS[i].key) return false;
    return true;
}
static_assert(key_set_matches_table());

Command command_of(char key) {
    for (const auto& entry : COMMAND_KEYS)
        if (entry.key == key) return entry.command;
    return Command::Leave;  // the host returns only keys of the set
}

[[noreturn]] void end_with_max_turns(Game& game) {
    game.host.print_text("%s", MAX_TURNS_TEXT);
    game.host.pause_seconds(2);
    game_end(game);
}

// Once per game, right after start-up.
void daily_check(Game& game) {
    // The scan takes the turns already logged today off settings.maxturn: a limit of 10 with 10
    // logged becomes 0, so the next test ends the game even with turns_played at 0. That test
    // comes before day_limit_reached, which a maxturn of 0 also sets, so that the turn message is
    // still shown.
    scan_play_log(game);
    if (game.state.turns_played >= game.settings.maxturn) end_with_max_turns(game);
    if (game.state.day_limit_reached) game_end(game);
    check_terminal_settings(game);
    compute_pulls_affordable(game);
    draw_game_screen(game);
}

[[noreturn]] void bank_broken(Game& game) {
    HostServices& host = game.host;
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    // The literal is split because the C after \x01 is a hex digit and would be read as part of
    // the escape.
    host.print_text("\x01"
                    "Congratulations\x07,\x03 you've broke the bank");
    set_node_activity(host, ACTIVITY_WON);
    host.pause_seconds(1);
    show_pull_prompt(host);
    time_deposit(game);
    if (game.state.show_topscore) {
        (void)host.show_screen_with_keys(SCREEN_TOP_SCORE, "XxQq");
    } else {
        host.pause_seconds(2);
    }
    game_end(game);
}

void after_turn_checks(Game& game) {
    GameState& state = game.state;
    state.turns_played = clamp16(state.turns_played + 1);
    if (state.turns_played >= game.settings.maxturn) end_with_max_turns(game);
    // Net minutes won in this game: starting at 40 with maxwins 30, the bank breaks at 70.
    // Deposited minutes have left time_left and no longer count.
    if (game.host.time_left() - state.start_time_left >= game.settings.maxwins) bank_broken(game);
}

// A board screen file, standing until the caller's Enter; then the game
// screen again.
void show_board_screen(Game& game, const char* name) {
    game.host.run_menu_function(5, name);
    wait_for_enter_at_prompt(game);
    game.host.print_text("\f");
    draw_game_screen(game);
}

}  // namespace

void compute_pulls_affordable(Game& game) {
    // Before start_up has read the settings there is no stake to divide by.
    if (game.settings.credits < 1) return;
    // Whole pulls only: 47 minutes at 5 a pull give 9.
    game.state.pulls_affordable = static_cast<std::int16_t>(game.host.time_left() / game.settings.credits);
}

void main_loop(Game& game) {
    HostServices& host = game.host;
    daily_check(game);
    for (;;) {
        if (game.state.redraw_requested) {
            draw_game_screen(game);
            game.state.redraw_requested = false;
        }
        host.refresh_status();
        if (short_on_time(host.time_left(), game.settings.credits)) {
            host.print_text("\f\n\x01 Sorry your short on time, returning to the BBS");
            host.pause_seconds(2);
            game_end(game);
        }
        compute_pulls_affordable(game);
        switch (command_of(host.wait_for_key(COMMAND_KEY_SET))) {
            case Command::Pull:
                // The stake goes before the spin, and the checks follow the payout so that they
                // see this turn's winnings.
                take_stake(game);
                spin_and_pay(game);
                after_turn_checks(game);
                break;
            case Command::Redraw:
                game.state.redraw_requested = true;
                break;
            case Command::Prices:
                show_board_screen(game, SCREEN_PRICES);
                break;
            case Command::Help:
                show_board_screen(game, SCREEN_HELP);
                break;
            case Command::Deposit:
                time_deposit(game);
                host.print_text("\f");
                draw_game_screen(game);
                break;
            case Command::Leave:
                game_end(game);
        }
    }
}

int run_as_entry(Game& game, const std::function<void(Game&)>& body) {
    try {
        body(game);
    } catch (const detail::GameExit&) {
    }
    return 0;
}

int run_game(HostServices& host, std::span<const std::string> words) {
    Game game(host);
    // Copying the span copies only the view, so the caller's strings must outlive this call.
    return run_as_entry(game, [words](Game& g) {
        start_up(g, words);
        if (g.state.show_log_only) game_end(g);
        main_loop(g);
    });
}

}  // namespace zm
