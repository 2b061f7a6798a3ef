// A HostServices for benchmarks: output is counted and dropped, waits return
// at once, every key wait answers Enter (or the first allowed key). Settings
// come from the real file through the INI reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_services.h"

namespace zm::bench {

// Thrown by wait_for_key at the command prompt when stop_at_prompt is set:
// the start-up benchmark's way out once the first game screen stands.
struct StopAtPrompt {};

class NullHost : public HostServices {
public:
    // system_dir must end with '/'.
    explicit NullHost(std::string system_dir);

    std::uint64_t bytes_written = 0;
    std::int32_t minutes = 60;
    bool stop_at_prompt = false;

    void write_text(std::string_view text) override { bytes_written += text.size(); }
    void move_cursor(int, int) override { bytes_written += 8; }
    char wait_for_key(std::string_view allowed) override;
    char take_waiting_key() override { return 0; }
    std::string input_field(int, int) override { return {}; }
    void pause_seconds(std::int32_t) override {}
    void delay_ms(std::int32_t) override {}
    std::int16_t time_left() override { return clamp16(minutes); }
    void adjust_time(std::int32_t delta) override { minutes = clamp16(std::int64_t{minutes} + delta); }
    void write_system_log_text(int, std::string_view line) override { bytes_written += line.size(); }
    void record_not_written(const std::string&, std::string_view) override {}
    void run_menu_function(int, std::string_view) override {}
    char show_screen_with_keys(std::string_view, std::string_view keys) override {
        return keys.empty() ? '\0' : keys.front();
    }
    bool refresh_status() override { return true; }
    void end_call() override {}
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size) override;
    std::optional<std::string> get_environment(const char*) override { return std::nullopt; }
    std::uint32_t clock_seconds() override { return 1'000'000; }
    bool caller_gone() override { return false; }
};

}  // namespace zm::bench
