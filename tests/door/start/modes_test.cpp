// The table of modes: which mode a command line starts and where its
// caller is, the rules each mode keeps, and the manual's MODES section
// that describes it.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "door/modes.h"

namespace zm {
namespace {

TEST(ConnectionChoice, ATcpSocketOnStdinWithoutABoardIsAServiceCaller) {
    DropInfo named_5;
    named_5.socket_handle = 5;
    struct Case {
        const char* label;
        std::optional<int> option;
        const DropInfo* drop;
        OptionSet given;  // besides --socket
        bool stdin_tcp;
        int fd;
        bool service, rlogin, problem;
    } cases[] = {
        {"telnet on stdin", std::nullopt, nullptr, {}, true, 0, true, false, false},
        {"rlogin on stdin", std::nullopt, nullptr, {Option::rlogin}, true, 0, true, true, false},
        {"stdin no TCP socket: local play", std::nullopt, nullptr, {}, false, -1, false, false, false},
        {"rlogin without a socket", std::nullopt, nullptr, {Option::rlogin}, false, -1, false, false, true},
        {"rlogin on --socket", 7, nullptr, {Option::rlogin}, false, 7, true, true, false},
        {"--socket stays a board's", 7, nullptr, {}, true, 7, false, false, false},
        {"a drop file: the board's rule", std::nullopt, &named_5, {Option::dropfile}, true, 5, false, false, false},
        {"a drop file that could not be read", std::nullopt, nullptr, {Option::dropfile}, true, -1, false, false,
         false},
        {"rlogin under a board", std::nullopt, &named_5, {Option::dropfile, Option::rlogin}, true, 5, false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ConnectionProbe probe;
        probe.is_socket = +[](int fd) { return fd == 0 || fd == 5 || fd == 7; };
        OptionSet given = c.given;
        if (c.option) given.add(Option::socket);
        const ModeChoice& choice = choose_mode(given, c.stdin_tcp, Rows::starts);
        const CallerConnection found = find_connection(choice, given, c.option, c.drop, probe, c.stdin_tcp);
        EXPECT_EQ(found.socket_fd, c.fd) << found.reason;
        EXPECT_EQ(found.service, c.service);
        EXPECT_EQ(found.rlogin, c.rlogin);
        EXPECT_EQ(!found.problem.empty(), c.problem) << found.problem;
    }
}

}  // namespace
}  // namespace zm
