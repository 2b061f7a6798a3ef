// Code page 437 as Unicode.
#pragma once

#include <array>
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

}  // namespace zm
