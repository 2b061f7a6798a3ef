// zephyrmandolin: the slot-machine door, on standard input and output or on
// a telnet socket handed over by the board.
#include "starter_settings.h"

#include "door/door.h"

int main(int argc, char** argv) {
    const zm::DoorBuild build{
        .version = ZM_VERSION,
        .starter_settings = STARTER_SETTINGS,
        .screens_relative = ZM_SCREENS_RELATIVE,
    };
    const zm::CommandLine line = zm::parse_command_line(argc, argv, build);
    if (line.account_command) return zm::run_account_command(line, build);
    return zm::run_door(line, build);
}
