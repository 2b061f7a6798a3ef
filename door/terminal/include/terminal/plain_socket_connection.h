// The caller's bytes over a connected socket, as they are: no protocol of
// the door's own. A board that relays the socket it hands a door (and
// speaks telnet or SSH to the caller itself) wants that, and so does an
// rlogin connection once its handshake is read.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/connection.h"

namespace zm {

// The socket's own blocking mode is left alone: every send and receive is
// non-blocking by itself and waits happen in poll. The descriptor is not
// closed by this class.
class PlainSocketConnection : public Connection {
public:
    struct Options {
        // A peer that takes no output for this long counts as gone.
        int write_stall_ms = 60000;
        // The host's hang-up flag: once it is non-zero, read returns -1 and
        // write false, also from the middle of a wait.
        const volatile std::sig_atomic_t* stop = nullptr;
    };

    explicit PlainSocketConnection(int fd) : PlainSocketConnection(fd, Options{}) {}
    PlainSocketConnection(int fd, Options options) : fd_(fd), options_(options) {}

    int read(char* buffer, std::size_t size, int timeout_ms) override;
    bool write(std::string_view bytes) override;
    int input_fd() const override { return fd_; }
    bool input_ready() const override { return !input_.empty() || failed_ || peer_closed_ || stopped(); }
    int read_ready(char* buffer, std::size_t size) override;
    // No telnet on this line: an 0xFF from the caller is a byte like others.
    bool strips_telnet() const override { return true; }
    bool hang_up() override;

protected:
    bool stopped() const { return options_.stop && *options_.stop != 0; }
    // Takes what the socket holds (a poll said it has some) into input_.
    void receive();

    int fd_;
    Options options_;
    std::string input_;  // the caller's bytes, not yet read
    bool peer_closed_ = false;
    bool failed_ = false;

private:
    // Hands over what input_ holds (some must be there).
    int deliver(char* buffer, std::size_t size);
};

}  // namespace zm
