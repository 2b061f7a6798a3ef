/*
 * Turns signals into flags, and into pipe bytes that a poll can wait on. The first leave signal is
 * recorded, makes wake_fd readable and starts an alarm; unless reset stops that alarm in time, the
 * watchdog runs the emergency cleanup and ends the process. Window changes are counted and make
 * window_fd readable, and do not start the alarm. Until install has run, both descriptors are -1.
 */
#include "terminal/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zm::door_signals {

namespace {

volatile std::sig_atomic_t caught_signal = 0;
int wake_pipe[2] = {-1, -1};
volatile std::sig_atomic_t window_change_count = 0;
int window_pipe[2] = {-1, -1};
std::atomic<void (*)()> emergency_cleanup{nullptr};

void on_leave_signal(int signal) {
    // A second leave signal must not start the alarm afresh and so put off the watchdog.
    if (caught_signal != 0) return;
    caught_signal = signal;
    if (wake_pipe[1] >= 0) {
        // The interrupted code may be about to look at errno. A failed write does no harm when the
        // pipe is full, since it is readable already.
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], "!", 1);
        errno = saved;
    }
    ::alarm(LEAVE_GRACE_SECONDS);
}

void on_window_change(int) {
    window_change_count = window_change_count + 1;
    if (window_pipe[1] >= 0) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(window_pipe[1], "!", 1);
        errno = saved;
    }
}

void on_watchdog(int) {
    // _exit skips atexit handlers and destructors, which may not run inside a signal handler, so
    // the cleanup has to be called here.
    if (auto cleanup = emergency_cleanup.load()) cleanup();
    ::_exit(1);
}

void set_handler(int signal, void (*handler)(int), int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;  // no SA_RESTART by default: a blocked poll or read wakes up
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void install() {
    // Made once, so a repeated install keeps the descriptors. Non-blocking, or a full pipe would
    // hang the handler and the drains would never end.
    if (wake_pipe[0] < 0) {
        if (::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    }
    for (int signal : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) set_handler(signal, on_leave_signal);
    if (window_pipe[0] < 0) {
        if (::pipe2(window_pipe, O_CLOEXEC | O_NONBLOCK) != 0) window_pipe[0] = window_pipe[1] = -1;
    }
    // The waits watch window_fd; nothing else need see the signal.
    set_handler(SIGWINCH, on_window_change, SA_RESTART);
    set_handler(SIGALRM, on_watchdog);
    std::signal(SIGPIPE, SIG_IGN);
    // A file grown past the account's size limit fails its write, which is
    // reported like any other, instead of ending the door.
    std::signal(SIGXFSZ, SIG_IGN);
}

int caught() { return caught_signal; }

const volatile std::sig_atomic_t* caught_flag() { return &caught_signal; }

int wake_fd() { return wake_pipe[0]; }

unsigned window_changes() { return static_cast<unsigned>(window_change_count); }

int window_fd() { return window_pipe[0]; }

void drain_window_fd() {
    char drain[16];
    // Reads until the pipe is empty, so several resizes become one wake-up: 20 waiting bytes take
    // reads of 16 and 4, and the next one fails.
    if (window_pipe[0] >= 0)
        while (::read(window_pipe[0], drain, sizeof drain) > 0) {
        }
}

void reset() {
    ::alarm(0);
    caught_signal = 0;
    char drain[16];
    if (wake_pipe[0] >= 0)
        while (::read(wake_pipe[0], drain, sizeof drain) > 0) {
        }
}

void set_emergency_cleanup(void (*cleanup)()) { emergency_cleanup.store(cleanup); }

const char* signal_name(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        default: return "a signal";
    }
}

}  // namespace zm::door_signals
