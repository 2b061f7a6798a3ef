#include "game/game.h"
#include "game/game_exit.h"

namespace zm {

int run_as_entry(Game& game, const std::function<void(Game&)>& body) {
    try {
        body(game);
    } catch (const detail::GameExit&) {
    }
    return 0;
}

int run_game(HostServices& host, std::span<const std::string> words) {
    Game game(host);
    return run_as_entry(game, [words](Game& g) {
        start_up(g, words);
        if (g.state.show_log_only) game_end(g);
        main_loop(g);
    });
}

void main_loop(Game& game) { game_end(game); }

}  // namespace zm
