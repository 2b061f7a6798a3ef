#include "door/door.h"

// Stub until the sysop commands land.
namespace zm {
int run_account_command(const CommandLine&, const DoorBuild&) { return 2; }
}  // namespace zm
