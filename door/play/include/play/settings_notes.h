// What the sysop should know of a settings file the game reads: each line
// it cannot use as written, with what the game does instead, and each key
// the game needs that the file lacks. The game's own rules give the words.
#pragma once

#include <string>
#include <vector>

#include "play/ini_file.h"

namespace zm {

// One note per line, for the system log, each beginning with the file's
// name ("HZWSLOTS.INI line 3: MAXTURN = abc is not a whole number; nobody
// can play").
std::vector<std::string> settings_notes(const std::string& file, const std::vector<IniLine>& lines);

}  // namespace zm
