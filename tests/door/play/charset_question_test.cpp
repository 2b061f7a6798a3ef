// The door asks the caller's terminal which character set it shows: a real
// terminal emulator (libvterm) decoding UTF-8 or showing code page 437
// answers on the virtual clock, or nothing answers at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "play/caller_terminal.h"
#include "support/door_test_support.h"
#include "support/vterm_grid.h"

namespace zm::test {
namespace {

// A caller whose terminal is libvterm: what the door writes is drawn there,
// and its answers come back answer_ms later (never: nullopt).
class EmulatedCaller : public FakeConnection {
public:
    EmulatedCaller(std::int64_t& now_ms, Charset shows, std::optional<std::int64_t> answer_ms)
        : FakeConnection(now_ms), grid(80, 25, shows), now_(now_ms), answer_ms_(answer_ms) {
        end_at_last = false;
        telnet = true;
    }
    bool write(std::string_view bytes) override {
        grid.feed(bytes);
        const std::string replies = grid.take_replies();
        if (answer_ms_ && !replies.empty()) send(replies, now_ + *answer_ms_);
        return FakeConnection::write(bytes);
    }

    VtermGrid grid;

private:
    std::int64_t& now_;
    std::optional<std::int64_t> answer_ms_;
};

TEST(CharsetQuestion, OneColumnIsUtf8AndMoreOrNoAnswerCodePage437) {
    struct Case {
        const char* what;
        Charset shows;
        std::optional<std::int64_t> answer_ms;
        Charset decided;
    } cases[] = {
        {"a UTF-8 terminal", Charset::Utf8, 20, Charset::Utf8},
        {"a code page 437 terminal", Charset::Cp437, 20, Charset::Cp437},
        {"a UTF-8 terminal that answers just in time", Charset::Utf8, CHARSET_ANSWER_MS - 1, Charset::Utf8},
        {"a UTF-8 terminal that answers too late", Charset::Utf8, CHARSET_ANSWER_MS + 1, Charset::Cp437},
        {"a terminal that never answers", Charset::Utf8, std::nullopt, Charset::Cp437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t now_ms = 1'000;
        EmulatedCaller caller(now_ms, c.shows, c.answer_ms);
        caller.grid.feed("telnet> ");  // the client's own line, where the cursor stands
        caller.send("x", 0);           // typed before the door's first output
        caller.send("p", 1'000 + CHARSET_ANSWER_MS / 2);  // typed over the question: leftovers too
        DoorConfig config;
        config.charset = Charset::Cp437;
        config.ask_charset = true;
        CallerTerminal terminal(caller, config, [&now_ms] { return now_ms; }, {});
        EXPECT_EQ(terminal.ask_charset(), c.decided);
        EXPECT_LE(now_ms, 1'000 + CHARSET_ANSWER_MS) << "the answer is waited for no longer";
        EXPECT_EQ(caller.grid.text(0), std::string(80, ' ')) << "the question leaves nothing on the screen";
        EXPECT_EQ(caller.grid.cursor().col, 0);

        // The game's code page 437 goes out in the set decided.
        terminal.write_text("\xB0\xB1\xB2 go");
        terminal.wait_ms(1);
        if (c.decided == c.shows)
            EXPECT_EQ(caller.grid.text(0).substr(0, 12), "░▒▓ go");
        else
            EXPECT_NE(caller.written.find("\xB0\xB1\xB2 go"), std::string::npos) << "the bytes as they are";
        caller.send("q", now_ms + CHARSET_ANSWER_MS * 2);  // after a late answer, if any
        EXPECT_EQ(terminal.wait_for_key("pq\x1b"), 'q') << "neither the key typed over the question nor a late answer";
    }
}

// An answer begun in time is read to its end, however it is cut; a
// terminal that echoes sends the question back, and that is no key.
TEST(CharsetQuestion, AnAnswerCutAtTheTimeCountsAndAnEchoIsNoKey) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::int64_t>> sent;  // bytes, at ms after the question
        bool echoes;
        Charset decided;
    } cases[] = {
        {"the second report cut across the time", {{"\x1b[1;1R\x1b[1;", CHARSET_ANSWER_MS - 50}, {"2R", CHARSET_ANSWER_MS + 100}},
         false, Charset::Utf8},
        {"the first report cut across the time", {{"\x1b[1", CHARSET_ANSWER_MS - 50}, {";1R\x1b[1;4R", CHARSET_ANSWER_MS + 100}},
         false, Charset::Cp437},
        {"a terminal that echoes and does not answer", {}, true, Charset::Cp437},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t now_ms = 1'000;
        FakeConnection caller(now_ms);
        caller.end_at_last = false;
        caller.telnet = true;
        for (const auto& [bytes, at] : c.sent) caller.send(bytes, 1'000 + at);
        if (c.echoes) caller.send("\r\x1b[6n\xE2\x96\x91\x1b[6n\r\x1b[K", 1'010);  // the question, back
        caller.send("q", 1'000 + CHARSET_ANSWER_MS + CHARSET_ANSWER_END_MS + 10);
        DoorConfig config;
        config.charset = Charset::Cp437;
        config.ask_charset = true;
        CallerTerminal terminal(caller, config, [&now_ms] { return now_ms; }, {});
        EXPECT_EQ(terminal.ask_charset(), c.decided);
        EXPECT_EQ(terminal.next_typed_key(), 'q') << "nothing of the answer or the echo is a key";
    }
}

TEST(CharsetQuestion, AskedOnlyWhereTheStartLeavesItToTheTerminal) {
    std::int64_t now_ms = 0;
    EmulatedCaller caller(now_ms, Charset::Utf8, 20);
    DoorConfig config;
    config.charset = Charset::Cp437;
    CallerTerminal terminal(caller, config, [&now_ms] { return now_ms; }, {});
    EXPECT_EQ(terminal.ask_charset(), Charset::Cp437);
    EXPECT_EQ(caller.written, "");
}

}  // namespace
}  // namespace zm::test
