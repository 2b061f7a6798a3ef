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
// header.
struct IniLine {
    int number = 0;     // from 1
    std::string key;    // empty when the line is no KEY = value
    std::string value;  // whole, as the reader gives it before any cut
    std::string text;   // the line without the blanks around it
};

// Those lines of the file at path, in order; nullopt when it cannot be read.
std::optional<std::vector<IniLine>> read_ini_file_lines(const std::string& path);

}  // namespace zm
