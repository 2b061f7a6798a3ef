// Code page 437 as Unicode.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zm {

// Unicode code point of each code page 437 byte. Bytes below 0x20 map to the
// DOS glyphs; callers that treat them as controls do so before looking here.
extern const std::array<char32_t, 256> CP437_UNICODE;

// Appends code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Code page 437 text (no controls) as UTF-8.
std::string cp437_to_utf8(std::string_view text);

// UTF-8 text as code page 437; characters outside it become '?'.
std::string utf8_to_cp437(std::string_view text);

// Names as long as boards keep them: the log viewer's line leaves 38
// columns for one, so a longer name would wrap and scroll a full page off
// the screen.
inline constexpr std::size_t LONGEST_SHOWN_NAME = 35;

// A text from outside (the caller's or the board's name) as the game shows
// and stores it: at most LONGEST_SHOWN_NAME characters, control bytes as '?'.
std::string shown_name(std::string name);

}  // namespace zm
