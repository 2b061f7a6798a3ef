// The login over arbitrary bytes from the caller: they go through the
// door's key decoder (cut into reads, the escape wait running out between
// some of them) into run_login over a terminal whose clock only its pauses
// move, with a fresh user store each run. Checks: every character echoed
// into a field is printable, the name in the texts that repeat it is
// printable, and every account made is a name account_name_problem takes.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

#include "service/login.h"
#include "store/accounts.h"
#include "terminal/input_decoder.h"

namespace {

class FuzzLoginTerminal : public zm::LoginTerminal {
public:
    FuzzLoginTerminal(std::string keys, bool utf8) : keys_(std::move(keys)), utf8_(utf8) {}

    std::vector<std::string> writes;  // each write_text, in order

    void write_text(std::string_view text) override { writes.emplace_back(text); }
    // Every key comes at once: the login's time limit never ends a field.
    char next_key(std::int64_t) override { return next_ < keys_.size() ? keys_[next_++] : '\0'; }
    void pause_seconds(int seconds) override {
        FUZZ_CHECK(seconds >= 0 && seconds <= zm::MOST_LOGIN_DELAY, "a pause out of range");
        now_ += seconds;
    }
    bool caller_gone() override { return next_ >= keys_.size(); }
    std::time_t now() override { return now_; }
    std::int64_t steady_ms() override { return std::int64_t{now_} * 1000; }
    void log(std::string_view line) override {
        for (unsigned char byte : line) FUZZ_CHECK(!zm::fuzz::is_control(byte), "a control byte in a log line");
    }
    bool utf8_keys() const override { return utf8_; }

private:
    std::string keys_;
    std::size_t next_ = 0;
    bool utf8_;
    std::time_t now_ = 1'800'000'000;
};

// The texts that repeat the typed name, by their fixed start and end.
struct NameText {
    std::string_view start;
    std::string_view end;
};
constexpr NameText NAME_TEXTS[] = {
    {"\x02 N: make a new account named ", ", Enter: try again \x07"},
    {"\x03 Account made. Welcome, ", "!\x07\n"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const bool utf8 = provider.ConsumeBool();
    const zm::TelnetBytes telnet = provider.ConsumeBool() ? zm::TelnetBytes::Stripped : zm::TelnetBytes::Stray;
    zm::InputDecoder decoder(telnet);
    std::string keys;
    while (provider.remaining_bytes() > 0) {
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(0, 32);
        decoder.feed(provider.ConsumeBytesAsString(length), keys);
        if (provider.ConsumeBool()) decoder.timeout(keys);
    }
    decoder.timeout(keys);

    const std::string path = zm::fuzz::scratch_dir() + "users.db";
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ignored);
    const zm::AccountStore accounts(path);
    FuzzLoginTerminal terminal(keys, utf8);
    // The cheapest hashes: the runs are for the input, not the cost.
    const zm::LoginOutcome outcome = zm::run_login(terminal, accounts, {"192.0.2.1", "Fuzz Board", {1, 8192}, {}});

    for (const std::string& write : terminal.writes) {
        if (write == "\b \b") continue;
        if (write.size() == 1 && write[0] != '\n')
            FUZZ_CHECK(!zm::fuzz::is_control(static_cast<unsigned char>(write[0])), "a control byte echoed");
        for (const NameText& text : NAME_TEXTS) {
            if (!write.starts_with(text.start) || !write.ends_with(text.end)) continue;
            const std::string_view name = std::string_view(write).substr(
                text.start.size(), write.size() - text.start.size() - text.end.size());
            for (unsigned char byte : name) FUZZ_CHECK(!zm::fuzz::is_control(byte), "a control byte in a name shown");
        }
    }
    if (outcome.created) FUZZ_CHECK(zm::account_name_problem(outcome.name).empty(), "an account of a bad name made");
    if (const auto made = accounts.list())
        for (const zm::Account& account : *made)
            FUZZ_CHECK(zm::account_name_problem(account.name).empty(), "a bad name in the store");
    FUZZ_CHECK(outcome.store_problem.empty(), "the store failed");
    return 0;
}
