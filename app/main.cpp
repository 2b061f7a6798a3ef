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
    return zm::run_door(zm::parse_command_line(argc, argv, build), build);
}
