// Helpers of the door host tests: a connection on a virtual clock and a
// temporary directory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "door/connection.h"
#include "door/door_host.h"

namespace zm::test {

// A caller on a virtual clock: bytes arrive at set times; a read that finds
// nothing due moves the clock on by its whole timeout, as a real wait would.
// When the script is used up, input ends (end_at_last) or stays silent.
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
    int reads = 0;

    int read(char* buffer, std::size_t size, int timeout_ms) override {
        ++reads;
        if (!script_.empty() && script_.front().at_ms <= now_ms_ + std::max(timeout_ms, 0)) {
            now_ms_ = std::max(now_ms_, script_.front().at_ms);
            std::string& bytes = script_.front().bytes;
            std::size_t n = std::min(size, bytes.size());
            std::memcpy(buffer, bytes.data(), n);
            bytes.erase(0, n);
            if (bytes.empty()) script_.pop_front();
            return static_cast<int>(n);
        }
        if (script_.empty() && end_at_last) return -1;
        if (timeout_ms > 0) now_ms_ += timeout_ms;
        return 0;
    }
    bool write(std::string_view bytes) override {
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
    void write(const std::string& name, std::string_view bytes) const {
        std::ofstream(path_ + name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path_ + name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    std::string path_;
};

}  // namespace zm::test
