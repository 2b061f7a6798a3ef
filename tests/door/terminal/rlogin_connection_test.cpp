// The rlogin transport: the handshake as the door reads it (whole, cut,
// over-long, late), its answer, the caller's name from it, and plain bytes
// both ways after it.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "terminal/rlogin_connection.h"

#include "support/door_test_support.h"
#include "support/wait_guard.h"

namespace zm {
namespace {

using test::SocketPairTest;

using namespace std::string_literals;

// Checks the rlogin handshake and the connection built on it. The parser gets the bytes received
// so far and calls them incomplete, bad or done; the first tests cover it and the terminal type
// and caller name taken from the fields. The socket tests play the client: read_handshake must
// succeed and answer with one NUL, after which read and write pass bytes unchanged, starting with
// keys that arrived behind the handshake. A silent, cut or malformed handshake fails with a reason
// and gets no answer.
TEST(RloginHandshake, ParsedFromTheBytesSoFar) {
    // One byte past the limit and exactly at it. Two of the over-long cases have no closing NUL,
    // so the parser must reject a field by its length alone instead of waiting for more bytes.
    const std::string long_field(RLOGIN_FIELD_LIMIT + 1, 'x');
    const std::string longest_field(RLOGIN_FIELD_LIMIT, 'x');
    struct Case {
        const char* label;
        std::string bytes;
        RloginParse::State state;
        RloginHandshake fields;  // when done
        // Counts the NULs too: 1 for the leading one, 5 for each "john" and 11 for "ansi/38400"
        // make 22. Bytes from this offset on are keys.
        std::size_t used;        // when done
        std::string error;       // when bad
    } cases[] = {
        {"whole", "\0john\0john\0ansi/38400\0"s, RloginParse::State::done, {"john", "john", "ansi/38400"}, 22, ""},
        {"keys after it are not the handshake's", "\0ann\0\0vt100/9600\0pq"s, RloginParse::State::done,
         {"ann", "", "vt100/9600"}, 17, ""},
        {"empty fields", "\0\0\0\0"s, RloginParse::State::done, {"", "", ""}, 4, ""},
        {"fields at the limit", "\0"s + longest_field + "\0"s + longest_field + "\0"s + longest_field + "\0"s,
         RloginParse::State::done, {longest_field, longest_field, longest_field}, 4 + 3 * RLOGIN_FIELD_LIMIT, ""},
        {"nothing yet", "", RloginParse::State::incomplete, {}, 0, ""},
        {"the terminal's NUL missing", "\0john\0john\0ansi/38400"s, RloginParse::State::incomplete, {}, 0, ""},
        {"the server user's NUL missing", "\0john\0john"s, RloginParse::State::incomplete, {}, 0, ""},
        {"no NUL first", "john\0john\0ansi\0"s, RloginParse::State::bad, {}, 0,
         "the handshake does not begin with a NUL"},
        {"an over-long client user", "\0"s + long_field, RloginParse::State::bad, {}, 0,
         "the handshake's client user is longer than 64 bytes"},
        {"an over-long server user", "\0a\0"s + long_field + "\0"s, RloginParse::State::bad, {}, 0,
         "the handshake's server user is longer than 64 bytes"},
        {"an over-long terminal type", "\0a\0b\0"s + long_field, RloginParse::State::bad, {}, 0,
         "the handshake's terminal type is longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RloginParse parse = parse_rlogin_handshake(c.bytes);
        EXPECT_EQ(parse.state, c.state);
        EXPECT_EQ(parse.error, c.error);
        // Fields and used count mean something only for a finished handshake; for the other states
        // the error text, empty when incomplete, is the last thing to compare.
        if (c.state != RloginParse::State::done) continue;
        EXPECT_EQ(parse.handshake.client_user, c.fields.client_user);
        EXPECT_EQ(parse.handshake.server_user, c.fields.server_user);
        EXPECT_EQ(parse.handshake.terminal, c.fields.terminal);
        EXPECT_EQ(parse.used, c.used);
    }
}

TEST(RloginHandshake, TerminalTypeAndCallerName) {
    // The type ends at the slash, which drops the speed; without a slash the whole field is the
    // type.
    EXPECT_EQ(rlogin_terminal_type({"a", "b", "xterm-utf-8/38400"}), "xterm-utf-8");
    EXPECT_EQ(rlogin_terminal_type({"a", "b", "ansi"}), "ansi");
    // The board is cut to 16 characters even when there is room, as with "Ann". A long name then
    // gets what is left: 35 - 16 - 1 for the "@" is 18. An empty board adds no "@", and a control
    // byte becomes "?".
    struct Case {
        std::string user, board, name;
    } cases[] = {
        {"John", "", "John"},
        {"John", "VERTRAUEN", "John@VERTRAUEN"},
        // The board keeps its part, the name gives way; the whole is 35.
        {std::string(40, 'n'), "BOARD", std::string(29, 'n') + "@BOARD"},
        {"Ann", std::string(30, 'b'), "Ann@" + std::string(16, 'b')},
        {std::string(40, 'n'), std::string(30, 'b'), std::string(18, 'n') + "@" + std::string(16, 'b')},
        {"Jo\x07n", "B", "Jo?n@B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.board);
        const std::string name = rlogin_caller_name(c.user, c.board);
        EXPECT_EQ(name, c.name);
        EXPECT_LE(name.size(), 35u);
    }
}

class RloginPair : public SocketPairTest {
protected:
    // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE. The assertion
    // leaves only this helper, so the calling test goes on after a failure.
    void send_text(std::string_view bytes) {
        ASSERT_EQ(send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Collects until nothing has come for wait_ms; each arrival starts the wait anew. An empty
    // result therefore means silence or a closed door end.
    std::string received(int wait_ms = 50) {
        std::string out;
        char chunk[256];
        pollfd wait{client_fd_, POLLIN, 0};
        while (poll(&wait, 1, wait_ms) > 0) {
            const ssize_t n = recv(client_fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            // A closed peer keeps poll returning at once, so without this break the loop would
            // spin.
            if (n <= 0) break;
            out.append(chunk, static_cast<std::size_t>(n));
        }
        return out;
    }
};

TEST_F(RloginPair, HandshakeInPiecesIsAnsweredWithANulThenBytesPassPlain) {
    RloginConnection connection(door_fd_);
    send_text("\0jo"s);
    // The first piece stops inside the client user; this one completes the handshake and carries
    // two keys behind its last NUL.
    send_text("hn\0john\0ansi/38400\0p\xff"s);
    std::string error;
    ASSERT_TRUE(connection.read_handshake(2000, &error)) << error;
    EXPECT_EQ(connection.handshake().client_user, "john");
    // The s suffix matters: a plain "\0" would compare as an empty string.
    EXPECT_EQ(received(), "\0"s);
    char buffer[8];
    ASSERT_EQ(connection.read(buffer, sizeof buffer, 100), 2) << "the keys after the handshake";
    EXPECT_EQ(std::string(buffer, 2), "p\xff");
    EXPECT_TRUE(connection.write("\xC9\xFF\r\n"));
    EXPECT_EQ(received(), "\xC9\xFF\r\n") << "no telnet escaping";
    // 0 is a wait that ran out; the end of input would be -1.
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 20), 0);
}

TEST_F(RloginPair, NoUsableHandshakeIsNoCaller) {
    struct Case {
        const char* label;
        std::string sent;
        bool hang_up;
        std::string error;
    } cases[] = {
        {"silence", "", false, "no handshake within 150 ms"},
        {"a handshake that stops short", "\0john\0john"s, false, "no handshake within 150 ms"},
        {"a hang-up before it", "", true, "the peer hung up before its handshake"},
        {"a hang-up within it", "\0john"s, true, "the peer hung up within its handshake"},
        {"no NUL first", "GET / HTTP/1.0\r\n", false, "the handshake does not begin with a NUL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own pair, as a hang-up leaves a socket of no use to the next one.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        RloginConnection connection(fds[0]);
        if (!c.sent.empty()) {
            ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
        }
        // Only the sending half is shut: the door sees the end of input, while this end can still
        // receive, so the check for an answer below keeps its meaning.
        if (c.hang_up) shutdown(fds[1], SHUT_WR);
        std::string error;
        // The timeout holds: the read ends by itself. Past the guard the
        // peer hangs up, so that a failing test still ends.
        std::future<bool> read =
            std::async(std::launch::async, [&] { return connection.read_handshake(150, &error); });
        const bool ended = read.wait_for(std::chrono::milliseconds(test::WAIT_GUARD_MS)) == std::future_status::ready;
        if (!ended) shutdown(fds[1], SHUT_RDWR);
        // get waits for the reading thread to finish, so error is no longer being written when it
        // is compared below.
        EXPECT_FALSE(read.get());
        ASSERT_TRUE(ended) << "the timeout holds";
        EXPECT_EQ(error, c.error);
        char answer;
        // -1 means nothing is queued and the door's end is still open; a closed end would give 0.
        EXPECT_EQ(recv(fds[1], &answer, 1, MSG_DONTWAIT), -1) << "no answer to what is no handshake";
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(RloginPair, PeerClosingEndsReadsAfterWhatItSent) {
    RloginConnection connection(door_fd_);
    send_text("\0a\0a\0ansi\0xy"s);
    std::string error;
    ASSERT_TRUE(connection.read_handshake(2000, &error)) << error;
    close(client_fd_);
    // The closed number may be handed out again, so the fixture must not keep it as if it were
    // open.
    client_fd_ = -1;
    char buffer[8];
    // The two keys sent before the close are delivered first; only the next read reports the end.
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 100), 2);
    EXPECT_EQ(connection.read(buffer, sizeof buffer, 100), -1);
    EXPECT_FALSE(connection.write("gone"));
}

}  // namespace
}  // namespace zm
