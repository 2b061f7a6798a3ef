// The board's screen files: ANSI or plain text pictures shown to the caller.
//
// A screen file is only ever read, so a symbolic link to one is followed:
// sysops link one set of art into several doors, and whoever can put a link
// among the screens could as well put any picture there. What is shown must
// be a regular file of at most MAX_SCREEN_FILE_BYTES, opened without
// blocking: a FIFO or a device there cannot stop the door, nor a huge file
// hold the caller for minutes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

// The largest screen file shown: ANSI art of a few screens is some KiB.
inline constexpr std::size_t MAX_SCREEN_FILE_BYTES = 256 * 1024;

// The screen file for name: in each directory in order, NAME.ANS, else
// NAME.ASC, in any letter case; empty when no directory has one. A
// directory that comes earlier wins, so the sysop's files replace ours.
std::string find_screen_file(const std::vector<std::string>& dirs, std::string_view name);

// The file's bytes up to its first ^Z (ANSI art keeps a SAUCE record after
// it); empty when it cannot be shown, and then *why (when given) says why
// ("is a FIFO", "is larger than 256 KiB", the system's reason).
std::string read_screen_file(const std::string& path, std::string* why = nullptr);

// A screen as the door shows it: the first file in the order of
// find_screen_file that can be shown.
struct LoadedScreen {
    bool found = false;
    std::string bytes;
    // One line for the system log about each file passed over, naming it,
    // why, and what is shown instead.
    std::vector<std::string> notes;
};
LoadedScreen load_screen(const std::vector<std::string>& dirs, std::string_view name);

// The byte that stands for the board's pause code in a screen file.
inline constexpr char SCREEN_PAUSE_CODE = 0x01;

}  // namespace zm
