// Helpers of the door host tests: a connection on a virtual clock and a
// temporary directory.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "play/door_host.h"
#include "terminal/connection.h"

namespace zm::test {

// A connected socket pair: the door's end and the caller's raw end, for
// the connection tests.
class SocketPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        door_fd_ = fds[0];
        client_fd_ = fds[1];
    }
    void TearDown() override {
        ::close(door_fd_);
        close_client();
    }
    void close_client() {
        if (client_fd_ >= 0) ::close(client_fd_);
        client_fd_ = -1;
    }

    int door_fd_ = -1;
    int client_fd_ = -1;
};

// A whole file's bytes (empty when it cannot be read), and a file made of bytes.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
inline void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// text with line number (from 1) holding value, its line end kept.
inline std::string with_line(const std::string& text, std::size_t number, const std::string& value) {
    std::size_t start = 0;
    for (std::size_t n = 1; n < number; ++n) start = text.find('\n', start) + 1;
    std::size_t end = text.find('\n', start);
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(0, start) + value + text.substr(end);
}

// The environment of a table row that sets one variable, "NAME=value"
// (null: none set), as a getenv for the code under test.
inline const char* row_environment = nullptr;
inline const char* row_getenv(const char* name) {
    if (!row_environment) return nullptr;
    const std::string_view entry(row_environment);
    const std::size_t equals = entry.find('=');
    return entry.substr(0, equals) == name ? row_environment + equals + 1 : nullptr;
}

// A caller on a virtual clock: bytes arrive at set times; a read that finds
// nothing due moves the clock on by its whole timeout, as a real wait would
// (one without a limit, to the next bytes). When the script is used up,
// input ends (end_at_last) or stays silent. It counts what a real
// connection would cost in system calls: each read that may wait is one
// wait, each write one write.
class FakeConnection : public Connection {
public:
    explicit FakeConnection(std::int64_t& now_ms) : now_ms_(now_ms) {}

    // Bytes the caller sends at at_ms (virtual milliseconds).
    void send(std::string bytes, std::int64_t at_ms) { script_.push_back({at_ms, std::move(bytes)}); }
    // With end_at_last, input ends at at_ms rather than right after the
    // last bytes.
    void end_input_at(std::int64_t at_ms) { send("", at_ms); }

    bool end_at_last = true;   // input ends once the script is used up
    bool fail_writes = false;  // the caller's line is dead
    bool telnet = false;       // reads come through a telnet transport
    std::string written;
    int reads = 0;   // every read
    int waits = 0;   // reads with a timeout (-1: none)
    int writes = 0;

    int read(char* buffer, std::size_t size, int timeout_ms) override {
        ++reads;
        if (timeout_ms != 0) ++waits;
        const bool for_ever = timeout_ms < 0;
        if (!script_.empty() && (for_ever || script_.front().at_ms <= now_ms_ + std::max(timeout_ms, 0))) {
            now_ms_ = std::max(now_ms_, script_.front().at_ms);
            std::string& bytes = script_.front().bytes;
            std::size_t n = std::min(size, bytes.size());
            std::memcpy(buffer, bytes.data(), n);
            bytes.erase(0, n);
            if (bytes.empty()) script_.pop_front();
            return static_cast<int>(n);
        }
        if (script_.empty() && end_at_last) return -1;
        if (for_ever) {
            ADD_FAILURE() << "a wait without end for a caller who sends nothing more";
            return -1;
        }
        if (timeout_ms > 0) now_ms_ += timeout_ms;
        return 0;
    }
    bool write(std::string_view bytes) override {
        ++writes;
        if (fail_writes) return false;
        written += bytes;
        return true;
    }
    int input_fd() const override { return -1; }
    bool strips_telnet() const override { return telnet; }

private:
    struct Chunk {
        std::int64_t at_ms;
        std::string bytes;
    };
    std::int64_t& now_ms_;
    std::deque<Chunk> script_;
};

// A FakeConnection that keeps each write with the virtual moment it was made.
struct TimedConnection : FakeConnection {
    explicit TimedConnection(std::int64_t& now) : FakeConnection(now), clock(now) {}
    bool write(std::string_view bytes) override {
        at.emplace_back(clock, std::string(bytes));
        return FakeConnection::write(bytes);
    }
    std::int64_t& clock;
    std::vector<std::pair<std::int64_t, std::string>> at;
};

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zm-door-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path_ = std::string(pattern) + "/";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }  // ends with '/'
    void write(const std::string& name, std::string_view bytes) const { write_file(path_ + name, bytes); }
    std::string read(const std::string& name) const { return read_file(path_ + name); }

private:
    std::string path_;
};

}  // namespace zm::test
