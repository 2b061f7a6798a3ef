// The byte stream to and from the caller under the door host: a terminal or
// pipe on stdio, or a socket (possibly speaking telnet).
#pragma once

#include <cstddef>
#include <string_view>

namespace zm {

// The caller's screen in columns and rows; 0 where it is not known.
struct ScreenSize {
    int columns = 0;
    int rows = 0;
};

class Connection {
public:
    virtual ~Connection() = default;

    // Reads what the caller sent, waiting up to timeout_ms (-1 waits for
    // ever). Returns the number of bytes read, 0 when the time ran out, or -1
    // once the connection is closed or failed. Protocol bytes (telnet
    // commands) never reach the caller of read.
    virtual int read(char* buffer, std::size_t size, int timeout_ms) = 0;

    // Writes all bytes, retrying short writes, EINTR and EAGAIN. False once the
    // caller is gone (EPIPE, ECONNRESET, ...).
    virtual bool write(std::string_view bytes) = 0;

    // Descriptor to wait on for input, or -1.
    virtual int input_fd() const = 0;

    // A socket to wait on alongside input_fd for the caller's hang-up
    // (POLLRDHUP), never for input: nothing is read from it. -1 for none.
    // Once it tells of a hang-up, read and read_ready return -1.
    virtual int hang_up_fd() const { return -1; }

    // True when read would return at once whatever input_fd says: bytes
    // already taken off the descriptor (one receive can bring more than a
    // read takes), or an end already seen. A wait on input_fd comes only
    // after those are read.
    virtual bool input_ready() const { return false; }

    // Reads what there is without waiting, once a poll of input_fd found it
    // readable: read's results for a timeout of 0, without its own poll.
    virtual int read_ready(char* buffer, std::size_t size) { return read(buffer, size, 0); }

    // True when read already took telnet out (IAC IAC arrives as one 0xFF
    // data byte); false where stray telnet replies may still be in the bytes.
    virtual bool strips_telnet() const { return false; }

    // The caller's screen as the transport tells it (a terminal's window
    // size, telnet's NAWS); zeros when it does not.
    virtual ScreenSize screen_size() { return {}; }
    // How often the terminal told its size so far (telnet's NAWS, a window
    // change signal): a caller's window changed when this moves, whether
    // or not screen_size does.
    virtual unsigned size_reports() const { return 0; }

    // Drops the caller's line where this connection is a socket: shut down
    // both ways, so he is off at once. False where the door cannot (a
    // terminal or a pipe: the board holds the line).
    virtual bool hang_up() { return false; }
};

}  // namespace zm
