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

#include "door/dropfile_raw.h"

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
};

// How a line is written.
enum class Form {
    text,            // as it stands, blanks around it trimmed
    number,          // a whole decimal number
    hint,            // a whole decimal number that is only a hint: no note when it is none
    seconds,         // a whole number of seconds (time left)
    leading_number,  // digits first, anything after ("38400 BAUD,N,8,1")
    door32_comm,     // 0 local, 1 serial, 2 telnet
    com_port,        // "COM0:", "COM1", "0": 0 is a local login
    emulation,       // 0 ASCII; 1 to 4 ANSI, Avatar, RIP, Max Graphics (all show ANSI)
    gr_ng,           // GR ANSI; NG or 7E none
    graphics_012,    // 0 ASCII; 1 or 2 ANSI (boards differ on which)
};

// A row of a format's table. Rows are read in table order, not by line number, so a fallback row
// has to stand after the row it backs up.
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
};

// Ties a drop file type to its table. min_lines must reach at least the highest required line,
// since a row whose line is past the end is passed over without an error.
struct TextFormat {
    DropFileType type;
    std::size_t min_lines;  // the last line the door cannot do without
    std::span<const LineField> fields;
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
    {Target::bank_minutes, 42, Form::hint, "time credits"},
};

// The two name lines go to the reader's own fields and are joined at the end of run. Both lie
// within the 12-line minimum, so both have been read by then.
constexpr LineField DORINFO_DEF[] = {
    {Target::board_name, 1, Form::text, "board name"},
    {Target::comm_type, 4, Form::com_port, "COM port"},
    {Target::baud, 5, Form::leading_number, "baud"},
    {Target::first_name, 7, Form::text, "first name"},
    {Target::last_name, 8, Form::text, "last name"},
    {Target::ansi, 10, Form::graphics_012, "graphics"},
    {Target::time_left, 12, Form::number, "minutes left", true},
};

constexpr TextFormat TEXT_FORMATS[] = {
    {DropFileType::door32_sys, 11, DOOR32_SYS},
    {DropFileType::door_sys, 20, DOOR_SYS},
    {DropFileType::dorinfo_def, 12, DORINFO_DEF},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, whatever the locale; bytes above 0x7f pass through as they are.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

// Decimal digits after an optional sign, saturated at the int32 range.
// With whole set, nothing but blanks may follow.
std::optional<std::int64_t> parse_number(std::string_view text, bool whole) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Once value passes the int32 maximum, further digits are counted but no longer added, so
        // a line of any length cannot overflow the int64. "99999999999" stops at 9999999999 and is
        // clamped to 2147483647 below.
        if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    // A sign alone or an empty text is no number. "12x" is refused with whole set and gives 12
    // without it.
    if (digits == 0 || (whole && digits != text.size())) return std::nullopt;
    if (negative) value = -value;
    return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
}

// A field's text for a message: trimmed, cut, control bytes as '?', quoted.
std::string shown(std::string_view text) {
    // Blanks are trimmed before the cut, so the 24 bytes shown are not spent on indentation.
    std::string out(trim(text).substr(0, 24));
    // The cast keeps bytes from 0x80 up out of the control range; where char is signed they would
    // be negative and all turn into '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return "\"" + out + "\"";
}

// Reads one file: run checks the length, passes each row to read, which fills raw directly, then
// decides between error and success. As raw is the caller's record, a failed run leaves in it the
// values and notes read so far.
struct TextReader {
    explicit TextReader(RawDrop& drop) : raw(drop) {}
    RawDrop& raw;
    std::string error;
    // Required lines that were no value, in line order; a fallback that
    // reads takes its target's away.
    std::vector<std::pair<Target, std::string>> pending_errors;
    // Held here until run can join them; the raw record only takes the full name.
    RawText first_name, last_name;

    // Number counts from 1 and must not be 0. A line past the end reads as empty; otherwise the
    // view points into raw.lines, which must stay unchanged while it is used.
    std::string_view line(std::size_t number) const {
        return number <= raw.lines.size() ? std::string_view(raw.lines[number - 1]) : std::string_view();
    }
    static std::string place(const LineField& field) {
        return "line " + std::to_string(field.line) + " (" + field.label + ")";
    }
    void note(const LineField& field, const std::string& taken_as) {
        raw.notes.push_back(place(field) + " " + shown(line(field.line)) + " taken as " + taken_as);
    }
    // Asked only for fallback rows. A target without a case here counts as missing, so a fallback
    // for it would be read even after its first line was good.
    bool given(Target target) const {
        switch (target) {
            case Target::time_left: return raw.time_left.given();
            case Target::node: return raw.node.given();
            case Target::socket_handle: return raw.socket_handle.given();
            default: return false;
        }
    }
    // Null for a target that is not a number; set_number then drops the value, so a row's form and
    // target must match in the table.
    RawNumber* number_target(Target target) {
        switch (target) {
            case Target::time_left: return &raw.time_left;
            case Target::node: return &raw.node;
            case Target::baud: return &raw.baud;
            case Target::screen_rows: return &raw.screen_rows;
            case Target::socket_handle: return &raw.socket_handle;
            case Target::bank_minutes: return &raw.bank_minutes;
            default: return nullptr;
        }
    }
    RawText* text_target(Target target) {
        switch (target) {
            case Target::real_name: return &raw.real_name;
            case Target::alias: return &raw.alias;
            case Target::first_name: return &first_name;
            case Target::last_name: return &last_name;
            case Target::board_name: return &raw.board_name;
            case Target::software: return &raw.software;
            default: return nullptr;
        }
    }

    // Starts from a fresh RawNumber so that nothing of an earlier value stays, then records the
    // value, the text it came from and the line.
    void set_number(const LineField& field, std::int64_t value) {
        RawNumber* target = number_target(field.target);
        if (!target) return;
        *target = RawNumber{};
        target->value = value;
        // The whole trimmed line is kept, also where value holds less: "38400 BAUD,N,8,1" gives
        // value 38400 and this full text.
        target->written = std::string(trim(line(field.line)));
        target->from = "line " + std::to_string(field.line);
    }

    void set_flag(const LineField& field, bool value) {
        raw.ansi = RawFlag{};
        raw.ansi.value = value;
        raw.ansi.from = "line " + std::to_string(field.line);
    }

    // A required line that is no value: an error unless a fallback reads.
    void missing(const LineField& field) {
        // Only queued, not final: a later fallback row for the same target can still take it away.
        pending_errors.emplace_back(field.target, place(field) + " is not a number: " + shown(line(field.line)));
    }

    void read(const LineField& field) {
        // Required lines cannot end here, as run has already checked the file against min_lines.
        if (field.line > raw.lines.size()) return;  // an optional line past the end
        if (field.fallback && given(field.target)) return;
        const std::string_view text = line(field.line);
        switch (field.form) {
            case Form::text:
                if (RawText* target = text_target(field.target)) {
                    *target = RawText{};
                    target->value = std::string(trim(text));
                    target->from = "line " + std::to_string(field.line);
                }
                return;
            case Form::number:
            case Form::hint:
            case Form::seconds:
                // The three forms parse alike, and a negative number is kept as read. What sets a
                // hint apart is its table row: not being required, an unreadable one leaves the
                // target alone without a word.
                if (auto value = parse_number(text, true)) {
                    set_number(field, *value);
                    // The value itself is not converted; 3600 stays 3600 and the unit tells how to
                    // take it.
                    if (field.form == Form::seconds) raw.time_unit = TimeUnit::seconds;
                    if (field.fallback) {
                        // The line before it was the one to read.
                        for (const LineField* before = &field - 1;; --before)
                            if (before->target == field.target) {
                                raw.notes.push_back(place(*before) + " " + shown(line(before->line)) +
                                                    ", taken from " + place(field));
                                break;
                            }
                        std::erase_if(pending_errors, [&](const auto& pending) { return pending.first == field.target; });
                    }
                } else if (field.required) {
                    missing(field);
                }
                return;
            case Form::leading_number:
                // A negative rate is treated like an unreadable one: 0, with a note.
                if (auto value = parse_number(text, false); value && *value >= 0) {
                    set_number(field, *value);
                } else {
                    set_number(field, 0);
                    note(field, "0");
                }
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
                    // Queued whether or not the row is marked required, unlike an unknown number,
                    // which is taken as local with a note.
                    missing(field);
                }
                return;
            case Form::com_port: {
                std::string port = upper(trim(text));
                // The colon goes before digits is made, because digits is a view into port.
                // "com1:" becomes "COM1", then "1", which is serial; "COM0:" ends as 0, local.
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
                // A number outside 0 to 4 is handled like no number: ANSI on, with a note.
                if (auto value = parse_number(text, true); value && *value >= 0 && *value <= 4) {
                    set_flag(field, *value != 0);
                } else {
                    set_flag(field, true);
                    note(field, "ANSI");
                }
                return;
            case Form::gr_ng: {
                const std::string graphics = upper(trim(text));
                // The whole trimmed word must match, in either case; "NG" and "7E" turn ANSI off
                // without a note.
                if (graphics == "GR" || graphics == "NG" || graphics == "7E") {
                    set_flag(field, graphics == "GR");
                } else {
                    set_flag(field, true);
                    note(field, "ANSI");
                }
                return;
            }
            case Form::graphics_012:
                if (auto value = parse_number(text, true); value && *value >= 0 && *value <= 2) {
                    set_flag(field, *value != 0);
                } else {
                    set_flag(field, true);
                    note(field, "ANSI");
                }
                return;
        }
    }

    bool run(const TextFormat& format) {
        // Comes before any row is read, so a file cut short is reported by its line count and not
        // by the first value it lacks.
        if (raw.lines.size() < format.min_lines) {
            error = std::to_string(raw.lines.size()) + (raw.lines.size() == 1 ? " line" : " lines") + ", a " +
                    drop_file_type_name(format.type) + " file needs at least " + std::to_string(format.min_lines);
            return false;
        }
        for (const LineField& field : format.fields) read(field);
        // Checked only after the last row, when each fallback has had its chance. Only the first
        // error left is reported.
        if (!pending_errors.empty()) {
            error = pending_errors.front().second;
            return false;
        }
        // A name written as first and last name.
        if (first_name.given() || last_name.given()) {
            const std::string& first = first_name.value;
            const std::string& last = last_name.value;
            // A blank part adds no stray space: "ANN" with an empty last name gives "ANN", both
            // parts give "ANN LEE".
            raw.real_name.value = last.empty() ? first : first.empty() ? last : first + " " + last;
            raw.real_name.from = "lines " + std::string(first_name.from.substr(5)) + " and " +
                                 std::string(last_name.from.substr(5));
        }
        return true;
    }
};

}  // namespace

// Fills raw in place from the table for its type. error is written only on failure, with the
// reader's message or, for a type without a table, the one at the end.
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
