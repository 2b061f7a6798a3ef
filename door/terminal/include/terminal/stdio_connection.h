// The caller on standard input and output: a terminal (local play, or a
// board that runs the door under a pseudo-terminal) or a pipe.
#pragma once

#include <unistd.h>

#include "terminal/connection.h"

namespace zm {

// When the input is a terminal it is switched to raw mode (no echo, no line
// editing, no signals from ^C, no output processing) and put back as it was
// on every way out: the destructor, exit(), a fatal signal and the hang-up
// watchdog. On a pipe no terminal call is made.
class StdioConnection : public Connection {
public:
    explicit StdioConnection(int in_fd = STDIN_FILENO, int out_fd = STDOUT_FILENO);
    ~StdioConnection() override;
    StdioConnection(const StdioConnection&) = delete;
    StdioConnection& operator=(const StdioConnection&) = delete;

    int read(char* buffer, std::size_t size, int timeout_ms) override;
    bool write(std::string_view bytes) override;
    int input_fd() const override { return in_fd_; }
    int hang_up_fd() const override { return watched_fd_; }
    bool input_ready() const override { return closed_; }
    int read_ready(char* buffer, std::size_t size) override;
    // The terminal's window size; zeros on a pipe or a terminal that has none set.
    ScreenSize screen_size() override;
    // The window changes signalled (door_signals::window_changes).
    unsigned size_reports() const override;
    // A socket on standard input (a service that runs the door on its
    // connection) is shut down; a terminal or pipe is not.
    bool hang_up() override;

    // The caller's socket, named by the board while it runs the door on a
    // terminal it made: the board relays it, so the door only watches it
    // for the caller's hang-up, which ends the input as the terminal's own
    // hang-up does.
    void watch_for_hang_up(int socket_fd) { watched_fd_ = socket_fd; }

    // True when the input is a terminal in raw mode.
    bool raw_terminal() const { return raw_; }
    // Puts the terminal back as it was; later calls do nothing.
    void restore();

private:
    int in_fd_;
    int out_fd_;
    bool raw_ = false;
    bool closed_ = false;  // end of input or a read error seen
    int watched_fd_ = -1;
    // The watched socket tells of a hang-up; the input is closed from then on.
    bool watched_socket_hung_up();
};

}  // namespace zm
