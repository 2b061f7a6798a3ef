// The door host the game plays on, and the game's files it reads.
//
//   door_config.h     what the host is told of the caller and the board
//   door_clock.h      the host's clocks, replaceable for tests
//   door_host.h       HostServices on a connection, in the three parts below
//   caller_terminal.h output, keys, waits, the idle warning, hang-ups
//   caller_record.h   the caller's time, his counters and debt in the user
//                     store, what goes back to the board, the forfeit
//   game_files.h      the system log, settings and screen files, records
//                     that could not be written
//   ini_file.h        the settings-file reader
//   settings_notes.h  what is wrong in a settings file, in the sysop's words
//   screen_files.h    finding and reading the screen files
//   reel_clock.h      the keyed clock the reels read
#pragma once

#include "play/caller_record.h"
#include "play/caller_terminal.h"
#include "play/door_clock.h"
#include "play/door_config.h"
#include "play/door_host.h"
#include "play/game_files.h"
#include "play/ini_file.h"
#include "play/reel_clock.h"
#include "play/screen_files.h"
#include "play/settings_notes.h"
