// Inside the drop-file reader: what a type's reader found in the file,
// before the board's habits are corrected (door/board/boards.cpp) and the values
// are checked and made into the caller record (door/board/dropfile.cpp).
//
//   read_drop_file:  the file's bytes -> read_text_drop / read_binary_drop
//                    -> RawDrop -> detect_board, apply_board_quirks
//                    -> finish_drop -> DropInfo
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/dropfile.h"

namespace zm {

enum class TimeUnit { minutes, seconds };

// How a DORINFOn.DEF name gives a node above 9: boards differ.
enum class NodeLetters {
    hex,         // DORINFOA.DEF is node 10, up to F for 15; digits are decimal
    hex_number,  // the whole node in hex: DORINFOA.DEF is node 10, DORINFO10.DEF 16
    enigma,      // DORINFO0.DEF is node 10, a node 11, b 12 and so on
};

// A value as the file holds it; from is empty when the file has none.
struct RawText {
    std::string value;  // blanks around it trimmed; bytes as the file has them
    std::string from;   // "line 7", "offset 84"
    std::string correction;
    bool given() const { return !from.empty(); }
};

struct RawNumber {
    std::int64_t value = 0;
    std::string written;  // the field as the file has it, for messages
    std::string from;
    std::string correction;
    bool given() const { return !from.empty(); }
};

struct RawFlag {
    bool value = true;
    std::string from;
    std::string correction;
    bool given() const { return !from.empty(); }
};

struct RawDrop {
    DropFileType type = DropFileType::door32_sys;
    std::string path;  // as messages show it: control bytes as '?'

    RawText real_name;
    RawText alias;
    RawText board_name;
    // The program that wrote the file, where the file says (DOOR32.SYS
    // line 4): what tells the boards apart.
    RawText software;

    RawNumber time_left;  // in time_unit
    // The time line says the board does not know the caller's time (the
    // line and what it holds); time_left is then not given.
    std::string time_unknown;
    // The board writes no time left here (a time for every caller, the
    // call's limit): why, in the sysop's words; empty when the time is his.
    std::string time_doubt;
    TimeUnit time_unit = TimeUnit::minutes;
    RawNumber node;
    // DORINFOn.DEF: the characters between DORINFO and .DEF, read by the
    // board's rule once the board is known ("3", "12", "A", "0", "").
    std::string node_in_name;
    NodeLetters node_letters = NodeLetters::hex;
    RawNumber baud;
    RawFlag ansi;
    CommType comm_type = CommType::local;
    RawNumber socket_handle;
    RawNumber screen_rows;
    RawNumber bank_minutes;
    // A minute bank the file holds that is no bank the door can hold
    // exactly (not a whole number, negative, beyond 64 bits): the line and
    // why, for the system log; empty otherwise.
    std::string bank_refused;

    // Set by the board's habits: the alias field holds something else (a
    // short chat handle), so the real-name field names the caller.
    bool alias_untrusted = false;

    // A text file's lines without their line ends; a binary file's bytes.
    std::vector<std::string> lines;
    std::string bytes;

    // Values the reader could not take as written and what it took instead,
    // each a line for the system log without the path ("line 3 (baud)
    // \"fast\" taken as 0").
    std::vector<std::string> notes;
};

// The raw record's value of a caller-record field: its number or its text
// (null for a field of the other kind; ANSI is raw.ansi), and whether the
// file gave it.
RawNumber* raw_number(RawDrop& raw, DropField field);
RawText* raw_text(RawDrop& raw, DropField field);
bool raw_given(const RawDrop& raw, DropField field);

// The small text rules the readers and the board table share.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
std::string_view trim_blanks(std::string_view text);  // blanks around it
std::string upper_ascii(std::string_view text);
bool equal_any_case(std::string_view a, std::string_view b);
// Outside text for the sysop's lines: control bytes as '?'.
std::string printable(std::string_view text);
// A value in a message: its first limit bytes, printable, in quotes.
std::string quoted(std::string_view text, std::size_t limit);

// The type readers: each fills raw from raw.lines (text) or raw.bytes
// (binary). On a file they cannot use they return false with error set to
// the fault without the path ("3 lines, a DOOR32.SYS file needs at least 11",
// "line 9 (time left) is not a number: \"lots\"").
bool read_text_drop(RawDrop& raw, std::string& error);
bool read_binary_drop(RawDrop& raw, std::string& error);

// The checks and corrections every type shares, after the board's habits:
// the time in minutes and clamped, the node, the name the game uses, the
// origins. False with error set (path included) when no caller name is left.
bool finish_drop(RawDrop& raw, DropInfo& info, std::string& error);

}  // namespace zm
