#include "screen/screen.h"

namespace zm {

namespace {

// Six blanks: one reel cell's width.
constexpr const char* BLANK_CELL = "      ";

}  // namespace

void set_foreground(HostServices& host, int colour) {
    if (colour < 0 || colour >= static_cast<int>(COLOUR_SEQUENCES.size())) return;
    const std::string_view sequence = COLOUR_SEQUENCES[static_cast<std::size_t>(colour)];
    host.print_text("%.*s", static_cast<int>(sequence.size()), sequence.data());
}

void draw_reel_cell(HostServices& host, int position, ReelSymbol symbol) {
    if (symbol < 0 || symbol >= static_cast<int>(SYMBOLS.size())) return;
    const SymbolInfo& info = SYMBOLS[static_cast<std::size_t>(symbol)];
    // The colour goes out before the cursor moves; the cell has no background
    // of its own.
    set_foreground(host, info.colour);
    host.move_cursor(REEL_COLUMN + position, REEL_LINE);
    host.print_text("%.*s", static_cast<int>(info.text.size()), info.text.data());
    host.print_text("\x07");
}

void blank_reels(HostServices& host) {
    for (int position : {0, 10, 20}) {
        host.move_cursor(REEL_COLUMN + position, REEL_LINE);
        host.print_text("%s", BLANK_CELL);
    }
    host.print_text("\x07");
}

void show_pull_prompt(HostServices& host) {
    host.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE);
    // The trailing blanks wipe the rest of any longer message: columns 22 to 62.
    host.print_text("\x03 PULL HANDLE ..                          ");
}

void show_status_field(HostServices& host, int line, int value) {
    host.move_cursor(STATUS_COLUMN, line);
    host.print_text("\x02%3d", value);
}

}  // namespace zm
