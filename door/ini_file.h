// Settings files: keys outside any section, case-insensitive, ';' and '#'
// comments, spaces around '='.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zm {

// The value of key in the file at path, cut to size - 1 characters; empty
// when the file or the key is missing. The first occurrence of a key wins.
std::string read_ini_file_value(const std::string& path, std::string_view key, std::size_t size);

}  // namespace zm
