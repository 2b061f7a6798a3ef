#include "play/door_host.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bulletins/bulletins.h"
#include "records/files.h"
#include "store/system_log.h"
#include "terminal/cp437.h"

namespace zm {

namespace {

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A door whose reels cannot be keyed must not fall back to a clock a
// caller can time. On the wall clock, which callers can time anyway, the
// key serves only a stuck clock.
ReelKey key_for_reels(ReelClockKind kind, const std::optional<ReelKey>& given) {
    if (given) return *given;
    if (std::optional<ReelKey> drawn = random_reel_key()) return *drawn;
    if (kind == ReelClockKind::Wall) return ReelKey{};
    std::fputs("zephyrmandolin: no random bytes for the reel clock\n", stderr);
    std::abort();
}

}  // namespace

DoorClock real_clock() {
    return DoorClock{monotonic_ms, [] { return std::time(nullptr); }};
}

DoorHost::DoorHost(Connection& connection, DoorConfig config, DoorClock clock, std::optional<ReelKey> reel_key)
    : clock_(std::move(clock)),
      reel_clock_(config.reel_clock),
      terminal_(connection, config, clock_.steady_ms,
                CallerTerminal::Ties{
                    .caller_flags = [this] { return current_user.flags; },
                    .time_left_ms = [this](std::int64_t now_ms) { return record_.time_left_ms(now_ms); },
                    // Output between two reads of the reels' clock is more
                    // than the delays of one reel.
                    .output = [this] { reel_read_ = ReelRead::None; },
                    .gone = [this](const std::string& reason) { write_system_log_text(0, "Door : " + reason); },
                }),
      reel_key_(key_for_reels(config.reel_clock, reel_key)),
      files_(config, clamp16(config.node), clock_.wall_seconds, [this] { return terminal_.gone(); }),
      record_(config, clock_, current_user, current_date, terminal_, files_),
      end_call_action_([this] {
          write_held_errors();
          std::exit(exit_status());
      }),
      bulletin_dir_(config.bulletin_dir) {
    system_path = with_slash(config.system_dir);
    config_name = shown_name(config.board_name);
    eight_bit_output = config.charset == Charset::Cp437;
    node_number = clamp16(config.node);
    baud_rate = config.baud;
}

DoorHost::~DoorHost() { write_held_errors(); }

void DoorHost::move_to_node(int node) {
    node_number = clamp16(node);
    files_.set_place(node_place(node_number));
}

void DoorHost::ask_charset() { eight_bit_output = terminal_.ask_charset() == Charset::Cp437; }

// ---- Waits and the reels' clock ---------------------------------------------------

void DoorHost::pause_seconds(std::int32_t seconds) {
    reel_read_ = ReelRead::None;
    terminal_.wait_ms(static_cast<std::int64_t>(seconds) * 1000);
}

void DoorHost::delay_ms(std::int32_t milliseconds) {
    if (reel_read_ == ReelRead::Read) reel_read_ = ReelRead::ThenDelayed;
    terminal_.wait_ms(milliseconds);
}

std::uint32_t DoorHost::clock_seconds() {
    std::int64_t now = clock_.steady_ms();
    if (reel_clock_ == ReelClockKind::Wall && !wall_stuck_) {
        const std::time_t wall = clock_.wall_seconds();
        // Only the first reel's wait for a new second counts (reads with
        // nothing but delays between): not the caller's time between pulls,
        // nor slow reels.
        if (reel_read_ != ReelRead::ThenDelayed || wall != wall_second_) {
            wall_second_ = wall;
            wall_second_since_ms_ = now;
        }
        reel_read_ = ReelRead::Read;
        if (now - wall_second_since_ms_ < WALL_CLOCK_STILL_MS) return static_cast<std::uint32_t>(wall);
        // A pull must not wait for ever on a clock that no longer moves.
        wall_stuck_ = true;
        write_system_log_text(0, "Door : the wall clock has stood still for " +
                                     std::to_string(WALL_CLOCK_STILL_MS / 1000) +
                                     " seconds during a pull; the reels read the keyed clock for the rest of the game");
    }
    // Read, delayed, read in one second: the first reel waits for the
    // next, so sleep until it begins instead of waking for every delay.
    if (reel_read_ == ReelRead::ThenDelayed && now < reel_read_ends_ms_ && !terminal_.gone()) {
        terminal_.wait_until(reel_read_ends_ms_);
        now = clock_.steady_ms();
    }
    reel_read_ = ReelRead::Read;
    reel_read_ends_ms_ = next_reel_second_ms(now);
    return keyed_reel_seconds(reel_key_, now);
}

// ---- Screens --------------------------------------------------------------------------

bool DoorHost::show_screen(std::string_view name) {
    const LoadedScreen& shown = files_.screen(name);
    if (!shown.found) return false;
    terminal_.show_screen(name, shown.bytes);
    return true;
}

void DoorHost::run_menu_function(int function, std::string_view data) {
    if (function == 5) show_screen(data);
}

char DoorHost::show_screen_with_keys(std::string_view name, std::string_view keys) {
    if (!show_screen(name)) return 0;
    return wait_for_key(keys);
}

// ---- The end ------------------------------------------------------------------------

void DoorHost::finish() {
    record_.give_results();
    record_.store_record();
    terminal_.finish();
}

void DoorHost::end_call() {
    // Only the forfeit ends the call.
    record_.forfeit();
    finish();
    record_.ask_board_to_drop_call();
    end_call_action_();
    terminal_.mark_gone("call ended");
}

void DoorHost::scores_scanned(const PlayLogScores& scores) {
    if (bulletin_dir_.empty()) return;
    // The board shows the old bulletins a while longer; the game's own
    // records are all written, so nothing of it is lost.
    if (const std::string why = write_bulletins(bulletin_dir_, scores, node_number); !why.empty())
        write_system_log_text(0, "Door : bulletins not written: " + why);
}

std::optional<std::string> DoorHost::get_environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace zm
