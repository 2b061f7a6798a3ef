// Score bulletins: what the game end's scan of the play log found (the top
// scores the viewer shows and today's players, newest first) as three files
// for the board: an ANSI screen and a plain text for its bulletins, a page
// for its web server.
//
// Names and every other byte of the log are outside text: in the two screen
// files by the viewer's rule for a terminal that takes the bytes as they are
// (controls as '?'), in the page the same and then escaped for HTML.
#pragma once

#include <string>

#include "host/host_services.h"

namespace zm {

inline constexpr const char* BULLETIN_ANSI_NAME = "SCORES.ANS";  // code page 437 with colour
inline constexpr const char* BULLETIN_TEXT_NAME = "SCORES.ASC";  // code page 437, no escape sequence
inline constexpr const char* BULLETIN_PAGE_NAME = "scores.html"; // UTF-8, no script

// The three files' bytes.
std::string bulletin_ansi(const PlayLogScores& scores);
std::string bulletin_text(const PlayLogScores& scores);
std::string bulletin_page(const PlayLogScores& scores);

// Writes the three files into dir, each to a temporary file of its own named
// for node and this process and renamed over the old one, so that nodes
// ending at once leave whole files. Empty when all three were written, else
// "cannot write PATH: REASON" for the first that was not (the others are
// still tried).
std::string write_bulletins(const std::string& dir, const PlayLogScores& scores, int node);

}  // namespace zm
