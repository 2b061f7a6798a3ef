// The telnet transport over arbitrary bytes from the terminal, in arbitrary
// reads, on a local socket pair, with output sent back between the reads.
// Whatever arrives must never crash or hang it, nor the decoder behind it; a
// stream without telnet commands must arrive as it was sent, less the byte
// that pairs with a CR.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"

#include "terminal/input_decoder.h"
#include "terminal/telnet_connection.h"

namespace {

// What the terminal sent, as the door must see it: NUL or LF right after a
// CR is dropped.
std::string without_cr_pairs(const std::string& stream) {
    std::string out;
    bool after_cr = false;
    for (char c : stream) {
        if (!(after_cr && (c == '\0' || c == '\n'))) out += c;
        after_cr = c == '\r';
    }
    return out;
}

// Takes whatever the door sent the terminal, without waiting.
void drain(int fd) {
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    FuzzedDataProvider provider(data, size);
    std::string sent;
    std::string received;
    {
        zm::TelnetConnection::Options options;
        options.write_stall_ms = 1000;
        zm::TelnetConnection connection(fds[0], options);
        bool closed = false;
        bool shut = false;
        int empty_waits = 0;
        std::string unsent;  // what the socket could not take yet
        while (!closed) {
            if (provider.remaining_bytes() > 0) {
                const auto length = provider.ConsumeIntegralInRange<std::size_t>(1, 128);
                const std::string bytes = provider.ConsumeBytesAsString(length);
                unsent += bytes;
                sent += bytes;
            }
            if (!unsent.empty()) {
                const ssize_t n = send(fds[1], unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) unsent.erase(0, static_cast<std::size_t>(n));
            }
            char buffer[256];
            const auto want = provider.remaining_bytes() > 0
                                  ? provider.ConsumeIntegralInRange<std::size_t>(1, sizeof buffer)
                                  : sizeof buffer;
            // Once all is sent the terminal hangs up, and the reads may wait.
            if (provider.remaining_bytes() == 0 && unsent.empty() && !shut) {
                shutdown(fds[1], SHUT_WR);
                shut = true;
            }
            const int n = connection.read(buffer, want, shut ? 100 : 0);
            FUZZ_CHECK(n <= static_cast<int>(want), "read more than asked for");
            if (n < 0) {
                closed = true;
            } else if (n > 0) {
                received.append(buffer, static_cast<std::size_t>(n));
                // Output with bytes that must be escaped, between the reads.
                (void)connection.write(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (shut) {
                // After the hang-up a 0 only means a wait ran out before the
                // end was seen (a busy machine); many in a row mean a hang.
                FUZZ_CHECK(++empty_waits < 50, "the end of the stream never arrived");
            }
            drain(fds[1]);
        }
    }
    close(fds[0]);
    close(fds[1]);
    FUZZ_CHECK(received.size() <= sent.size(), "more bytes than were sent");
    // The door decodes what the transport delivers into keys.
    zm::InputDecoder decoder(zm::TelnetBytes::Stripped);
    std::string keys;
    decoder.feed(received, keys);
    decoder.timeout(keys);
    FUZZ_CHECK(keys.find('\0') == std::string::npos, "a NUL key");
    if (sent.find('\xff') == std::string::npos)
        FUZZ_CHECK(received == without_cr_pairs(sent), "plain bytes changed");
    return 0;
}
