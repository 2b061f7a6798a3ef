// The door host the game plays on, and the game's files it reads.
//
//   door_config.h     what the host is told of the caller and the board
//   door_host.h       HostServices on a connection: output, keys, waits, the
//                     caller's time, the idle timeout, hang-ups, the
//                     caller's record and what goes back to the board
//   ini_file.h        the settings-file reader
//   settings_notes.h  what is wrong in a settings file, in the sysop's words
//   screen_files.h    finding and reading the screen files
//   reel_clock.h      the keyed clock the reels read
#pragma once

#include "play/door_config.h"
#include "play/door_host.h"
#include "play/ini_file.h"
#include "play/reel_clock.h"
#include "play/screen_files.h"
#include "play/settings_notes.h"
