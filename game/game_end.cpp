#include "game_exit.h"

#include "game/game.h"
#include "records/records.h"

namespace zm {

namespace {

// A daily limit found at the start: the reason, then the log as the start's
// scan left it. Nothing is recorded, for nothing was played.
[[noreturn]] void end_for_daily_limit(Game& game, const char* reason) {
    game.host.print_text("%s", reason);
    game.host.pause_seconds(2);
    restore_terminal_settings(game);
    show_play_log(game);
    detail::leave_game();
}

void log_result(Game& game) {
    HostServices& host = game.host;
    const GameState& state = game.state;
    if (state.show_log_only) {
        host.write_system_log(0, "HZW SLOT : Shown The PlayersLog / HighScore.");
        return;
    }
    const std::int32_t now = host.time_left();
    const std::int32_t start = state.start_time_left;
    if (now > start) {
        host.write_system_log(0, "HZW SLOT : %03d Minutes Won ", now - start + state.deposited_minutes);
    } else if (now < start) {
        // Deposits are not counted against a loss.
        host.write_system_log(0, "HZW SLOT : %03d Minutes Lost", start - now);
    } else if (state.deposited_minutes == 0) {
        host.write_system_log(0, "HZW SLOT : User Broke even  ");
    }
    // Back at the start with minutes deposited: the winnings went to the
    // bank and the deposit's own line has told of them.
}

}  // namespace

void game_end(Game& game) {
    if (game.state.max_turns_reached)
        end_for_daily_limit(game, MAX_TURNS_TEXT);
    if (game.state.max_wins_reached)
        end_for_daily_limit(game, MAX_WINS_TEXT);

    append_play_log(game, game.state.turns_played);
    log_result(game);
    // The second scan sees this game's line, so the viewer's top scores
    // include it; the host's bulletins are made from the same pass.
    scan_play_log(game);
    if (game.state.scores_whole) game.host.scores_scanned(game.state.scores);
    show_play_log(game);
    game.host.print_text("\f");
    restore_terminal_settings(game);
    game.host.refresh_status();
    detail::leave_game();
}

}  // namespace zm
