/*
 * Formats printf-style text into strings and holds the stateless helpers for keys, numbers and
 * outside text. print_text and write_system_log both build the whole string through vformat first,
 * then hand it to write_text or write_system_log_text, which each host implements. A host
 * therefore receives finished text and never a format or argument list.
 */
#include "host/host_services.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace zm {

namespace {

std::string vformat(const char* format, va_list args) {
    // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh
    // for a second pass. A result of 255 characters still fits small; one of 300 is formatted
    // again into 301 bytes, then cut to 300 to drop the terminator.
    va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    return out;
}

void HostServices::print_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    write_text(out);
}

void HostServices::write_system_log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = vformat(format, args);
    va_end(args);
    write_system_log_text(level, out);
}

std::string shown_outside_text(std::string_view text, bool eight_bit) {
    std::string out(text);
    for (char& c : out) {
        // Plain char may be signed, which would make 0x90 negative and break the range tests.
        const auto byte = static_cast<unsigned char>(c);
        const bool control = byte < 0x20 || byte == 0x7F;
        // DCS, and CSI, ST, OSC, PM and APC.
        const bool introducer = byte == 0x90 || (byte >= 0x9B && byte <= 0x9F);
        if (control || (eight_bit && introducer)) c = '?';
    }
    return out;
}

char matching_key(std::string_view allowed, char key) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (char a : allowed)
        if (upper(a) == upper(key)) return a;
    return 0;
}

char key_for_gone_caller(std::string_view allowed) {
    if (allowed.find(KEY_ESC) != std::string_view::npos) return KEY_ESC;
    if (allowed.find(KEY_ENTER) != std::string_view::npos) return KEY_ENTER;
    // An empty allowed set gives 0, as front() needs at least one character.
    return allowed.empty() ? 0 : allowed.front();
}

std::int32_t parse_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Growth stops once value passes the int32 maximum, so int64 cannot overflow however many
        // digits follow. "-2147483648" reaches 2147483648, is negated and fits exactly;
        // "9999999999" ends as 2147483647.
        if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The 64-bit parameter lets callers add or subtract 32-bit counts without wrapping before the
// clamp: 40000 becomes 32767.
std::int16_t clamp16(std::int64_t value) {
    if (value > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
    if (value < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
    return static_cast<std::int16_t>(value);
}

}  // namespace zm
