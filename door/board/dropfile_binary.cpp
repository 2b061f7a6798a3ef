// The binary drop files, PCBOARD.SYS and EXITINFO.BBS: each layout a table
// of the fields the door reads, at their byte offsets, in the form that
// field has. Numbers are little-endian.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/dropfile_raw.h"

namespace zm {
namespace {

// What a field feeds in the raw record.
// What a field feeds: a field of the caller record.
using Target = DropField;

// How a field is written.
enum class Form {
    text,           // characters padded with blanks, or ended by NUL
    pascal,         // a length byte, then the characters (the size counts the length byte)
    le16,           // a signed 16-bit number
    le16_unsigned,  // an unsigned 16-bit number
    byte,           // one unsigned byte
    ascii_number,   // decimal digits padded with blanks or NUL; "Local" is 0
    yes_no,         // 'Y' ANSI; 'N', or '7' for seven bits, none
    one_zero,       // 1 ANSI, 0 none, as a byte or as the digit
};

struct ByteField {
    Target target;
    std::size_t offset;
    std::size_t size;
    Form form;
    const char* label;  // in notes: "offset 18 (carrier speed)"
    // Read only when the fields before it left the target without a value.
    bool fallback = false;
};

struct BinaryLayout {
    DropFileType type;
    // A file this long or longer has this layout: the first of its type that
    // fits. Fields past it are read where the file has them.
    std::size_t min_bytes;
    std::span<const ByteField> fields;
};

// 128-byte records, and 144 bytes from the version that added the ANSI byte.
constexpr ByteField PCBOARD_SYS[] = {
    {Target::real_name, 84, 25, Form::text, "full name"},
    {Target::time_left, 109, 2, Form::le16, "minutes left"},
    {Target::node, 111, 1, Form::byte, "node"},
    {Target::ansi, 128, 1, Form::one_zero, "ANSI"},
    {Target::ansi, 11, 1, Form::yes_no, "graphics", true},
    {Target::baud, 18, 5, Form::ascii_number, "carrier speed"},
    {Target::baud, 13, 5, Form::ascii_number, "open speed", true},
};

// The older layout, from 452 bytes: its longer forms keep these offsets.
// The screen length is the one in the caller's user record.
constexpr ByteField EXITINFO_QBBS[] = {
    {Target::baud, 0, 2, Form::le16_unsigned, "baud"},
    {Target::real_name, 241, 36, Form::pascal, "name"},
    {Target::screen_rows, 389, 2, Form::le16_unsigned, "screen length"},
    {Target::time_left, 435, 2, Form::le16, "time limit"},
};

// The later layout: a longer user record, with the handle.
constexpr ByteField EXITINFO_RA2[] = {
    {Target::baud, 0, 2, Form::le16_unsigned, "baud"},
    {Target::real_name, 241, 36, Form::pascal, "name"},
    {Target::alias, 507, 36, Form::pascal, "handle"},
    {Target::screen_rows, 723, 2, Form::le16_unsigned, "screen length"},
    {Target::time_left, 1293, 2, Form::le16, "time limit"},
};

constexpr BinaryLayout BINARY_LAYOUTS[] = {
    {DropFileType::pcboard_sys, 128, PCBOARD_SYS},
    {DropFileType::exitinfo_bbs, 2363, EXITINFO_RA2},
    {DropFileType::exitinfo_bbs, 452, EXITINFO_QBBS},
};

// The name and the time, which the door cannot do without, lie inside the
// smallest file each layout is taken for.
constexpr bool needed_fields_fit(const BinaryLayout& layout) {
    bool name = false, time = false;
    for (const ByteField& field : layout.fields) {
        const bool fits = field.offset + field.size <= layout.min_bytes;
        if (field.target == Target::real_name) name = fits;
        if (field.target == Target::time_left) time = fits;
    }
    return name && time;
}
static_assert([] {
    for (const BinaryLayout& layout : BINARY_LAYOUTS)
        if (!needed_fields_fit(layout)) return false;
    return true;
}());

// Up to the first NUL, blanks around it trimmed.
std::string_view padded_text(std::string_view field) { return trim_blanks(field.substr(0, field.find('\0'))); }

// "an EXITINFO.BBS file", "a PCBOARD.SYS file".
std::string with_article(const char* name) {
    const char first = name[0];
    const bool vowel = first == 'A' || first == 'E' || first == 'I' || first == 'O' || first == 'U';
    return std::string(vowel ? "an " : "a ") + name;
}

struct BinaryReader {
    explicit BinaryReader(RawDrop& drop) : raw(drop) {}
    RawDrop& raw;
    // Fields that held no value, in table order: a fallback for the same
    // target may stand in.
    std::vector<const ByteField*> unread;

    std::string_view bytes(const ByteField& field) const {
        return std::string_view(raw.bytes).substr(field.offset, field.size);
    }
    static std::string from(const ByteField& field) { return "offset " + std::to_string(field.offset); }
    static std::string place(const ByteField& field) { return from(field) + " (" + field.label + ")"; }
    // A field's content for a note: one byte as itself where printable, else
    // its value; text cut, control bytes as '?', quoted.
    std::string shown(const ByteField& field) const {
        const std::string_view content = bytes(field);
        if (field.size == 1) {
            const auto byte = static_cast<unsigned char>(content[0]);
            if (byte > 0x20 && byte < 0x7f) return std::string{'"', content[0], '"'};
            return "byte " + std::to_string(byte);
        }
        return quoted(padded_text(content), 24);
    }
    std::int64_t le16_unsigned(const ByteField& field) const {
        const std::string_view content = bytes(field);
        return static_cast<unsigned char>(content[0]) | (static_cast<unsigned char>(content[1]) << 8);
    }

    bool given(Target target) const { return raw_given(raw, target); }
    RawNumber* number_target(Target target) { return raw_number(raw, target); }
    RawText* text_target(Target target) { return raw_text(raw, target); }

    // A field that reads stands in for the fields of its target before it
    // that did not.
    void took(const ByteField& field) {
        for (const ByteField* before : unread)
            if (before->target == field.target)
                raw.notes.push_back(place(*before) + " " + shown(*before) + ", taken from " + place(field));
        std::erase_if(unread, [&](const ByteField* before) { return before->target == field.target; });
    }
    void set_text(const ByteField& field, std::string_view value) {
        if (RawText* target = text_target(field.target)) {
            *target = RawText{};
            target->value = std::string(value);
            target->from = from(field);
        }
    }
    void set_number(const ByteField& field, std::int64_t value, std::string written) {
        if (RawNumber* target = number_target(field.target)) {
            *target = RawNumber{};
            target->value = value;
            target->written = std::move(written);
            target->from = from(field);
        }
    }
    void set_flag(const ByteField& field, bool value) {
        raw.ansi = RawFlag{};
        raw.ansi.value = value;
        raw.ansi.from = from(field);
    }

    // False when the field holds no value of its form.
    bool read(const ByteField& field) {
        const std::string_view content = bytes(field);
        switch (field.form) {
            case Form::text:
                set_text(field, padded_text(content));
                return true;
            case Form::pascal: {
                const std::size_t room = field.size - 1;
                const std::size_t length = static_cast<unsigned char>(content[0]);
                if (length <= room) {
                    set_text(field, trim_blanks(content.substr(1, length)));
                } else {
                    // The length is wrong, so what follows the name may be anything.
                    raw.notes.push_back(place(field) + " length byte " + std::to_string(length) +
                                        " is more than the field's " + std::to_string(room) +
                                        " characters: read up to a NUL or the field's end");
                    set_text(field, padded_text(content.substr(1)));
                }
                return true;
            }
            case Form::le16: {
                const std::int64_t word = le16_unsigned(field);
                const std::int64_t value = word >= 0x8000 ? word - 0x10000 : word;
                set_number(field, value, std::to_string(value));
                return true;
            }
            case Form::le16_unsigned: {
                const std::int64_t value = le16_unsigned(field);
                set_number(field, value, std::to_string(value));
                return true;
            }
            case Form::byte: {
                const std::int64_t value = static_cast<unsigned char>(content[0]);
                set_number(field, value, std::to_string(value));
                return true;
            }
            case Form::ascii_number: {
                const std::string_view text = padded_text(content);
                if (equal_any_case(text, "Local")) {
                    set_number(field, 0, std::string(text));
                    return true;
                }
                if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
                std::int64_t value = 0;
                for (char c : text) value = value * 10 + (c - '0');
                set_number(field, value, std::string(text));
                return true;
            }
            case Form::yes_no:
                switch (content[0]) {
                    case 'Y': case 'y': set_flag(field, true); return true;
                    case 'N': case 'n': case '7': set_flag(field, false); return true;
                    default: return false;
                }
            case Form::one_zero:
                switch (content[0]) {
                    case 1: case '1': set_flag(field, true); return true;
                    case 0: case '0': set_flag(field, false); return true;
                    default: return false;
                }
        }
        return false;
    }

    void run(const BinaryLayout& layout) {
        for (const ByteField& field : layout.fields) {
            if (field.offset + field.size > raw.bytes.size()) continue;  // a field the older record lacks
            if (field.fallback && given(field.target)) continue;
            if (read(field)) took(field);
            else unread.push_back(&field);
        }
        // A target no field gave: what the door takes without one, from the
        // first field that should have given it.
        while (!unread.empty()) {
            const ByteField& field = *unread.front();
            std::erase_if(unread, [&](const ByteField* other) { return other->target == field.target; });
            if (field.target == Target::ansi) {
                set_flag(field, true);
                raw.notes.push_back(place(field) + " " + shown(field) + " taken as ANSI");
            } else {
                set_number(field, 0, std::string(padded_text(bytes(field))));
                raw.notes.push_back(place(field) + " " + shown(field) + " taken as 0");
            }
        }
    }
};

}  // namespace

bool read_binary_drop(RawDrop& raw, std::string& error) {
    const BinaryLayout* smallest = nullptr;
    for (const BinaryLayout& layout : BINARY_LAYOUTS) {
        if (layout.type != raw.type) continue;
        if (raw.bytes.size() >= layout.min_bytes) {
            BinaryReader(raw).run(layout);
            return true;
        }
        if (!smallest || layout.min_bytes < smallest->min_bytes) smallest = &layout;
    }
    if (!smallest) {
        error = std::string("no reader for ") + drop_file_type_name(raw.type) + " files";
        return false;
    }
    const std::size_t size = raw.bytes.size();
    error = std::to_string(size) + (size == 1 ? " byte, " : " bytes, ") + with_article(drop_file_type_name(raw.type)) +
            " file needs at least " + std::to_string(smallest->min_bytes);
    return false;
}

std::optional<std::size_t> binary_time_field(DropFileType type, std::size_t file_size) {
    for (const BinaryLayout& layout : BINARY_LAYOUTS) {
        if (layout.type != type || file_size < layout.min_bytes) continue;
        for (const ByteField& field : layout.fields)
            if (field.target == Target::time_left && field.form == Form::le16) return field.offset;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zm
