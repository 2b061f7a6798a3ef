// The caller's connection over a socket that speaks rlogin: door-server
// networks hand their callers to a door host this way, the caller's name in
// the handshake that opens the connection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "terminal/plain_socket_connection.h"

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

// Plain bytes both ways once the handshake is read (PlainSocketConnection's
// waits and limits).
class RloginConnection : public PlainSocketConnection {
public:
    using Options = PlainSocketConnection::Options;

    explicit RloginConnection(int fd) : RloginConnection(fd, Options{}) {}
    RloginConnection(int fd, Options options) : PlainSocketConnection(fd, options) {}

    // Reads the handshake within timeout_ms and answers it with one NUL.
    // False with *error (for the system log) when the peer sent none, a bad
    // one, or hung up.
    bool read_handshake(int timeout_ms, std::string* error);
    const RloginHandshake& handshake() const { return handshake_; }

private:
    RloginHandshake handshake_;
};

}  // namespace zm
