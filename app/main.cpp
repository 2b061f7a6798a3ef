// zephyrmandolin: the slot-machine door, on standard input and output or on
// a telnet socket handed over by the board.
#include "door/door.h"
#include "starter_settings.h"

int main(int argc, char** argv) {
    const zm::DoorBuild build{
        .version = ZM_VERSION,
        .starter_settings = STARTER_SETTINGS,
        // Shipped screens: beside an installed binary (relocatable), else the
        // source tree for a binary run from its build directory.
        .screens_relative = ZM_SCREENS_RELATIVE,
        .source_screens = ZM_SOURCE_SCREENS,
    };
    const zm::CommandLine line = zm::parse_command_line(argc, argv, build);
    if (line.account_command) return zm::run_account_command(line, build);
    return zm::run_door(line, build);
}
