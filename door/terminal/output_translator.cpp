/*
 * Turns text into the bytes one terminal gets: palette bytes become colour sequences, line feeds
 * become CR LF, and printable characters go out in the terminal's charset. Escape progress and the
 * colour in force are kept between calls, so a sequence may be split across two texts. Texts must
 * therefore be translated in the order they are sent.
 */
#include "terminal/output_translator.h"

#include "terminal/cp437.h"

namespace zm {

namespace {

constexpr char ESC = 0x1B;
constexpr std::string_view CLEAR_AND_HOME = "\x1b[2J\x1b[H";

}  // namespace

// Null tells translate that the byte is no colour and is handled as text.
const PaletteEntry* palette_entry(unsigned char byte) {
    for (const auto& entry : PALETTE)
        if (entry.byte == byte) return &entry;
    return nullptr;
}

std::string OutputTranslator::translate(std::string_view text, const TerminalMode& mode) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (in_escape_) {
            // A CSI sequence ends at its final byte; any other escape after
            // its one following byte. The bytes are ASCII: sent as they are.
            out += c;
            // Counts the bytes after ESC: in ESC [ 2 J the bracket is 1 and the J, at 3, ends the
            // sequence.
            ++escape_length_;
            if (escape_length_ == 1) {
                if (byte != '[') in_escape_ = false;
            } else if (byte >= 0x40 && byte <= 0x7E) {
                in_escape_ = false;
            }
            // A CSI sequence without a final byte is given up at its 65th byte after ESC, or all
            // later text would pass untranslated.
            if (escape_length_ > 64) in_escape_ = false;
            continue;
        }
        if (c == ESC) {
            sent_escapes_ = true;
            out += c;
            in_escape_ = true;
            escape_length_ = 0;
            current_colour_ = 0;  // the text may set its own colours
            continue;
        }
        // Looked up before the control bytes below, so a byte in the palette never reaches the
        // switch; without ANSI it is dropped.
        if (const PaletteEntry* entry = palette_entry(byte)) {
            if (mode.ansi && entry->code != current_colour_) {
                sent_escapes_ = true;
                out += entry->sgr;
                current_colour_ = entry->code;
            }
            continue;
        }
        switch (byte) {
            case '\f':
                if (mode.clear_screen) {
                    sent_escapes_ = sent_escapes_ || mode.ansi;
                    out += mode.ansi ? CLEAR_AND_HOME : "\f";
                }
                continue;
            case '\n':
                out += "\r\n";
                continue;
            case '\r':
            case '\b':
            case '\t':
                out += c;
                continue;
            default:
                break;
        }
        if (byte < 0x20) continue;  // other control bytes show nothing
        if (mode.charset == Charset::Cp437 || byte < 0x7F) {
            out += c;
        } else {
            append_utf8(out, CP437_UNICODE[byte]);
        }
    }
    return out;
}

std::string OutputTranslator::move_cursor(int column, int line, const TerminalMode& mode) {
    if (!mode.ansi) return {};
    sent_escapes_ = true;
    if (column < 1) column = 1;
    if (line < 1) line = 1;
    return "\x1b[" + std::to_string(line) + ";" + std::to_string(column) + "H";
}

}  // namespace zm
