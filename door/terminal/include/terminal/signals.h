// The signals that tell a door its caller is gone: the board's hang-up
// (SIGHUP, then SIGTERM, then SIGKILL a few seconds apart) and an interrupt;
// and the one that tells his window changed size.
#pragma once

#include <csignal>

namespace zm::door_signals {

// Catches SIGHUP, SIGTERM, SIGINT and SIGQUIT: the first one is recorded and
// wakes every wait (wake_fd turns readable), and a watchdog then ends the
// process if it has not finished within LEAVE_GRACE_SECONDS. SIGPIPE is
// ignored, so a closed connection shows as a failed write, and so is
// SIGXFSZ, so a file past the size limit shows as one. Safe to call more
// than once.
void install();

// SIGWINCH, the window of the door's terminal resized (a pty, sshd's
// included), is caught too: counted, and window_fd turns readable. It
// restarts what it interrupts.
unsigned window_changes();
// Readable once a window change came since the last drain_window_fd; -1
// before install().
int window_fd();
void drain_window_fd();

// Seconds a door has to finish its records after a hang-up signal.
inline constexpr unsigned LEAVE_GRACE_SECONDS = 4;

// The first leave signal caught since install() or reset(), or 0.
int caught();

// The flag behind caught(), for code that must notice the signal from the
// middle of its own wait (the telnet transport's stop flag).
const volatile std::sig_atomic_t* caught_flag();

// Readable once a signal was caught; -1 before install().
int wake_fd();

// Forgets a caught signal and stops the watchdog (for tests).
void reset();

// Run (async-signal-safe code only) by the watchdog before it ends the
// process, to put the terminal back; nullptr for none.
void set_emergency_cleanup(void (*cleanup)());

// The signal's name for a log line, e.g. "SIGHUP".
const char* signal_name(int signal);

}  // namespace zm::door_signals
