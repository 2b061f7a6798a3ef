#include <string>

#include "screen/screen.h"

namespace zm {

namespace {

// Code page 437 box characters of the frame.
constexpr char BOX_TOP_LEFT = '\xC9';      // double down and right
constexpr char BOX_TOP_RIGHT = '\xBB';     // double down and left
constexpr char BOX_DOUBLE_HORIZONTAL = '\xCD';
constexpr char BOX_BOTTOM_LEFT = '\xD3';   // up double and right single
constexpr char BOX_BOTTOM_RIGHT = '\xBD';  // up double and left single
constexpr char BOX_SINGLE_HORIZONTAL = '\xC4';

// Inner width of the frame: 77 columns between its two corners, 79 in all,
// so the frame never wraps on an 80-column screen.
constexpr std::size_t FRAME_INNER_WIDTH = 77;

// One frame line in the frame's colour, ended by a new line.
std::string frame_line(char left, char fill, char right) {
    std::string line = "\x04";
    line += left;
    line.append(FRAME_INNER_WIDTH, fill);
    line += right;
    line += '\n';
    return line;
}

}  // namespace

std::string frame_top_line() { return frame_line(BOX_TOP_LEFT, BOX_DOUBLE_HORIZONTAL, BOX_TOP_RIGHT); }
std::string frame_bottom_line() { return frame_line(BOX_BOTTOM_LEFT, BOX_SINGLE_HORIZONTAL, BOX_BOTTOM_RIGHT); }

void draw_game_screen(Game& game) {
    HostServices& host = game.host;
    host.move_cursor(1, 1);
    host.print_text("\f");
    host.print_text("%s", frame_top_line().c_str());
    host.print_text("\x04\xBA%.*s\x04\xBA\n", static_cast<int>(BANNER_TEXT.size()), BANNER_TEXT.data());
    // The configuration name fills the banner's blank stretch, columns 29 to 54.
    host.move_cursor(29, 2);
    host.print_text("\x01%-26.26s\n", host.outside_text(host.config_name).c_str());
    host.print_text("%s", frame_bottom_line().c_str());
    // The board's screen file draws the rest of the machine from line 4 on;
    // the status fields then go over it.
    host.run_menu_function(5, SCREEN_GAME);
    show_status_field(host, TIME_LEFT_LINE, host.time_left());
    // After a deposit the time left is lower than at the command prompt.
    compute_pulls_affordable(game);
    show_status_field(host, PULLS_LINE, game.state.pulls_affordable);
    show_status_field(host, STAKE_LINE, game.settings.credits);
    show_status_field(host, TURNS_LEFT_LINE, game.settings.maxturn);
}

}  // namespace zm
