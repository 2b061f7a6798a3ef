// Helpers shared by the fuzz targets: a scratch directory for the files a
// reader must open, a host that keeps what the game wrote, and a check that
// turns a broken property into a crash libFuzzer records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/host_services.h"
#include "play/ini_file.h"

// Aborts with a message when cond is false: libFuzzer saves the input.
#define FUZZ_CHECK(cond, message)                                                               \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                         message);                                                              \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

namespace zm::fuzz {

// One directory per fuzzing process, made on first use, ending with '/'.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        // Memory-backed where there is one: every run writes its file.
        char in_memory[] = "/dev/shm/zm-fuzz-XXXXXX";
        char pattern[] = "/tmp/zm-fuzz-XXXXXX";
        char* made = mkdtemp(in_memory);
        if (!made) made = mkdtemp(pattern);
        if (!made) std::abort();
        std::string path = std::string(made) + "/";
        static const std::string removed_at_exit = path;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed_at_exit, ec);
        });
        return path;
    }();
    return dir;
}

// Replaces the file with exactly these bytes.
inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    if (std::fclose(file) != 0) std::abort();
}

// A host whose caller presses Enter at every wait (or the first key offered).
class FuzzHost : public HostServices {
public:
    explicit FuzzHost(std::string dir) {
        system_path = std::move(dir);
        current_user.name = "JOHN DOE";
        config_name = "Fuzz Board";
    }

    std::string output;  // every byte written
    int enter_waits = 0; // waits that offered Enter alone

    void write_text(std::string_view text) override { output.append(text); }
    void move_cursor(int, int) override {}
    char wait_for_key(std::string_view allowed) override {
        if (allowed == std::string_view(&KEY_ENTER, 1)) ++enter_waits;
        if (allowed.find(KEY_ENTER) != std::string_view::npos) return KEY_ENTER;
        return allowed.empty() ? KEY_ENTER : allowed.front();
    }
    char take_waiting_key() override { return 0; }
    std::string input_field(int, int) override { return {}; }
    void pause_seconds(std::int32_t) override {}
    void delay_ms(std::int32_t) override {}
    std::int16_t time_left() override { return 60; }
    void adjust_time(std::int32_t) override {}
    void write_system_log_text(int, std::string_view) override {}
    void record_not_written(const std::string&, std::string_view) override {}
    void run_menu_function(int, std::string_view) override {}
    char show_screen_with_keys(std::string_view, std::string_view keys) override {
        return keys.empty() ? '\0' : keys.front();
    }
    bool refresh_status() override { return true; }
    void end_call() override {}
    std::string read_ini_value(const std::string& path, std::string_view key, std::size_t size) override {
        return read_ini_file_value(path, key, size);
    }
    std::optional<std::string> get_environment(const char*) override { return std::nullopt; }
    std::uint32_t clock_seconds() override { return 1'000'000; }
    bool caller_gone() override { return false; }
};

inline bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace zm::fuzz
