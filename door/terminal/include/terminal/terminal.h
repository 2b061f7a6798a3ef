// The caller's terminal as the door reaches it: the connection the board
// handed over, the keys he types, and the bytes the game's texts become.
//
//   connection.h          the byte stream to the caller, and how the door
//                         chooses one
//   stdio_connection.h    a terminal or a pipe on standard input and output
//   telnet_connection.h   a socket that speaks telnet
//   plain_socket_connection.h  a socket that carries plain bytes (a
//                         board's relay)
//   rlogin_connection.h   a service's socket that speaks rlogin
//   input_decoder.h       the caller's bytes as the game's keys
//   output_translator.h   the game's code page 437 texts and colour codes
//                         as the terminal's bytes
//   cp437.h               the code page itself, and names from outside as
//                         the game shows them
//   wire_encoder.h        only what changes on the caller's screen, in the
//                         fewest bytes
//   signals.h             the board's hang-up signals and the watchdog, and
//                         the window change signal
#pragma once

#include "terminal/connection.h"
#include "terminal/cp437.h"
#include "terminal/input_decoder.h"
#include "terminal/output_translator.h"
#include "terminal/plain_socket_connection.h"
#include "terminal/rlogin_connection.h"
#include "terminal/signals.h"
#include "terminal/stdio_connection.h"
#include "terminal/telnet_connection.h"
#include "terminal/wire_encoder.h"
