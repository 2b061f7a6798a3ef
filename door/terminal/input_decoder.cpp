#include "terminal/input_decoder.h"

#include <utility>

#include "host/host_services.h"

namespace zm {

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char IAC = 0xFF;
constexpr unsigned char TELNET_SB = 0xFA;
constexpr unsigned char TELNET_WILL = 0xFB;
constexpr unsigned char TELNET_DONT = 0xFE;

// A longer subnegotiation is garbage (line noise); give up on it so the
// caller's next keys get through.
constexpr std::size_t MAX_SUBNEGOTIATION = 512;
// A report's parameters are two numbers; longer ones are no report. Nobody
// asks for more than a few reports at a time: a terminal that sends more
// fills no memory.
constexpr std::size_t MAX_REPORT_PARAMETERS = 16;
constexpr std::size_t MAX_REPORTS = 8;
// A row or column past any terminal's: no report, and no overflow.
constexpr int MOST_REPORTED_PLACE = 9999;

bool is_final_byte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }
bool is_parameter_byte(unsigned char byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

void InputDecoder::ground(unsigned char byte, std::string& keys) {
    if (after_cr_) {
        after_cr_ = false;
        if (byte == '\n' || byte == 0) return;
    }
    switch (byte) {
        case ESC:
            state_ = State::Escape;
            return;
        case IAC:
            if (telnet_ == TelnetBytes::Stripped) break;  // a data byte the transport unescaped
            state_ = State::Telnet;
            return;
        case '\r':
            keys += KEY_ENTER;
            after_cr_ = true;
            return;
        case '\n':
            keys += KEY_ENTER;
            return;
        case 0:
            return;
        default:
            break;
    }
    keys += static_cast<char>(byte);
}

void InputDecoder::end_csi(unsigned char final_byte) {
    state_ = State::Ground;
    if (final_byte != 'R' || reports_.size() >= MAX_REPORTS) return;
    const std::size_t semicolon = parameters_.find(';');
    if (semicolon == std::string::npos || semicolon == 0 || semicolon + 1 == parameters_.size()) return;
    CursorReport report;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        const char c = parameters_[i];
        if (i == semicolon) continue;
        if (c < '0' || c > '9') return;
        int& number = i < semicolon ? report.row : report.column;
        number = number * 10 + (c - '0');
        // No terminal has that many rows or columns: not a report.
        if (number > MOST_REPORTED_PLACE) return;
    }
    reports_.push_back(report);
}

std::vector<CursorReport> InputDecoder::take_cursor_reports() { return std::exchange(reports_, {}); }

void InputDecoder::feed(std::string_view bytes, std::string& keys) {
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        switch (state_) {
            case State::Ground:
                ground(byte, keys);
                break;
            case State::Escape:
                if (byte == '[') {
                    state_ = State::Csi;
                    sequence_length_ = 0;
                    parameters_.clear();
                } else if (byte == 'O') {
                    state_ = State::Ss3;
                } else if (byte == ESC) {
                    // Something followed the first Esc at once: a meta
                    // prefix (Alt + arrow sends ESC ESC [ A), not a key.
                } else if (byte >= 0x20 && byte <= 0x7E) {
                    state_ = State::Ground;  // Alt + key
                } else {
                    keys += KEY_ESC;
                    state_ = State::Ground;
                    ground(byte, keys);
                }
                break;
            case State::Csi:
                // Parameter bytes, however many, until the final byte; a
                // sequence that never ends is dropped by timeout().
                if (sequence_length_++ == 0 && byte == '[') {
                    state_ = State::Ss3;  // the Linux console's F1 to F5: ESC [ [ A to E
                } else if (is_final_byte(byte)) {
                    end_csi(byte);
                } else if (!is_parameter_byte(byte)) {
                    state_ = State::Ground;  // broken sequence: dropped
                    ground(byte, keys);
                } else if (parameters_.size() < MAX_REPORT_PARAMETERS) {
                    parameters_ += static_cast<char>(byte);
                } else {
                    parameters_.back() = '?';  // too long: no report
                }
                break;
            case State::Ss3:
                state_ = State::Ground;
                if (byte < 0x20 || byte > 0x7E) ground(byte, keys);
                break;
            case State::Telnet:
                if (byte >= TELNET_WILL && byte <= TELNET_DONT) {
                    state_ = State::TelnetOption;
                } else if (byte == TELNET_SB) {
                    state_ = State::TelnetSub;
                    sequence_length_ = 0;
                } else {
                    state_ = State::Ground;  // two-byte command, or an escaped 0xFF
                }
                break;
            case State::TelnetOption:
                state_ = State::Ground;
                break;
            case State::TelnetSub:
                if (byte == IAC) {
                    state_ = State::TelnetSubIac;
                } else if (++sequence_length_ > MAX_SUBNEGOTIATION) {
                    state_ = State::Ground;
                }
                break;
            case State::TelnetSubIac:
                // IAC IAC is a data byte; IAC SE, or anything else, ends it.
                state_ = byte == IAC ? State::TelnetSub : State::Ground;
                break;
        }
    }
}

void InputDecoder::timeout(std::string& keys) {
    if (state_ == State::Escape) keys += KEY_ESC;
    if (pending()) state_ = State::Ground;
}

}  // namespace zm
