// A LoginTerminal over the scripted host: what the login writes goes to
// its virtual screen (a Backspace moves the cursor back, as a terminal's
// does), keys come from its keys queue (0 once it is empty: the caller is
// then gone), each ms_per_key after the login asks for it on the virtual
// clock (none when the login's moment comes first), pauses run that clock
// (each one kept, with how much had been written before it), now() is its
// virtual second, steady_ms() the same clock in milliseconds, and lines
// for the sysop go to its system_log.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/login.h"
#include "support/scripted_host.h"

namespace zm::test {

class ScriptedLogin : public LoginTerminal {
public:
    explicit ScriptedLogin(ScriptedHost& host, bool utf8 = false) : host_(host), utf8_(utf8) {}

    void write_text(std::string_view text) override {
        written += text;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t back = text.find('\b', start);
            host_.write_text(text.substr(start, back == std::string_view::npos ? back : back - start));
            if (back == std::string_view::npos) break;
            if (!host_.gone && host_.cursor_column() > 1)
                host_.move_cursor(host_.cursor_column() - 1, host_.cursor_line());
            start = back + 1;
        }
    }
    char next_key(std::int64_t until_ms) override {
        if (host_.gone || host_.keys.empty()) {
            host_.gone = true;
            return 0;
        }
        const std::int64_t at = steady_ms() + ms_per_key;
        if (until_ms >= 0 && at > until_ms) {
            set_steady_ms(std::max(until_ms, steady_ms()));
            return 0;
        }
        set_steady_ms(at);
        const char key = host_.keys.front();
        host_.keys.pop_front();
        return key;
    }
    void pause_seconds(int seconds) override {
        pauses.push_back(seconds);
        written_before_pause.push_back(written.size());
        host_.pause_seconds(seconds);
    }
    std::int64_t steady_ms() override { return std::int64_t{host_.now} * 1000 + host_.now_ms; }
    bool caller_gone() override { return host_.caller_gone(); }
    std::time_t now() override { return static_cast<std::time_t>(host_.now); }
    void log(std::string_view line) override { host_.write_system_log_text(0, line); }
    bool utf8_keys() const override { return utf8_; }

    std::int64_t ms_per_key = 0;  // the caller's pace
    std::string written;      // every byte the login wrote
    std::vector<int> pauses;  // each pause, in seconds, in order
    // How much of written had been written when each pause began.
    std::vector<std::size_t> written_before_pause;

private:
    void set_steady_ms(std::int64_t ms) {
        host_.now = static_cast<std::uint32_t>(ms / 1000);
        host_.now_ms = static_cast<int>(ms % 1000);
    }

    ScriptedHost& host_;
    bool utf8_;
};

}  // namespace zm::test
