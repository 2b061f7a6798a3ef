// The caller's side of a telnet connection for the tests that run the real
// executable: a minimal client that takes telnet out of what the door sends
// and answers its negotiation as a terminal does.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "support/caller_screen.h"

namespace zm::test {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

inline std::string command(unsigned char verb, unsigned char option) {
    return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

// The caller's terminal: takes telnet out of what the door sends, agrees to
// the door's BINARY, ECHO and SGA, and asks for options of its own; what
// remains draws its screen.
class TelnetPeer : public ScreenReader {
public:
    // With a terminal type the peer agrees to TTYPE and tells it when asked.
    explicit TelnetPeer(int fd, std::string terminal_type = {}) : fd_(fd), terminal_type_(std::move(terminal_type)) {}

    const std::string& raw() const { return raw_; }    // the bytes as they came
    const std::string& data() const { return data_; }  // telnet taken out
    const std::set<std::pair<int, int>>& commands() const { return commands_; }
    int ttype_requests() const { return ttype_requests_; }  // SB TTYPE SEND seen
    // The window's size, told with NAWS when the door asks for it (0: the
    // peer refuses NAWS), and again with tell_size.
    int columns = 0;
    int rows = 0;
    void tell_size(int new_columns, int new_rows) {
        columns = new_columns;
        rows = new_rows;
        send(naws());
        resize_screen(columns, rows);
    }
    // The terminal answers what the door asks of it (the cursor's place);
    // else it stays silent, as many BBS terminals do.
    bool answers = false;

    void send(std::string_view bytes) const {
        [[maybe_unused]] ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // False once the door closed its end.
    bool read_some(int timeout_ms) override {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0) return timeout_ms > 0;
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        raw_.append(buffer, static_cast<std::size_t>(n));
        const std::size_t had = data_.size();
        for (ssize_t i = 0; i < n; ++i) take(static_cast<unsigned char>(buffer[i]));
        screen_.feed(std::string_view(data_).substr(had));
        if (const std::string replies = screen_.take_replies(); answers && !replies.empty()) send(replies);
        return true;
    }

private:
    void take(unsigned char byte) {
        switch (state_) {
            case State::Data:
                if (byte == IAC) state_ = State::Iac;
                else data_ += static_cast<char>(byte);
                return;
            case State::Iac:
                if (byte == IAC) {
                    data_ += static_cast<char>(byte);
                    state_ = State::Data;
                } else if (byte >= WILL && byte <= DONT) {
                    verb_ = byte;
                    state_ = State::Option;
                } else {
                    state_ = byte == SB ? State::Sub : State::Data;
                    sub_.clear();
                }
                return;
            case State::Option:
                commands_.insert({verb_, byte});
                answer(verb_, byte);
                state_ = State::Data;
                return;
            case State::Sub:
                if (byte == IAC) state_ = State::SubIac;
                else sub_ += static_cast<char>(byte);
                return;
            case State::SubIac:
                state_ = byte == SE ? State::Data : State::Sub;
                if (byte == SE) subnegotiation();
                return;
        }
    }
    void answer(unsigned char verb, unsigned char option) {
        if (!answered_.insert({verb, option}).second) return;
        if (verb == WILL) send(command(option == BINARY || option == ECHO || option == SGA ? DO : DONT, option));
        const bool tells_type = option == TTYPE && !terminal_type_.empty();
        const bool tells_size = option == NAWS && columns > 0;
        if (verb == DO) send(command(option == BINARY || tells_type || tells_size ? WILL : WONT, option));
        if (verb == DO && tells_size) send(naws());
    }
    // NAWS: width and height, 16 bits each, high byte first.
    std::string naws() const {
        return std::string{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(NAWS),
                           static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF),
                           static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF),
                           static_cast<char>(IAC), static_cast<char>(SE)};
    }
    // TTYPE SEND: the terminal type, as IS.
    void subnegotiation() {
        if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != TTYPE || sub_[1] != 1) return;
        ++ttype_requests_;
        send(std::string{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(TTYPE), 0} + terminal_type_ +
             std::string{static_cast<char>(IAC), static_cast<char>(SE)});
    }

    enum class State { Data, Iac, Option, Sub, SubIac };
    int fd_;
    std::string terminal_type_;
    std::string sub_;
    int ttype_requests_ = 0;
    State state_ = State::Data;
    unsigned char verb_ = 0;
    std::string raw_;
    std::string data_;
    std::set<std::pair<int, int>> commands_;
    std::set<std::pair<int, int>> answered_;
};

}  // namespace zm::test
