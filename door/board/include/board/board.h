// The board the door runs under: what it tells the door and what the door
// tells it back.
//
//   dropfile.h      the eleven drop-file types as one caller record
//   dropfile_raw.h  what each type's reader found, before the board's
//                   habits are corrected
//   boards.h        the boards the door knows: which one wrote a file, what
//                   to correct, how the caller is connected
//   write_back.h    what a game's result gives the board: its files, the
//                   caller's time left and debt, the forfeit
#pragma once

#include "board/boards.h"
#include "board/dropfile.h"
#include "board/dropfile_raw.h"
#include "board/write_back.h"
