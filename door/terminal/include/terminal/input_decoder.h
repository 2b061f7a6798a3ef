// Turns the bytes a caller's terminal sends into the keys the game sees.
//
// A pure object: it is fed bytes as they arrive and told when the escape
// wait has passed; it never reads a clock or a descriptor.
//   - CR, CR LF, CR NUL and LF are one Enter (KEY_ENTER);
//   - a bare Esc is Esc only once timeout() says nothing followed it; an
//     escape sequence (arrows, function keys, Alt + key, the Linux
//     console's ESC [ [ A, a meta-prefixed ESC ESC [ A) is swallowed whole;
//   - so is a cursor position report (ESC [ row ; column R), which is
//     kept for whoever asked for it (cursor_reports);
//   - telnet commands (IAC ...) are dropped, subnegotiations included,
//     unless the transport already took telnet out: then 0xFF is a key;
//   - NUL is dropped; every other byte is a key as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

// Where the terminal said its cursor is, from 1.
struct CursorReport {
    int row = 0;
    int column = 0;
};

// How long a lone Esc waits for the rest of a sequence.
inline constexpr int ESC_WAIT_MS = 80;

// Whether IAC sequences can still be in the bytes fed to the decoder.
enum class TelnetBytes {
    Stray,     // stdio: boards leak their own telnet replies; drop them
    Stripped,  // a telnet transport took them out and unescaped IAC IAC
};

class InputDecoder {
public:
    explicit InputDecoder(TelnetBytes telnet = TelnetBytes::Stray) : telnet_(telnet) {}

    // Decodes bytes, appending finished keys to keys.
    void feed(std::string_view bytes, std::string& keys);
    // True while an Esc or an unfinished sequence waits for more bytes.
    bool pending() const {
        return state_ == State::Escape || state_ == State::Csi || state_ == State::Ss3;
    }
    // ESC_WAIT_MS passed with no byte: a lone Esc becomes the Esc key, the
    // start of a sequence is dropped.
    void timeout(std::string& keys);
    // The cursor position reports decoded since the last call, oldest first.
    std::vector<CursorReport> take_cursor_reports();

private:
    enum class State {
        Ground,
        Escape,        // ESC seen
        Csi,           // ESC [ ... up to the final byte
        Ss3,           // ESC O, one more byte
        Telnet,        // IAC seen
        TelnetOption,  // IAC WILL/WONT/DO/DONT, the option byte follows
        TelnetSub,     // inside IAC SB ... IAC SE
        TelnetSubIac,  // IAC inside a subnegotiation
    };
    void ground(unsigned char byte, std::string& keys);
    void end_csi(unsigned char final_byte);

    TelnetBytes telnet_;
    State state_ = State::Ground;
    bool after_cr_ = false;       // an LF or NUL right after CR belongs to its Enter
    std::size_t sequence_length_ = 0;  // bytes of the CSI sequence or subnegotiation so far
    std::string parameters_;           // the CSI sequence's parameter bytes, as far as kept
    std::vector<CursorReport> reports_;
};

}  // namespace zm
