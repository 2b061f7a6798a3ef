// Screen presentation: colours, the reel row, the pull prompt and the game
// screen.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "game/game.h"
#include "host/host_services.h"

namespace zm {

// ---- Tables ----------------------------------------------------------------------

// One reel symbol as the caller sees it: a six-character word in a colour.
struct SymbolInfo {
    std::string_view text;  // exactly six characters, padded with spaces
    int colour;             // colour index for set_foreground
};

// Indexed by ReelSymbol.
inline constexpr std::array<SymbolInfo, 10> SYMBOLS{{
    {"COINS ", 6},
    {"CHERRY", 4},
    {"BANANA", 14},
    {"ORANGE", 12},
    {"LEMONS", 14},
    {"PLUMS ", 5},
    {" BAR  ", 7},
    {"SKULLS", 15},
    {"CLOWNS", 11},
    {" DICE ", 8},
}};

// PC text-mode colour index 0 to 15 -> SGR sequence; 8 to 15 are bold.
inline constexpr std::array<std::string_view, 16> COLOUR_SEQUENCES{{
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m",
    "\x1b[0;31m", "\x1b[0;35m", "\x1b[0;33m", "\x1b[0;37m",
    "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
}};

// The banner inside the frame's second line: "HzW" in three colours, the
// name and the version, then 51 spaces; 77 columns on screen.
inline constexpr std::string_view BANNER_TEXT =
    " \x01H\x07z\x04W \x03Zephyrmandolin \x07V1.30 \x03"
    "                                                   ";

// The game's integrity check: the banner it draws is the one it was built with.
constexpr unsigned banner_checksum(std::string_view text) {
    unsigned sum = 0;
    for (char c : text) sum = sum * 31u + static_cast<unsigned char>(c);
    return sum;
}
static_assert(banner_checksum(BANNER_TEXT) == 0x9ae848ecu, "the title banner has been altered");

// Places on the game screen (column, line).
inline constexpr int REEL_LINE = 5;
inline constexpr int REEL_COLUMN = 30;  // plus the reel's position value 0, 10 or 20
inline constexpr int MESSAGE_COLUMN = 22;
inline constexpr int MESSAGE_LINE = 16;
inline constexpr int STATUS_COLUMN = 4;
inline constexpr int TIME_LEFT_LINE = 7;
inline constexpr int PULLS_LINE = 10;
inline constexpr int STAKE_LINE = 13;
inline constexpr int TURNS_LEFT_LINE = 16;
inline constexpr int TURN_NUMBER_LINE = 19;

// ---- Operations ---------------------------------------------------------------------

// Sends the colour's SGR sequence; nothing for an index outside 0 to 15.
void set_foreground(HostServices& host, int colour);
// Draws symbol in the cell of the reel at position value 0, 10 or 20; nothing
// for a symbol outside 0 to 9.
void draw_reel_cell(HostServices& host, int position, ReelSymbol symbol);
// Empties the three reel cells.
void blank_reels(HostServices& host);
// " PULL HANDLE .." on the message line, columns 22 to 62.
void show_pull_prompt(HostServices& host);
// Writes one status field: "^B%3d" at (4, line).
void show_status_field(HostServices& host, int line, int value);
// Clears the screen and draws frame, banner, the board's SLOT_SCR screen and
// the four status fields.
void draw_game_screen(Game& game);

// The frame around the banner, lines 1 and 3 of the game screen: each in
// the frame's colour and ended by a new line. Its sides on line 2 are
// FRAME_SIDE.
std::string frame_top_line();
std::string frame_bottom_line();
inline constexpr std::string_view FRAME_SIDE = "\x04\xBA";

}  // namespace zm
