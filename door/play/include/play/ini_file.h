// Settings files: KEY = value lines, keys in any letter case and under any
// section, ';' and '#' comments, spaces around '='.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

// The value of key in the file at path, cut to size - 1 characters; empty
// when the file or the key is missing. The first occurrence of a key wins.
std::string read_ini_file_value(const std::string& path, std::string_view key, std::size_t size);

// A line of a settings file that is neither blank, a comment nor a section
// header, or any line that holds a control byte; a header without its
// closing bracket counts as such a line. Lines end with LF or CR LF, and a
// ^Z at the file's end ends it.
struct IniLine {
    int number = 0;     // from 1
    std::string key;    // empty when the line is no KEY = value
    std::string value;  // whole, as the reader gives it before any cut
    std::string text;   // the line without the blanks around it
    // The line's first control byte (any below 0x20 but tab, and DEL; a CR
    // before LF is the line's end) and its column from 1, or -1 and 0. The
    // line is read all the same, a NUL in it as DEL.
    int control_byte = -1;
    int control_column = 0;
    bool comment = false;  // blank, a comment or a section header, here for its control byte
};

// The largest settings file read: four settings and their comments are
// some hundred bytes.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = 64 * 1024;

// Those lines of the file at path, in order; nullopt when it cannot be read,
// and then *why (when given) says why. The file is read only as a regular
// file of at most MAX_SETTINGS_FILE_BYTES, never through a symbolic link and
// never blocking on the open ("is a FIFO", "is larger than 64 KiB", the
// system's reason).
std::optional<std::vector<IniLine>> read_ini_file_lines(const std::string& path, std::string* why = nullptr);

// The value of key among lines, as read_ini_file_value gives it.
std::string ini_value(const std::vector<IniLine>& lines, std::string_view key, std::size_t size);

}  // namespace zm
