// What the door host is told of the caller and the board, wherever it came
// from: a drop file, the command line or a login.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/dropfile.h"
#include "board/write_back.h"
#include "play/reel_clock.h"
#include "terminal/output_translator.h"

namespace zm {

// Everything the door host needs to know of the caller and the board.
struct DoorConfig {
    std::string user_name = "Sysop";  // code page 437; control bytes are shown as '?'
    std::int32_t minutes = 60;        // time left at the start
    int node = 1;                     // 1 to HIGHEST_NODE
    std::int32_t baud = 0;            // 0 for a local login, where Ctrl-C leaves
    std::string board_name = "Local Board";  // the configuration name text of the banner
    Charset charset = Charset::Utf8;
    // Nothing at the start told the character set: the terminal is asked
    // (CallerTerminal::ask_charset), charset serving until it answers.
    bool ask_charset = false;
    bool ansi = true;                 // the caller's ANSI setting at the start
    bool clear_screen = true;         // the caller's screen-clear setting at the start
    int screen_rows = 0;              // the drop file's screen length; 0 when not given
    int idle_timeout_seconds = 300;   // no key this long: the caller is gone; 0 never
    ReelClockKind reel_clock = ReelClockKind::Keyed;  // what clock_seconds gives the reels
    std::string system_dir;           // logs, settings, node files and the user store
    std::vector<std::string> screen_dirs;  // searched in order for screen files
    WriteBackPlan write_back;              // what reaches the board when the game ends
    std::string bulletin_dir;              // the score bulletins' directory; empty: none written
    // The host's bytes through the wire encoder (terminal/wire_encoder.h); off,
    // they go out as the host makes them (tests and the bytes bench
    // compare the two).
    bool lean_output = true;
};

}  // namespace zm
