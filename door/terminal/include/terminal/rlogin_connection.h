// The caller's connection over a socket that speaks rlogin: door-server
// networks hand their callers to a door host this way, the caller's name in
// the handshake that opens the connection.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/connection.h"

namespace zm {

// The handshake: NUL, then the client user, the server user and the
// terminal type with its speed ("ansi/38400"), each ended by NUL.
struct RloginHandshake {
    std::string client_user;  // the caller, by the door-server convention
    std::string server_user;
    std::string terminal;     // "ansi/38400"; the type is before the '/'
};

// The longest field the door takes: a peer that sends more is no rlogin
// client, and an endless field must not grow the door's memory.
inline constexpr std::size_t RLOGIN_FIELD_LIMIT = 64;

// How far the bytes so far go as a handshake.
struct RloginParse {
    enum class State { incomplete, done, bad } state = State::incomplete;
    RloginHandshake handshake;  // when done
    std::size_t used = 0;       // bytes of the handshake when done; the rest are keys
    std::string error;          // when bad, for the system log
};
RloginParse parse_rlogin_handshake(std::string_view bytes);

// The terminal type without its speed.
std::string rlogin_terminal_type(const RloginHandshake& handshake);

// The caller's name as the records keep it: the client user, and with a
// board "NAME@BOARD", the name cut first so that the board stays readable
// within the game's 35 characters.
std::string rlogin_caller_name(std::string_view client_user, std::string_view board);

// Plain bytes both ways once the handshake is read. Like the telnet
// connection, the socket's blocking mode is left alone (every send and
// receive is non-blocking by itself), and the descriptor is not closed.
class RloginConnection : public Connection {
public:
    struct Options {
        // A peer that takes no output for this long counts as gone.
        int write_stall_ms = 60000;
        // The host's hang-up flag: once it is non-zero, read returns -1 and
        // write false, also from the middle of a wait.
        const volatile std::sig_atomic_t* stop = nullptr;
    };

    explicit RloginConnection(int fd) : RloginConnection(fd, Options{}) {}
    RloginConnection(int fd, Options options) : fd_(fd), options_(options) {}

    // Reads the handshake within timeout_ms and answers it with one NUL.
    // False with *error (for the system log) when the peer sent none, a bad
    // one, or hung up.
    bool read_handshake(int timeout_ms, std::string* error);
    const RloginHandshake& handshake() const { return handshake_; }

    int read(char* buffer, std::size_t size, int timeout_ms) override;
    bool write(std::string_view bytes) override;
    int input_fd() const override { return fd_; }
    bool input_ready() const override { return !input_.empty() || failed_ || peer_closed_ || stopped(); }
    int read_ready(char* buffer, std::size_t size) override;
    // No telnet on this line: an 0xFF from the caller is a byte like others.
    bool strips_telnet() const override { return true; }
    bool hang_up() override;

private:
    bool stopped() const { return options_.stop && *options_.stop != 0; }
    // Takes what the socket holds (a poll said it has some) into input_.
    void receive();
    // Hands over what input_ holds (some must be there).
    int deliver(char* buffer, std::size_t size);

    int fd_;
    Options options_;
    RloginHandshake handshake_;
    std::string input_;  // the caller's bytes, not yet read
    bool peer_closed_ = false;
    bool failed_ = false;
};

}  // namespace zm
