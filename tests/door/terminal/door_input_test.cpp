// The input decoder: terminal bytes to the keys the game sees.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "terminal/input_decoder.h"

namespace zm {
namespace {

// One feed of bytes, or (timeout set) the escape wait passing with no byte.
struct Step {
    std::string bytes;
    bool timeout = false;
};
const Step WAIT{"", true};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string keys;
    bool pending_after = false;
};

std::string bytes(const char* text, std::size_t length) { return std::string(text, length); }

const std::vector<Case> CASES = {
    // Enter in every form a terminal or board sends it.
    {"CR", {{"\r"}}, "\r"},
    {"CR LF", {{"\r\n"}}, "\r"},
    {"CR NUL", {{bytes("\r\0", 2)}}, "\r"},
    {"LF", {{"\n"}}, "\r"},
    {"CR LF split across reads", {{"\r"}, {"\n"}}, "\r"},
    {"two CRs are two Enters", {{"\r\r"}}, "\r\r"},
    {"two LFs are two Enters", {{"\n\n"}}, "\r\r"},
    {"CR LF CR LF", {{"\r\n\r\n"}}, "\r\r"},
    {"keys around CR LF", {{"p\r\nq\n"}}, "p\rq\r"},
    {"NUL alone is nothing", {{bytes("\0", 1)}}, ""},

    // Esc against escape sequences.
    {"lone Esc waits", {{"\x1b"}}, "", true},
    {"lone Esc after the wait", {{"\x1b"}, WAIT}, "\x1b"},
    {"up arrow", {{"\x1b[A"}}, ""},
    {"arrow split after Esc, before the wait", {{"\x1b"}, {"[A"}}, ""},
    {"arrow split inside the sequence", {{"\x1b["}, {"1;5"}, {"C"}}, ""},
    {"F1 as ESC O P", {{"\x1bOP"}}, ""},
    {"F1 as ESC [ 11 ~", {{"\x1b[11~"}}, ""},
    {"End as SyncTERM sends it", {{"\x1b[K"}}, ""},
    {"Alt + key", {{"\x1bq"}}, ""},
    {"arrow then a key", {{"\x1b[Bq"}}, "q"},
    {"Esc Esc within the wait is one Esc", {{"\x1b\x1b"}, WAIT}, "\x1b"},
    {"Esc, the wait, Esc", {{"\x1b"}, WAIT, {"\x1b"}, WAIT}, "\x1b\x1b"},
    {"Alt + arrow as ESC ESC [ A", {{"\x1b\x1b[A"}}, ""},
    {"F1 of the Linux console as ESC [ [ A", {{"\x1b[[Aq"}}, "q"},
    {"a [ after a parameter is a final byte", {{"\x1b[1[q"}}, "q"},
    {"Esc then Enter", {{"\x1b\r"}}, "\x1b\r"},
    {"an unfinished sequence is dropped at the wait", {{"\x1b[12"}, WAIT, {"q"}}, "q"},
    {"a broken sequence gives back its control byte", {{"\x1b[1\r"}}, "\r"},
    {"a long sequence is swallowed whole", {{"\x1b[" + std::string(40, '1') + "~q"}}, "q"},

    // Telnet commands leaked by a board, or a raw telnet caller.
    {"IAC WILL BINARY", {{bytes("\xff\xfb\x00p", 4)}}, "p"},
    {"IAC DO BINARY", {{bytes("\xff\xfd\x00", 3)}}, ""},
    {"IAC split across reads", {{"\xff"}, {"\xfb"}, {"\x01"}, {"y"}}, "y"},
    {"subnegotiation", {{bytes("\xff\xfa\x18\x00xterm\xff\xf0q", 12)}}, "q"},
    {"IAC IAC inside a subnegotiation", {{"\xff\xfa\x1f\xff\xff\x50\xff\xf0q"}}, "q"},
    {"two-byte command", {{"\xff\xf1q"}}, "q"},
    {"escaped 0xFF is dropped", {{"\xff\xffq"}}, "q"},
    {"CR NUL from a telnet client", {{bytes("\r\0p", 3)}}, "\rp"},

    // Everything else is a key as it is.
    {"letters and digits", {{"Pq7"}}, "Pq7"},
    {"Ctrl-C reaches the host", {{"\x03"}}, "\x03"},
    {"backspace and delete", {{"\x08\x7f"}}, "\x08\x7f"},
};

TEST(InputDecoder, TurnsBytesIntoKeys) {
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        const Case& c = CASES[i];
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.what);
        InputDecoder decoder;
        std::string keys;
        for (const Step& step : c.steps) {
            if (step.timeout) decoder.timeout(keys);
            else decoder.feed(step.bytes, keys);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(decoder.pending(), c.pending_after);
    }
}

// After a telnet transport, which already took the commands out and sent
// IAC IAC on as one 0xFF, a 0xFF is the caller's byte like any other.
TEST(InputDecoder, AfterATelnetTransportAn0xFFIsAKey) {
    struct StrippedCase {
        const char* what;
        std::vector<std::string> feeds;
        std::string keys;
    };
    const std::vector<StrippedCase> cases = {
        {"0xFF then a key", {"\xffq"}, "\xffq"},
        {"0xFF at the end of one read, a key in the next", {"\xff", "q"}, "\xffq"},
        {"two 0xFF bytes", {"\xff\xff"}, "\xff\xff"},
        {"0xFF before Enter", {"\xff\r\n"}, "\xff\r"},
        {"bytes that look like negotiation are keys", {"\xff\xfb\x01"}, "\xff\xfb\x01"},
        {"escape sequences are still swallowed", {"\x1b[A\xff"}, "\xff"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + cases[i].what);
        InputDecoder decoder(TelnetBytes::Stripped);
        std::string keys;
        for (const std::string& bytes : cases[i].feeds) decoder.feed(bytes, keys);
        EXPECT_EQ(keys, cases[i].keys);
        EXPECT_FALSE(decoder.pending());
    }
    // On stdio the same 0xFF starts a stray telnet command that takes the key with it.
    InputDecoder stdio;
    std::string keys;
    stdio.feed("\xffq", keys);
    EXPECT_EQ(keys, "");
}

// A cursor position report is no key wherever it comes: between keys, cut
// across reads; only a well-formed one is kept for whoever asked.
TEST(InputDecoder, CursorPositionReportsAreKeptNotKeys) {
    struct ReportCase {
        const char* what;
        std::vector<std::string> feeds;
        std::string keys;
        std::vector<std::pair<int, int>> reports;  // row, column
    };
    const std::vector<ReportCase> cases = {
        {"one report", {"\x1b[5;1R"}, "", {{5, 1}}},
        {"two, between keys", {"p\x1b[24;1R\x1b[24;2Rq"}, "pq", {{24, 1}, {24, 2}}},
        {"cut after Esc and in the numbers", {"\x1b", "[1", "2;", "80R", "\r"}, "\r", {{12, 80}}},
        {"no column", {"\x1b[5R"}, "", {}},
        {"no row", {"\x1b[;5R"}, "", {}},
        {"a private marker", {"\x1b[?5;1R"}, "", {}},
        {"numbers past any screen", {"\x1b[" + std::string(20, '1') + ";1R"}, "", {}},
        {"a column past any screen, short of the parameters' length", {"\x1b[1;5555555559R"}, "", {}},
        {"the largest place kept", {"\x1b[9999;9999R"}, "", {{9999, 9999}}},
        {"another final byte", {"\x1b[5;1H"}, "", {}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.what);
        InputDecoder decoder(TelnetBytes::Stripped);
        std::string keys;
        for (const std::string& bytes : c.feeds) decoder.feed(bytes, keys);
        EXPECT_EQ(keys, c.keys);
        std::vector<std::pair<int, int>> reports;
        for (const CursorReport& r : decoder.take_cursor_reports()) reports.emplace_back(r.row, r.column);
        EXPECT_EQ(reports, c.reports);
        EXPECT_TRUE(decoder.take_cursor_reports().empty()) << "each report is taken once";
    }
}

TEST(InputDecoder, WaitWithNothingPendingChangesNothing) {
    InputDecoder decoder;
    std::string keys;
    decoder.feed("\r", keys);
    decoder.timeout(keys);
    decoder.feed("\n", keys);  // still the LF of the first Enter
    EXPECT_EQ(keys, "\r");
}

}  // namespace
}  // namespace zm
