// The board's screen files: ANSI or plain text pictures shown to the caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zm {

// The path of the entry of dir whose name equals file_name in any letter
// case (an exact match first); empty when there is none.
std::string find_file_any_case(const std::string& dir, std::string_view file_name);

// The screen file for name: in each directory in order, NAME.ANS, else
// NAME.ASC, in any letter case; empty when no directory has one. A
// directory that comes earlier wins, so the sysop's files replace ours.
std::string find_screen_file(const std::vector<std::string>& dirs, std::string_view name);

// The file's bytes up to its first ^Z (ANSI art keeps a SAUCE record after
// it); empty when it cannot be read.
std::string read_screen_file(const std::string& path);

// The byte that stands for the board's pause code in a screen file.
inline constexpr char SCREEN_PAUSE_CODE = 0x01;

}  // namespace zm
