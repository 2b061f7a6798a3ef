// The game's corner prompt for a wait for Enter, as the scripted host logs
// it and as it stands on the screen.
#pragma once

#include <string>
#include <vector>

namespace zm::test {

// With ANSI on: the cursor saved, "[Enter]" at (73, 25), the cursor back.
inline const std::vector<std::string> ENTER_PROMPT_CALLS{"print:\x1b[s", "move 73,25",
                                                         "print:\x03[\x01" "Enter\x03]\x1b[u"};
inline constexpr int ENTER_PROMPT_COLUMN = 73;
inline constexpr int ENTER_PROMPT_LINE = 25;
inline constexpr const char* ENTER_PROMPT_SHOWN = "[Enter]";

}  // namespace zm::test
