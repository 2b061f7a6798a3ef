// The caller's connection over an inherited, already connected socket on
// which the caller's terminal speaks telnet.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "terminal/connection.h"

struct telnet_t;
union telnet_event_t;

namespace zm {

// True when fd is an open stream socket. A board may name a handle that is
// none (-1, 0 or a stale number) while the door really runs on stdio.
bool is_socket(int fd);
// True when fd is a connected TCP socket (IPv4 or IPv6).
bool is_tcp_socket(int fd);

// Telnet over a connected socket. At the start the door offers WILL ECHO
// (the door echoes, the terminal does not), WILL SGA, and WILL and DO BINARY
// so that code page 437 bytes pass unchanged, and asks DO NAWS for the
// terminal's window size. Negotiation from the terminal is answered and all
// telnet commands are taken out of the input; 0xFF in the output is sent as
// IAC IAC.
//
// On a service without a board the door also asks DO TTYPE (Options) and,
// when the terminal agrees, for its type's name; under a board it refuses
// TTYPE as before.
//
// Enter: telnet terminals send CR NUL or CR LF for Enter. The byte right
// after a CR is dropped when it is NUL or LF (also when it comes in a later
// read), so every Enter reaches the reader as one CR. A LF on its own passes.
//
// The socket's own blocking mode is left alone: every send and receive is
// non-blocking by itself and waits happen in poll. The descriptor is not
// closed by this class.
class TelnetConnection : public Connection {
public:
    struct Options {
        // A peer that takes no output for this long counts as gone.
        int write_stall_ms = 60000;
        // The host's hang-up flag: once it is non-zero, read returns -1 and
        // write false, also from the middle of a wait.
        const volatile std::sig_atomic_t* stop = nullptr;
        // Ask for the terminal type (TTYPE).
        bool ask_terminal_type = false;
    };

    // Sends the door's option offers at once; when that fails the
    // connection counts as gone from the start.
    explicit TelnetConnection(int fd);
    TelnetConnection(int fd, Options options);
    ~TelnetConnection() override;
    TelnetConnection(const TelnetConnection&) = delete;
    TelnetConnection& operator=(const TelnetConnection&) = delete;

    int read(char* buffer, std::size_t size, int timeout_ms) override;
    bool write(std::string_view bytes) override;
    int input_fd() const override { return fd_; }
    bool input_ready() const override { return input_pos_ < input_.size() || failed_ || peer_closed_ || stopped(); }
    int read_ready(char* buffer, std::size_t size) override;
    bool strips_telnet() const override { return true; }
    // The size the terminal sent with NAWS. The first call waits briefly
    // for it; keys that come meanwhile are kept.
    ScreenSize screen_size() override;
    unsigned size_reports() const override { return naws_reports_; }
    bool hang_up() override;
    // The terminal type's name the terminal sent ("XTERM"), empty when it
    // sent none or was not asked. The first call waits briefly for it, as
    // screen_size does; the two waits share one deadline.
    std::string terminal_type();

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void take_data(const char* bytes, std::size_t size);
    bool stopped() const { return options_.stop && *options_.stop != 0; }
    // Sends what the telnet layer has queued; false once the peer is gone.
    bool flush_output();
    // Takes what the socket holds into the telnet layer (a poll said it has some).
    void receive();
    // Hands over what input_ holds (some must be there).
    int deliver(char* buffer, std::size_t size);
    // Waits briefly until *answered is true, taking in what comes meanwhile.
    void wait_for_answer(const bool* answered);

    int fd_;
    Options options_;
    telnet_t* telnet_ = nullptr;
    std::string output_;       // queued by the telnet layer, not yet sent
    std::string input_;        // the caller's bytes, not yet read
    std::size_t input_pos_ = 0;
    bool after_cr_ = false;    // the last data byte was CR
    bool peer_closed_ = false; // end of input seen
    bool failed_ = false;      // a send, receive or protocol error
    ScreenSize size_;          // from NAWS
    bool naws_answered_ = false;  // the size came, or NAWS was withdrawn
    unsigned naws_reports_ = 0;   // sizes told so far
    bool naws_waited_ = false;
    std::string terminal_;          // from TTYPE IS
    bool ttype_answered_ = false;   // the name came, or TTYPE was refused
    bool ttype_waited_ = false;
    // The end of the wait for the terminal's answers, from the first wait.
    std::optional<std::chrono::steady_clock::time_point> answer_deadline_;
};

}  // namespace zm
