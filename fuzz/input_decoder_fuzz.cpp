// The door's input decoder over arbitrary byte streams cut into arbitrary
// reads, with the escape wait running out between any two of them. The same
// stream fed a byte at a time, with the waits at the same places, must give
// the same keys; a stream without Esc (and, where telnet bytes are dropped,
// without 0xFF) must give exactly its own bytes with the Enter rules applied.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_support.h"

#include "terminal/input_decoder.h"

namespace {

struct Read {
    std::string bytes;
    bool then_timeout;
};

// CR, CR LF, CR NUL and LF are one Enter each; NUL is dropped.
std::string plain_keys(const std::string& stream) {
    std::string keys;
    bool after_cr = false;
    for (char c : stream) {
        const bool pairs = after_cr && (c == '\n' || c == '\0');
        after_cr = false;
        if (pairs) continue;
        if (c == '\r') {
            keys += zm::KEY_ENTER;
            after_cr = true;
        } else if (c == '\n') {
            keys += zm::KEY_ENTER;
        } else if (c != '\0') {
            keys += c;
        }
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Behind stdio stray telnet bytes are dropped; behind the telnet
    // transport 0xFF is a key like any other.
    const zm::TelnetBytes telnet = provider.ConsumeBool() ? zm::TelnetBytes::Stripped : zm::TelnetBytes::Stray;
    std::vector<Read> reads;
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(0, 64);
        std::string bytes = provider.ConsumeBytesAsString(length);
        reads.push_back({std::move(bytes), provider.ConsumeBool()});
    }

    zm::InputDecoder whole(telnet);
    zm::InputDecoder bytewise(telnet);
    std::string keys;
    std::string keys_bytewise;
    std::string stream;
    std::size_t timeouts = 0;
    for (const Read& read : reads) {
        whole.feed(read.bytes, keys);
        for (char c : read.bytes) bytewise.feed(std::string_view(&c, 1), keys_bytewise);
        stream += read.bytes;
        if (read.then_timeout) {
            whole.timeout(keys);
            bytewise.timeout(keys_bytewise);
            ++timeouts;
            FUZZ_CHECK(!whole.pending(), "still waiting after the escape wait ran out");
        }
        FUZZ_CHECK(whole.pending() == bytewise.pending(), "pending depends on how the bytes were read");
    }
    FUZZ_CHECK(keys == keys_bytewise, "the keys depend on how the bytes were read");
    FUZZ_CHECK(keys.size() <= stream.size(), "more keys than bytes");
    FUZZ_CHECK(keys.find('\0') == std::string::npos, "a NUL key");
    if (stream.find('\x1b') == std::string::npos &&
        (telnet == zm::TelnetBytes::Stripped || stream.find('\xff') == std::string::npos))
        FUZZ_CHECK(keys == plain_keys(stream), "plain bytes changed");
    return 0;
}
