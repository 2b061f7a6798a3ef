// The text drop files: each type a table of the lines the door reads, in
// the form that line has.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/dropfile_raw.h"

namespace zm {
namespace {

// What a line feeds in the raw record.
enum class Target {
    real_name,
    alias,
    first_name,  // joined with last_name into real_name
    last_name,
    time_left,
    node,
    baud,
    ansi,
    screen_rows,
    board_name,
    socket_handle,
    bank_minutes,
    software,
    comm_type,
    shift,  // moves the lines marked shifted down by the count it gives
};

// The targets that are fields of the caller record; the others are the
// reader's own (a name in two halves, the software line, the comm type, the
// count that shifts lines).
struct TargetField {
    Target target;
    DropField field;
};
constexpr TargetField TARGET_FIELDS[] = {
    {Target::real_name, DropField::real_name},   {Target::alias, DropField::alias},
    {Target::time_left, DropField::time_left},   {Target::node, DropField::node},
    {Target::baud, DropField::baud},             {Target::ansi, DropField::ansi},
    {Target::screen_rows, DropField::screen_rows}, {Target::board_name, DropField::board_name},
    {Target::socket_handle, DropField::socket_handle}, {Target::bank_minutes, DropField::bank_minutes},
};

std::optional<DropField> field_of(Target target) {
    for (const TargetField& entry : TARGET_FIELDS)
        if (entry.target == target) return entry.field;
    return std::nullopt;
}

// How a line is written.
enum class Form {
    text,            // as it stands, blanks around it trimmed
    number,           // a whole decimal number
    hint,             // a whole decimal number that is only a hint: no note when it is none
    bank,             // a minute bank: digits only, up to 64 bits, read exactly; empty is none
    seconds,          // a whole number of seconds (time left)
    decimal_seconds,  // seconds with a fraction, leading blanks and all ("    3600.00")
    leading_number,   // digits first, anything after ("38400 BAUD,N,8,1")
    speed,            // as leading_number, or a word for a local login ("KB", "Local")
    baud_code,        // a digit for a speed (BAUD_CODES)
    count,            // a whole number of lines that follow, all there (XTRN.DAT's doors)
    door32_comm,      // 0 local, 1 serial, 2 telnet
    com_port,         // "COM0:", "COM1", "0": 0 is a local login
    emulation,        // 0 ASCII; 1 to 4 ANSI, Avatar, RIP, Max Graphics (all show ANSI)
    graphics_0123,    // 0 ASCII; 1 to 3 ANSI, Avatar or RIP (boards differ on which)
    // A word for ANSI or none, as FLAG_WORDS has them.
    gr_ng,            // GR ANSI; NG or 7E none
    one_zero,         // 1 ANSI, 0 none, -1 not known
    yes_no,           // Y or N
    true_false,       // TRUE or FALSE
    color_mono,       // COLOR or MONO
    yes_mono_no,      // Yes, Mono (ANSI without colour) or No
};

enum class Flag { off, on, unknown };  // unknown: as if the line were not there

struct FlagWord {
    Form form;
    const char* word;  // upper case; the line is compared in any case
    Flag flag;
};

constexpr FlagWord FLAG_WORDS[] = {
    {Form::gr_ng, "GR", Flag::on},
    {Form::gr_ng, "NG", Flag::off},
    {Form::gr_ng, "7E", Flag::off},
    {Form::one_zero, "1", Flag::on},
    {Form::one_zero, "0", Flag::off},
    {Form::one_zero, "-1", Flag::unknown},
    {Form::yes_no, "Y", Flag::on},
    {Form::yes_no, "N", Flag::off},
    {Form::yes_no, "YES", Flag::on},
    {Form::yes_no, "NO", Flag::off},
    {Form::true_false, "TRUE", Flag::on},
    {Form::true_false, "FALSE", Flag::off},
    {Form::color_mono, "COLOR", Flag::on},
    {Form::color_mono, "MONO", Flag::off},
    // A monochrome terminal still takes the cursor movements.
    {Form::yes_mono_no, "YES", Flag::on},
    {Form::yes_mono_no, "MONO", Flag::on},
    {Form::yes_mono_no, "NO", Flag::off},
};

// CALLINFO.BBS's speed digits; 5 is a local login, 7 any other speed.
struct BaudCode {
    std::int64_t code;
    std::int64_t baud;  // -1: not known
};

constexpr BaudCode BAUD_CODES[] = {
    {0, 2400}, {1, 300}, {2, 1200}, {3, 9600}, {4, 19200}, {5, 0}, {6, 38400}, {7, -1},
};

// What boards write for the speed of a local login.
constexpr const char* LOCAL_SPEEDS[] = {"KB", "LOCAL"};

struct LineField {
    Target target;
    std::size_t line;  // from 1
    Form form;
    const char* label;  // in messages: "line 9 (time left)"
    // A required line that is no value stops the door (unless a fallback
    // for the same target follows and reads).
    bool required = false;
    // Read only when the target is still missing after the lines before.
    bool fallback = false;
    // The line moves down by the count of the Target::shift line before it
    // (line is where it stands when the count is 0).
    bool shifted = false;
    // -1 on the line means the board does not know the value: the door's
    // own default (or the command line's) stands, as if the line were not
    // there, and the sysop hears of it.
    bool minus_one_unknown = false;
};

struct TextFormat {
    DropFileType type;
    std::size_t min_lines;  // the last line the door cannot do without
    std::span<const LineField> fields;
    // The format's last line, for a type whose lines never move: a line
    // past it that is not empty, together with a flag line that reads as
    // no flag, shows every line read one off. 0: no such check.
    std::size_t last_line = 0;
};

constexpr LineField DOOR32_SYS[] = {
    {Target::comm_type, 1, Form::door32_comm, "comm type", true},
    {Target::socket_handle, 2, Form::number, "comm handle", true},
    {Target::baud, 3, Form::leading_number, "baud"},
    {Target::software, 4, Form::text, "software"},
    {Target::real_name, 6, Form::text, "real name"},
    {Target::alias, 7, Form::text, "alias"},
    {Target::time_left, 9, Form::number, "time left", true},
    {Target::ansi, 10, Form::emulation, "emulation"},
    {Target::node, 11, Form::number, "node", true},
};

constexpr LineField DOOR_SYS[] = {
    {Target::comm_type, 1, Form::com_port, "COM port"},
    {Target::baud, 2, Form::leading_number, "baud"},
    {Target::node, 4, Form::number, "node", true},
    {Target::real_name, 10, Form::text, "name"},
    {Target::time_left, 19, Form::number, "minutes left", true},
    {Target::time_left, 18, Form::seconds, "seconds left", false, true},
    {Target::ansi, 20, Form::gr_ng, "graphics"},
    {Target::screen_rows, 21, Form::hint, "screen length"},
    {Target::alias, 36, Form::text, "alias"},
    {Target::bank_minutes, 42, Form::bank, "time credits"},
};

constexpr LineField DORINFO_DEF[] = {
    {Target::board_name, 1, Form::text, "board name"},
    {Target::comm_type, 4, Form::com_port, "COM port"},
    {Target::baud, 5, Form::leading_number, "baud"},
    {Target::first_name, 7, Form::text, "first name"},
    {Target::last_name, 8, Form::text, "last name"},
    {Target::ansi, 10, Form::graphics_0123, "graphics"},
    {Target::time_left, 12, Form::number, "minutes left", true},
};

// No node: the command line gives it.
constexpr LineField CHAIN_TXT[] = {
    {Target::alias, 2, Form::text, "alias"},
    {Target::real_name, 3, Form::text, "real name"},
    {Target::screen_rows, 10, Form::hint, "screen rows"},
    {Target::ansi, 14, Form::one_zero, "ANSI"},
    {Target::time_left, 16, Form::decimal_seconds, "time left", true},
    {Target::baud, 20, Form::speed, "baud"},
    {Target::comm_type, 21, Form::com_port, "COM port"},
    {Target::board_name, 22, Form::text, "board name"},
};

// Some boards end it before the node line.
constexpr LineField CALLINFO_BBS[] = {
    {Target::real_name, 1, Form::text, "name"},
    {Target::baud, 2, Form::baud_code, "baud code"},
    {Target::time_left, 5, Form::number, "time left", true},
    {Target::ansi, 6, Form::color_mono, "graphics"},
    {Target::screen_rows, 23, Form::hint, "lines per page"},
    {Target::comm_type, 29, Form::com_port, "COM port"},
    {Target::node, 35, Form::number, "node", true},
};

constexpr LineField SFDOORS_DAT[] = {
    {Target::real_name, 2, Form::text, "name"},
    {Target::baud, 5, Form::leading_number, "baud"},
    {Target::comm_type, 6, Form::com_port, "COM port"},
    {Target::time_left, 7, Form::number, "time left", true},
    {Target::ansi, 10, Form::true_false, "ANSI"},
    {Target::node, 24, Form::number, "node", true},
};

// No node: the command line gives it.
constexpr LineField DOORFILE_SR[] = {
    {Target::alias, 1, Form::text, "name"},
    {Target::ansi, 2, Form::one_zero, "ANSI"},
    {Target::screen_rows, 4, Form::hint, "page length"},
    {Target::baud, 5, Form::leading_number, "baud"},
    {Target::comm_type, 6, Form::com_port, "COM port"},
    {.target = Target::time_left, .line = 7, .form = Form::number, .label = "time left", .required = true,
     .minus_one_unknown = true},
    {Target::real_name, 8, Form::text, "real name"},
};

// Line 32 counts the door names that follow it; the lines after them are
// numbered here as in a file that lists none.
constexpr LineField XTRN_DAT[] = {
    {Target::alias, 1, Form::text, "name"},
    {Target::board_name, 2, Form::text, "system name"},
    {Target::node, 8, Form::number, "node", true},
    {Target::time_left, 9, Form::seconds, "time left", true},
    {Target::ansi, 10, Form::yes_mono_no, "ANSI"},
    {Target::screen_rows, 11, Form::hint, "screen lines"},
    {Target::shift, 32, Form::count, "number of doors", true},
    {.target = Target::real_name, .line = 44, .form = Form::text, .label = "real name", .shifted = true},
    {.target = Target::baud, .line = 45, .form = Form::leading_number, .label = "DCE rate", .shifted = true},
    {.target = Target::socket_handle, .line = 51, .form = Form::number, .label = "socket handle", .shifted = true},
};

// 19 or 20 lines.
constexpr LineField TRIBBS_SYS[] = {
    {Target::real_name, 2, Form::text, "name"},
    {Target::ansi, 6, Form::yes_no, "ANSI"},
    {Target::time_left, 7, Form::number, "time left", true},
    {Target::node, 11, Form::number, "node", true},
    {Target::comm_type, 12, Form::com_port, "serial port"},
    {Target::baud, 13, Form::leading_number, "baud"},
    {Target::board_name, 17, Form::text, "BBS name"},
    {Target::alias, 19, Form::text, "alias"},
};

constexpr TextFormat TEXT_FORMATS[] = {
    {DropFileType::door32_sys, 11, DOOR32_SYS, 11},
    {DropFileType::door_sys, 20, DOOR_SYS},
    {DropFileType::dorinfo_def, 12, DORINFO_DEF},
    {DropFileType::chain_txt, 16, CHAIN_TXT},
    {DropFileType::callinfo_bbs, 5, CALLINFO_BBS},
    {DropFileType::sfdoors_dat, 24, SFDOORS_DAT},
    {DropFileType::doorfile_sr, 7, DOORFILE_SR},
    {DropFileType::xtrn_dat, 32, XTRN_DAT},
    {DropFileType::tribbs_sys, 11, TRIBBS_SYS},
};

// Decimal digits after an optional sign, saturated at the int32 range.
// With whole set, nothing but blanks may follow.
std::optional<std::int64_t> parse_number(std::string_view text, bool whole) {
    text = trim_blanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    if (digits == 0 || (whole && digits != text.size())) return std::nullopt;
    if (negative) value = -value;
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

// A minute bank as boards write it (Synchronet's is unsigned 32-bit): the
// number exactly, or why the door cannot hold it.
struct BankValue {
    std::optional<std::int64_t> value;
    const char* refused = nullptr;
};
BankValue parse_bank(std::string_view text) {
    text = trim_blanks(text);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const bool negative = text.size() > 1 && text.front() == '-' &&
                              std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; });
        return {std::nullopt, negative ? "negative" : "not a whole number"};
    }
    std::int64_t value = 0;
    for (char c : text)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return {std::nullopt, "beyond the 64 bits the door holds"};
    return {value, nullptr};
}

// Seconds written with a fraction ("3600.00"): the whole seconds. A whole
// number reads too.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
    text = trim_blanks(text);
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return parse_number(text, true);
    const std::string_view fraction = text.substr(point + 1);
    if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // "-.5" or ". 5" are no seconds.
    const std::string_view whole = text.substr(0, point);
    if (whole.empty() || is_blank(whole.back())) return std::nullopt;
    return parse_number(whole, true);
}

// A field's text for a message: trimmed, cut, control bytes as '?', quoted.
std::string shown(std::string_view text) { return quoted(trim_blanks(text), 24); }

struct TextReader {
    explicit TextReader(RawDrop& drop) : raw(drop) {}
    RawDrop& raw;
    std::string error;
    // Required lines that were no value, in line order; a fallback that
    // reads takes its target's away.
    std::vector<std::pair<Target, std::string>> pending_errors;
    RawText first_name, last_name;
    // What the Target::shift line moves the lines after it by; unreadable,
    // they are not read at all.
    std::size_t shift = 0;
    bool shift_failed = false;
    // The first flag line that read as no flag, and what it held.
    std::string odd_flag;

    // Where a field stands in this file.
    std::size_t at(const LineField& field) const { return field.line + (field.shifted ? shift : 0); }
    std::string_view text_of(const LineField& field) const {
        const std::size_t number = at(field);
        return number <= raw.lines.size() ? std::string_view(raw.lines[number - 1]) : std::string_view();
    }
    std::string from(const LineField& field) const { return "line " + std::to_string(at(field)); }
    std::string place(const LineField& field) const { return from(field) + " (" + field.label + ")"; }
    void note(const LineField& field, const std::string& taken_as) {
        raw.notes.push_back(place(field) + " " + shown(text_of(field)) + " taken as " + taken_as);
    }
    bool given(Target target) const {
        const std::optional<DropField> field = field_of(target);
        return field && raw_given(raw, *field);
    }
    RawNumber* number_target(Target target) {
        const std::optional<DropField> field = field_of(target);
        return field ? raw_number(raw, *field) : nullptr;
    }
    RawText* text_target(Target target) {
        switch (target) {
            case Target::first_name: return &first_name;
            case Target::last_name: return &last_name;
            case Target::software: return &raw.software;
            default: {
                const std::optional<DropField> field = field_of(target);
                return field ? raw_text(raw, *field) : nullptr;
            }
        }
    }

    void set_number(const LineField& field, std::int64_t value) {
        RawNumber* target = number_target(field.target);
        if (!target) return;
        *target = RawNumber{};
        target->value = value;
        target->written = std::string(trim_blanks(text_of(field)));
        target->from = from(field);
    }

    void set_flag(const LineField& field, bool value) {
        raw.ansi = RawFlag{};
        raw.ansi.value = value;
        raw.ansi.from = from(field);
    }

    // A number from 0 (no ANSI) to highest (all kinds of ANSI); anything
    // else is taken as ANSI, with a note.
    void numbered_flag(const LineField& field, std::string_view text, std::int64_t highest) {
        if (auto value = parse_number(text, true); value && *value >= 0 && *value <= highest) {
            set_flag(field, *value != 0);
        } else {
            set_flag(field, true);
            note(field, "ANSI");
            if (odd_flag.empty()) odd_flag = place(field) + " " + shown(text);
        }
    }

    // Why the file's lines look moved by a line too many, or empty. A
    // board's own empty line past the end (EleBBS's) is no sign of it.
    std::string shifted_lines(const TextFormat& format) const {
        if (format.last_line == 0 || odd_flag.empty()) return {};
        for (std::size_t number = format.last_line + 1; number <= raw.lines.size(); ++number)
            if (!trim_blanks(raw.lines[number - 1]).empty())
                return "line " + std::to_string(number) + " " + shown(raw.lines[number - 1]) + " is past the " +
                       std::to_string(format.last_line) + " lines of a " + drop_file_type_name(format.type) +
                       " file and " + odd_flag + " is no value of it: the lines look shifted by a line too many";
        return {};
    }

    // A required line that is no value: an error unless a fallback reads.
    void missing(const LineField& field) {
        pending_errors.emplace_back(field.target, place(field) + " is not a number: " + shown(text_of(field)));
    }

    // A number the file gives as a whole number: required, a hint, or a
    // value whose absence the sysop hears of.
    void read_number(const LineField& field, std::optional<std::int64_t> value) {
        if (field.minus_one_unknown && value == -1) {
            if (field.target == Target::time_left) raw.time_unknown = place(field) + " " + shown(text_of(field));
            return;
        }
        if (!value) {
            if (field.required) missing(field);
            else if (field.form == Form::number)
                raw.notes.push_back(place(field) + " " + shown(text_of(field)) + " is not a number: left out");
            return;
        }
        set_number(field, *value);
        if (field.form == Form::seconds || field.form == Form::decimal_seconds) raw.time_unit = TimeUnit::seconds;
        if (field.fallback) {
            // The line before it was the one to read.
            for (const LineField* before = &field - 1;; --before)
                if (before->target == field.target) {
                    raw.notes.push_back(place(*before) + " " + shown(text_of(*before)) + ", taken from " +
                                        place(field));
                    break;
                }
            std::erase_if(pending_errors, [&](const auto& pending) { return pending.first == field.target; });
        }
    }

    // A bank the door cannot hold exactly is left as the board wrote it:
    // rewritten from anything else, the caller's bank would change.
    void read_bank(const LineField& field, std::string_view text) {
        if (trim_blanks(text).empty()) return;
        const BankValue bank = parse_bank(text);
        if (bank.value) {
            set_number(field, *bank.value);
            return;
        }
        raw.bank_refused = place(field) + " " + shown(text) + " is " + bank.refused +
                           ": left as it is, and the game's result is not written back";
        raw.notes.push_back(raw.bank_refused);
        RawNumber* target = number_target(field.target);
        *target = RawNumber{};
        target->correction = place(field) + " " + shown(text) + " is " + bank.refused + ": left as it is";
    }

    void read_flag(const LineField& field, std::string_view text) {
        const std::string word = upper_ascii(trim_blanks(text));
        for (const FlagWord& known : FLAG_WORDS) {
            if (known.form != field.form || word != known.word) continue;
            if (known.flag != Flag::unknown) set_flag(field, known.flag == Flag::on);
            return;
        }
        set_flag(field, true);
        note(field, "ANSI");
    }

    void read_count(const LineField& field, std::string_view text) {
        const auto value = parse_number(text, true);
        const std::size_t lines = raw.lines.size();
        if (!value || *value < 0) {
            pending_errors.emplace_back(field.target, place(field) + " is not a number: " + shown(text));
            shift_failed = true;
        } else if (static_cast<std::uint64_t>(*value) > lines - at(field)) {
            pending_errors.emplace_back(field.target, place(field) + " says " + std::to_string(*value) +
                                                          ", but the file ends at line " + std::to_string(lines));
            shift_failed = true;
        } else {
            shift = static_cast<std::size_t>(*value);
        }
    }

    void read(const LineField& field) {
        if (field.shifted && shift_failed) return;
        if (at(field) > raw.lines.size()) return;  // an optional line past the end
        if (field.fallback && given(field.target)) return;
        const std::string_view text = text_of(field);
        switch (field.form) {
            case Form::text:
                if (RawText* target = text_target(field.target)) {
                    *target = RawText{};
                    target->value = std::string(trim_blanks(text));
                    target->from = from(field);
                }
                return;
            case Form::number:
            case Form::hint:
            case Form::seconds:
                read_number(field, parse_number(text, true));
                return;
            case Form::decimal_seconds:
                read_number(field, parse_decimal(text));
                return;
            case Form::bank:
                read_bank(field, text);
                return;
            case Form::speed:
                for (const char* word : LOCAL_SPEEDS)
                    if (upper_ascii(trim_blanks(text)) == word) {
                        set_number(field, 0);
                        return;
                    }
                [[fallthrough]];
            case Form::leading_number:
                if (auto value = parse_number(text, false); value && *value >= 0) {
                    set_number(field, *value);
                } else {
                    set_number(field, 0);
                    note(field, "0");
                }
                return;
            case Form::baud_code:
                if (auto value = parse_number(text, true))
                    for (const BaudCode& code : BAUD_CODES)
                        if (code.code == *value) {
                            if (code.baud >= 0) set_number(field, code.baud);
                            return;
                        }
                note(field, "unknown");
                return;
            case Form::count:
                read_count(field, text);
                return;
            case Form::door32_comm:
                if (auto value = parse_number(text, true)) {
                    switch (*value) {
                        case 0: raw.comm_type = CommType::local; break;
                        case 1: raw.comm_type = CommType::serial; break;
                        case 2: raw.comm_type = CommType::telnet; break;
                        default:
                            raw.comm_type = CommType::local;
                            raw.notes.push_back("comm type " + std::to_string(*value) + " unknown, taken as local");
                    }
                } else {
                    missing(field);
                }
                return;
            case Form::com_port: {
                std::string port = upper_ascii(trim_blanks(text));
                if (!port.empty() && port.back() == ':') port.pop_back();
                std::string_view digits = port;
                if (digits.starts_with("COM")) digits.remove_prefix(3);
                if (auto value = parse_number(digits, true); value && *value >= 0) {
                    raw.comm_type = *value == 0 ? CommType::local : CommType::serial;
                } else {
                    raw.comm_type = CommType::local;
                    note(field, "local");
                }
                return;
            }
            case Form::emulation:
                numbered_flag(field, text, 4);
                return;
            case Form::graphics_0123:
                numbered_flag(field, text, 3);
                return;
            case Form::gr_ng:
            case Form::one_zero:
            case Form::yes_no:
            case Form::true_false:
            case Form::color_mono:
            case Form::yes_mono_no:
                read_flag(field, text);
                return;
        }
    }

    bool run(const TextFormat& format) {
        if (raw.lines.size() < format.min_lines) {
            error = std::to_string(raw.lines.size()) + (raw.lines.size() == 1 ? " line" : " lines") + ", a " +
                    drop_file_type_name(format.type) + " file needs at least " + std::to_string(format.min_lines);
            return false;
        }
        for (const LineField& field : format.fields) read(field);
        if (!pending_errors.empty()) {
            error = pending_errors.front().second;
            return false;
        }
        if (error = shifted_lines(format); !error.empty()) return false;
        // A name written as first and last name.
        if (first_name.given() || last_name.given()) {
            const std::string& first = first_name.value;
            const std::string& last = last_name.value;
            raw.real_name.from = "lines " + std::string(first_name.from.substr(5)) + " and " +
                                 std::string(last_name.from.substr(5));
            if (!first.empty() && first == last) {
                // A board that writes the first word of the name on both.
                raw.real_name.value = first;
                raw.real_name.correction = raw.real_name.from + " both hold " + shown(first) + ": taken once";
            } else {
                raw.real_name.value = last.empty() ? first : first.empty() ? last : first + " " + last;
            }
        }
        return true;
    }
};

}  // namespace

bool read_text_drop(RawDrop& raw, std::string& error) {
    for (const TextFormat& format : TEXT_FORMATS) {
        if (format.type != raw.type) continue;
        TextReader reader(raw);
        if (reader.run(format)) return true;
        error = std::move(reader.error);
        return false;
    }
    error = std::string("no reader for ") + drop_file_type_name(raw.type) + " files yet";
    return false;
}

}  // namespace zm
