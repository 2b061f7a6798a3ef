#include "play/door_host.h"

#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "play/ini_file.h"
#include "play/screen_files.h"
#include "play/settings_notes.h"
#include "records/files.h"
#include "store/accounts.h"
#include "store/system_log.h"
#include "terminal/cp437.h"
#include "terminal/signals.h"

namespace zm {

namespace {

constexpr char CTRL_C = 0x03;
// Once the caller is gone the store waits for a lock only until this long
// after he went. A deposit made as he hangs up is stored before the game's
// last records: the play-log line and a few system-log lines (why he went,
// the deposit, the result, what was written back for the board, a line
// that names a lost record), each waiting no longer than its short wait.
// All of them, and the files the board reads back, fit in the grace a
// hang-up signal leaves the door, with half a second to spare.
constexpr int STORE_DEADLINE_AFTER_GONE_MS = 500;
static_assert(STORE_DEADLINE_AFTER_GONE_MS + 6 * GONE_APPEND_WAIT_MS + 500 <=
              door_signals::LEAVE_GRACE_SECONDS * 1000);
// The shortest wait a store still gets when the deadline has passed.
constexpr int STORE_LAST_TRY_MS = 50;
// Keys typed ahead that wait, like a keyboard buffer; what does not fit is
// dropped, so a flood of input costs neither memory nor turns.
constexpr std::size_t KEY_QUEUE_SIZE = 16;
// The warning comes this long before the idle timeout, or at half a
// shorter timeout; a timeout below 10 seconds is not worth a warning.
constexpr int IDLE_WARNING_SECONDS = 30;
constexpr int SHORTEST_WARNED_TIMEOUT = 10;

// The game's message line, where the idle warning stands too; the game's
// messages there are at most this wide.
constexpr int MESSAGE_COLUMN = 22;
constexpr int MESSAGE_LINE = 16;
constexpr int MESSAGE_COLUMNS = 41;
// ANSI.SYS's save and restore of the cursor, known to every BBS terminal.
constexpr std::string_view SAVE_CURSOR = "\x1b[s";
constexpr std::string_view RESTORE_CURSOR = "\x1b[u";
// Off the game screen the warning stands at the end of the bottom line,
// the corner the other screens (the log viewer's included) leave free.
constexpr int CORNER_LINE = 24;
constexpr int CORNER_END_COLUMN = 79;
// The screen file behind the game screen, whose message line the idle
// warning may borrow.
constexpr std::string_view GAME_SCREEN_FILE = "SLOT_SCR";
constexpr std::size_t FLUSH_AT = 64 * 1024;  // flush early only for very long output

// The board's pause prompt in a screen file, and how to take it off again.
constexpr std::string_view PAUSE_PROMPT = "\x07[\x01Press Enter\x07]";
constexpr int PAUSE_PROMPT_COLUMNS = 13;


std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A door whose reels cannot be keyed must not fall back to a clock a
// caller can time.
ReelKey key_for_reels(ReelClockKind kind, const std::optional<ReelKey>& given) {
    if (given) return *given;
    if (kind == ReelClockKind::Wall) return ReelKey{};
    if (std::optional<ReelKey> drawn = random_reel_key()) return *drawn;
    std::fputs("zephyrmandolin: no random bytes for the reel clock\n", stderr);
    std::abort();
}

}  // namespace

// A drop file tells the screen's length only; the game's screens are this wide.
constexpr int SCREEN_COLUMNS = 80;

ScreenSize screen_of(Connection& connection, const DoorConfig& config) {
    ScreenSize size = connection.screen_size();
    if ((size.columns == 0 || size.rows == 0) && config.screen_rows > 0) size = {SCREEN_COLUMNS, config.screen_rows};
    return size;
}

DoorClock real_clock() {
    return DoorClock{monotonic_ms, [] { return std::time(nullptr); }};
}

DoorHost::DoorHost(Connection& connection, DoorConfig config, DoorClock clock, std::optional<ReelKey> reel_key)
    : connection_(connection),
      config_(std::move(config)),
      clock_(std::move(clock)),
      account_(config_.minutes, clock_.steady_ms()),
      store_(with_slash(config_.system_dir) + USER_STORE_NAME),
      decoder_(connection.strips_telnet() ? TelnetBytes::Stripped : TelnetBytes::Stray),
      encoder_(config_.charset, screen_of(connection, config_)),
      encoder_screen_(screen_of(connection, config_)),
      end_call_action_([this] {
          write_held_errors();
          std::exit(exit_status());
      }),
      key_queue_size_(KEY_QUEUE_SIZE),
      last_input_ms_(clock_.steady_ms()),
      reel_key_(key_for_reels(config_.reel_clock, reel_key)) {
    system_path = with_slash(config_.system_dir);
    config_name = shown_name(config_.board_name);
    eight_bit_output = config_.charset == Charset::Cp437;
    node_number = clamp16(config_.node);
    baud_rate = config_.baud;

    keep_date_current();

    current_user.name = shown_name(config_.user_name);
    current_user.flags = (config_.ansi ? FLAG_ANSI : 0u) | (config_.clear_screen ? FLAG_CLEAR_SCREEN : 0u);
    take_in_counters(true);
}

void DoorHost::take_in_counters(bool check) {
    // The store is checked whole once, before the game shows anything. One
    // that is merely locked costs only its counters here: deposits are added
    // to what the store holds, each tried when it is made.
    if (auto counters = store_.load(current_user.name, check, USER_STORE_BUSY_WAIT_MS, door_signals::caught_flag())) {
        stored_ = *counters;
    } else if (store_.failure() == StoreFailure::locked) {
        debt_known_ = false;
        write_system_log_text(0, "Door : user store " + store_.path() + " not read at the start: " +
                                     store_.last_error() +
                                     "; each deposit is tried when it is made, the debt read again at the end");
    } else {
        unusable_store_ = "the user store " + store_.path() + " cannot be used (" + store_.last_error() +
                          "): the door stops and leaves it as it is";
        write_system_log_text(0, "Door : " + unusable_store_);
    }
    current_user.bank_minutes_1 = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(stored_.minutes_1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
    current_user.bank_minutes_2 = clamp16(stored_.minutes_2);
    current_user.bank_minutes_3 = clamp16(stored_.minutes_3);
    debt_minutes_ = std::max<std::int64_t>(stored_.debt_minutes, 0);
    // Deltas are stored, so the store is compared with what the game sees.
    stored_ = {current_user.bank_minutes_1, current_user.bank_minutes_2, current_user.bank_minutes_3,
               stored_.debt_minutes};
    taken_in_minutes_1_ = current_user.bank_minutes_1;
}

void DoorHost::admit_caller(const std::string& name, std::int32_t minutes) {
    config_.user_name = name;
    config_.minutes = minutes;
    current_user.name = shown_name(name);
    account_ = TimeAccount(minutes, clock_.steady_ms());
    stored_ = {};
    debt_known_ = true;
    take_in_counters(false);
    admitted_ = true;
}

DoorHost::~DoorHost() { write_held_errors(); }

// ---- Output -------------------------------------------------------------------

TerminalMode DoorHost::terminal_mode() const {
    return TerminalMode{config_.charset, (current_user.flags & FLAG_ANSI) != 0,
                        (current_user.flags & FLAG_CLEAR_SCREEN) != 0};
}

void DoorHost::write_text(std::string_view text) {
    reel_read_ = ReelRead::None;
    if (gone_) return;
    TerminalMode mode = terminal_mode();
    if (std::size_t clear = text.rfind('\f'); clear != std::string_view::npos && mode.clear_screen) {
        at_message_line_ = message_line_known_ = warning_shown_ = game_screen_up_ = false;
        corner_columns_ = 0;
        message_line_text_.clear();
    } else if (at_message_line_) {
        message_line_text_ += text;
    }
    out_ += translator_.translate(text, mode);
    if (out_.size() >= FLUSH_AT) flush();
}

void DoorHost::move_cursor(int column, int line) {
    reel_read_ = ReelRead::None;
    if (gone_) return;
    at_message_line_ = column == MESSAGE_COLUMN && line == MESSAGE_LINE;
    if (at_message_line_) {
        message_line_known_ = true;
        message_line_text_.clear();
        if (corner_columns_ == 0) warning_shown_ = false;  // the game writes over it
    }
    out_ += translator_.move_cursor(column, line, terminal_mode());
}

void DoorHost::send_colour(char code) {
    translator_.reset();
    for (const PaletteEntry& entry : PALETTE) {
        if (entry.code != code) continue;
        const char byte = static_cast<char>(entry.byte);
        out_ += translator_.translate(std::string_view(&byte, 1), terminal_mode());
    }
}

std::string idle_warning_text(int seconds) {
    return format_text(" Press Space, or the game ends in %d sec", seconds);
}

int DoorHost::idle_warning_seconds() const {
    const int timeout = config_.idle_timeout_seconds;
    if (timeout < SHORTEST_WARNED_TIMEOUT) return 0;
    return std::min(IDLE_WARNING_SECONDS, timeout / 2);
}

void DoorHost::write_aside(int column, int line, std::string_view text) {
    const TerminalMode mode = terminal_mode();
    const char colour = translator_.current_colour();
    out_ += SAVE_CURSOR;
    out_ += translator_.move_cursor(column, line, mode);
    out_ += translator_.translate(text, mode);
    out_ += RESTORE_CURSOR;
    send_colour(colour);
}

void DoorHost::show_idle_warning() {
    const TerminalMode mode = terminal_mode();
    const int seconds = idle_warning_seconds();
    out_ += '\a';
    warning_unanswered_ = true;
    if (!mode.ansi) {
        // No cursor moves: the warning goes on a line of its own.
        out_ += translator_.translate("\n\x11" + idle_warning_text(seconds) + "\n", mode);
    } else if (game_screen_up_ || message_line_known_) {
        // Blanks after it cover the rest of the game's message there.
        std::string warning = "\x11" + idle_warning_text(seconds);
        warning.resize(std::size_t{MESSAGE_COLUMNS} + 1, ' ');  // + the colour code
        write_aside(MESSAGE_COLUMN, MESSAGE_LINE, warning);
        warning_shown_ = true;
    } else {
        // Another screen (the log viewer, prices, help, a notice): its line
        // 16 is its own.
        const std::string corner = format_text("Press Space: the game ends in %d sec", seconds);
        corner_columns_ = static_cast<int>(corner.size());
        write_aside(CORNER_END_COLUMN + 1 - corner_columns_, CORNER_LINE, "\x11" + corner);
        warning_shown_ = true;
    }
    flush();
}

void DoorHost::put_back_message_line() {
    warning_shown_ = false;
    TerminalMode mode = terminal_mode();
    if (!mode.ansi) return;
    if (corner_columns_ > 0) {
        std::string blank(static_cast<std::size_t>(corner_columns_) + 1, ' ');
        blank.front() = '\x07';  // the plain colour first
        write_aside(CORNER_END_COLUMN + 1 - corner_columns_, CORNER_LINE, blank);
        corner_columns_ = 0;
        return;
    }
    char colour = translator_.current_colour();
    out_ += SAVE_CURSOR;
    out_ += translator_.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE, mode);
    out_ += translator_.translate("\x07", mode);
    out_.append(MESSAGE_COLUMNS, ' ');
    if (message_line_known_) {
        out_ += translator_.move_cursor(MESSAGE_COLUMN, MESSAGE_LINE, mode);
        out_ += translator_.translate(message_line_text_, mode);
    }
    out_ += RESTORE_CURSOR;
    send_colour(colour);
}

ScreenSize DoorHost::caller_screen() { return screen_of(connection_, config_); }

std::string DoorHost::wire_bytes(const std::string& bytes, bool last) {
    if (!config_.lean_output) return bytes;
    // Only telnet tells a size after the start (NAWS, whenever the window
    // changes); its answer is kept, so asking costs nothing once the first
    // wait for it is over. A terminal's size is not asked at every flush.
    if (connection_.strips_telnet()) {
        const ScreenSize now = caller_screen();
        if (now.columns != encoder_screen_.columns || now.rows != encoder_screen_.rows) {
            encoder_.resize(now);
            encoder_screen_ = now;
        }
    }
    return encoder_.encode(bytes, terminal_mode().ansi, last);
}

void DoorHost::flush(bool last) {
    if (gone_ || out_.empty()) return;
    std::string bytes = wire_bytes(out_, last);
    out_.clear();
    // All of it may show already.
    if (bytes.empty()) return;
    if (!connection_.write(bytes)) mark_gone("caller gone: output failed", false);
}

// ---- The lost connection ----------------------------------------------------------

void DoorHost::mark_gone(const std::string& reason, bool send_pending, const std::string& farewell) {
    if (gone_) return;
    gone_ = true;
    gone_ms_ = clock_.steady_ms();
    gone_reason_ = reason;
    farewell_ = farewell;
    keys_.clear();  // typed, but the caller will not see what they do
    // What the game wrote before the end still goes out if the line is up.
    if (send_pending && !out_.empty()) {
        const std::string bytes = wire_bytes(out_, true);
        if (!bytes.empty()) connection_.write(bytes);
    }
    out_.clear();
    write_system_log_text(0, "Door : " + reason);
}

void DoorHost::check_signals() {
    if (int signal = door_signals::caught())
        mark_gone(std::string("caller gone: ") + door_signals::signal_name(signal), false);
}

// ---- Input ------------------------------------------------------------------------

void DoorHost::take_keys(const std::string& keys) {
    for (char key : keys) {
        if (key == CTRL_C && config_.baud == 0) {
            mark_gone("caller left with Ctrl-C", true, "You left the game.");
            return;
        }
        if (warning_unanswered_) {
            // The key that answers the idle warning is not the game's: an
            // Enter there must not pull the handle, nor Esc end the game.
            answer_idle_warning();
            continue;
        }
        if (keys_.size() < key_queue_size_) keys_.push_back(key);
    }
}

void DoorHost::hold_typed_keys(std::size_t count) {
    key_queue_size_ = std::max(count, KEY_QUEUE_SIZE);
    // The game finds no more typed ahead than it ever does.
    while (keys_.size() > key_queue_size_) keys_.pop_back();
}

void DoorHost::answer_idle_warning() {
    warning_unanswered_ = false;
    if (!warning_shown_) return;
    put_back_message_line();
    // The wait goes on for the game's next key: the caller sees the
    // warning go at once, not with whatever the game draws next.
    flush();
}

void DoorHost::take_caller_bytes_as_answer() {
    // Bytes that make no key (an arrow, a function key) answer the warning
    // too; an Esc still waiting for the rest of a sequence may yet be a key.
    if (warning_unanswered_ && !decoder_.pending()) answer_idle_warning();
}

void DoorHost::settle_escape() {
    if (!decoder_.pending() || clock_.steady_ms() - last_input_ms_ < ESC_WAIT_MS) return;
    std::string keys;
    decoder_.timeout(keys);
    take_keys(keys);
    take_caller_bytes_as_answer();
}

void DoorHost::read_input(int timeout_ms) {
    check_signals();
    if (gone_) return;
    char buffer[512];
    int n = 0;
    const int fd = connection_.input_fd();
    if (fd < 0) {
        n = connection_.read(buffer, sizeof buffer, timeout_ms);
    } else if (connection_.input_ready()) {
        // Bytes the connection already holds (a telnet layer may keep some)
        // come before any wait.
        n = connection_.read(buffer, sizeof buffer, 0);
    } else {
        // One wait for the caller's bytes and a hang-up signal together.
        pollfd fds[2] = {{fd, POLLIN, 0}, {door_signals::wake_fd(), POLLIN, 0}};
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout_ms);
        check_signals();
        if (gone_) return;
        if (ready > 0 && fds[0].revents != 0) n = connection_.read_ready(buffer, sizeof buffer);
    }
    if (n < 0) {
        mark_gone("caller gone: end of input");
        return;
    }
    if (n > 0) {
        last_input_ms_ = clock_.steady_ms();
        idle_warned_ = false;
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        // While the idle warning waits for its answer, byte by byte: what
        // answers it is the caller's first key or sequence, whatever follows.
        while (warning_unanswered_ && !bytes.empty() && !gone_) {
            std::string keys;
            decoder_.feed(bytes.substr(0, 1), keys);
            bytes.remove_prefix(1);
            take_keys(keys);
            take_caller_bytes_as_answer();
        }
        std::string keys;
        decoder_.feed(bytes, keys);
        take_keys(keys);
    }
    check_signals();
}

void DoorHost::wait_until(std::int64_t deadline_ms, bool for_key, bool time_can_run_out) {
    flush();
    const std::int64_t idle_ms = static_cast<std::int64_t>(config_.idle_timeout_seconds) * 1000;
    for (;;) {
        settle_escape();
        if (gone_ || (for_key && !keys_.empty())) return;
        std::int64_t now = clock_.steady_ms();
        // The wait ends at the first moment that asks for something; -1:
        // none does, only the caller's bytes or a signal end it.
        std::int64_t wait = deadline_ms < 0 ? -1 : deadline_ms - now;
        const auto end_by = [&wait](std::int64_t ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
        if (for_key) {
            if (time_can_run_out && time_left() <= 0) {
                mark_gone("caller gone: time used up", true, "Your time is used up: the game is over.");
                return;
            }
            if (idle_ms > 0) {
                std::int64_t idle_for = now - last_input_ms_;
                if (idle_for >= idle_ms) {
                    const std::string seconds = std::to_string(config_.idle_timeout_seconds) + " seconds";
                    mark_gone("caller gone: no key for " + seconds, true,
                              "No key for " + seconds + ": the game is over.");
                    return;
                }
                const std::int64_t warning_ms = std::int64_t{idle_warning_seconds()} * 1000;
                const bool warns = warning_ms > 0;
                if (warns && !idle_warned_ && idle_for >= idle_ms - warning_ms) {
                    idle_warned_ = true;
                    show_idle_warning();
                    if (gone_) return;
                }
                std::int64_t until = idle_ms - idle_for;
                if (warns && !idle_warned_) until -= warning_ms;
                end_by(until);
            }
            // The minute in which the time left reaches 0.
            if (time_can_run_out) end_by(account_.ms_to_next_minute(now) + (account_.left(now) - 1) * 60'000);
        }
        if (deadline_ms >= 0 && now >= deadline_ms) return;
        if (decoder_.pending()) end_by(last_input_ms_ + ESC_WAIT_MS - now);
        constexpr std::int64_t LONGEST = std::numeric_limits<int>::max();
        read_input(wait < 0 ? -1 : static_cast<int>(std::clamp<std::int64_t>(wait, 1, LONGEST)));
    }
}

char DoorHost::next_key(bool time_can_run_out) {
    // Output goes out before a wait; a key typed ahead acts on it first,
    // and its own output goes out with it.
    for (;;) {
        // A key acts only while the caller is still there: what has arrived
        // behind it (the end of input, a hang-up) is looked at first.
        if (!keys_.empty()) read_input(0);
        if (gone_) return 0;
        if (!keys_.empty()) break;
        wait_until(-1, true, time_can_run_out);
    }
    char key = keys_.front();
    keys_.pop_front();
    return key;
}

char DoorHost::wait_for_key(std::string_view allowed) {
    if (allowed.empty()) return 0;
    const bool time_can_run_out = time_left() > 0;
    for (;;) {
        char key = next_key(time_can_run_out);
        if (key == 0 && gone_) return key_for_gone_caller(allowed);
        if (char listed = matching_key(allowed, key)) return listed;
    }
}

char DoorHost::take_waiting_key() {
    read_input(0);
    settle_escape();
    if (gone_ || keys_.empty()) return 0;
    char key = keys_.front();
    keys_.pop_front();
    return key;
}

std::string DoorHost::input_field(int max_chars, int mode) {
    std::string entry;
    const bool time_can_run_out = time_left() > 0;
    for (;;) {
        char key = next_key(time_can_run_out);
        if (gone_ && key == 0) return {};
        if (key == KEY_ENTER) return entry;
        if (key == '\b' || key == 0x7F) {
            if (!entry.empty()) {
                entry.pop_back();
                write_text("\b \b");
            }
            continue;
        }
        auto byte = static_cast<unsigned char>(key);
        bool accepted = mode == 3 ? (key >= '0' && key <= '9') : (byte >= 0x20 && byte != 0x7F);
        if (accepted && static_cast<int>(entry.size()) < max_chars) {
            entry += key;
            write_text(std::string_view(&key, 1));
        }
    }
}

// ---- Waits --------------------------------------------------------------------------

void DoorHost::pause_seconds(std::int32_t seconds) {
    reel_read_ = ReelRead::None;
    if (seconds <= 0 || gone_) return;
    wait_until(clock_.steady_ms() + static_cast<std::int64_t>(seconds) * 1000, false);
}

void DoorHost::delay_ms(std::int32_t milliseconds) {
    if (reel_read_ == ReelRead::Read) reel_read_ = ReelRead::ThenDelayed;
    if (milliseconds <= 0 || gone_) return;
    wait_until(clock_.steady_ms() + milliseconds, false);
}

// ---- Time ------------------------------------------------------------------------------

std::int16_t DoorHost::time_left() {
    keep_date_current();
    return account_.left(clock_.steady_ms());
}

void DoorHost::keep_date_current() {
    const std::time_t now = clock_.wall_seconds();
    std::tm local{};
    localtime_r(&now, &local);
    current_date = HostDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

bool DoorHost::caller_gone() {
    read_input(0);  // a hang-up or the end of input since the last wait
    return gone_;
}

void DoorHost::adjust_time(std::int32_t minutes) { last_adjustment_ = account_.adjust(minutes, clock_.steady_ms()); }

GameResult DoorHost::result() {
    GameResult result;
    // The forfeit's own adjustment is no loss for the board: ending the
    // call takes that time. It takes the winnings he had not deposited
    // with it; his losses and his deposits stand.
    result.net_minutes = account_.adjusted() - forfeit_minutes_;
    if (forfeited_) result.net_minutes = std::min(result.net_minutes, account_.deposited());
    result.deposited_minutes = account_.deposited();
    result.forfeited = forfeited_;
    result.minutes_left = time_left();
    return result;
}

std::uint32_t DoorHost::clock_seconds() {
    if (config_.reel_clock == ReelClockKind::Wall) return static_cast<std::uint32_t>(clock_.wall_seconds());
    std::int64_t now = clock_.steady_ms();
    // Read, delayed, read in one second: the first reel waits for the
    // next, so sleep until it begins instead of waking for every delay.
    if (reel_read_ == ReelRead::ThenDelayed && now < reel_read_ends_ms_ && !gone_) {
        wait_until(reel_read_ends_ms_, false);
        now = clock_.steady_ms();
    }
    reel_read_ = ReelRead::Read;
    reel_read_ends_ms_ = next_reel_second_ms(now);
    return keyed_reel_seconds(reel_key_, now);
}

// ---- The board ----------------------------------------------------------------------------

void DoorHost::write_system_log_text(int, std::string_view line) {
    const std::string path = system_path + SYSTEM_LOG_NAME;
    std::string why;
    if (!append_system_log(path, clock_.wall_seconds(), node_number, line,
                           gone_ ? GONE_APPEND_WAIT_MS : APPEND_WAIT_MS, &why))
        record_not_written(path, why);
}

void DoorHost::record_not_written(const std::string& path, std::string_view reason) {
    const std::string what = "cannot write " + path + ": " + std::string(reason);
    // A system log that cannot take its own line is named on stderr only.
    report_lost(what, path != system_path + SYSTEM_LOG_NAME);
}

void DoorHost::report_lost(const std::string& what, bool to_system_log) {
    record_lost_ = true;
    // A file that fails, fails for each line: it is named once a game.
    if (!records_reported_.insert(what).second) return;
    if (to_system_log) write_system_log_text(0, "Door : " + what);
    const std::string line = std::string(PROGRAM_NAME) + ": " + what + "\n";
    if (::isatty(STDERR_FILENO)) {
        held_errors_ += line;
    } else {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
}

void DoorHost::write_held_errors() {
    if (held_errors_.empty()) return;
    std::fputs(held_errors_.c_str(), stderr);
    std::fflush(stderr);
    held_errors_.clear();
}

void DoorHost::pause_for_enter() {
    if (gone_) return;
    write_text(PAUSE_PROMPT);
    keys_.clear();  // keys typed ahead do not skip the page
    wait_for_key(std::string_view(&KEY_ENTER, 1));
    std::string erase;
    for (int i = 0; i < PAUSE_PROMPT_COLUMNS; ++i) erase += "\b \b";
    write_text(erase);
}

const LoadedScreen& DoorHost::screen(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    auto known = screens_.find(key);
    if (known != screens_.end()) return known->second;
    LoadedScreen loaded = load_screen(config_.screen_dirs, name);
    for (const std::string& note : loaded.notes) write_system_log_text(0, "Door : " + note);
    loaded.notes.clear();
    return screens_.emplace(std::move(key), std::move(loaded)).first->second;
}

bool DoorHost::show_screen(std::string_view name) {
    const LoadedScreen& shown = screen(name);
    if (!shown.found) return false;
    game_screen_up_ = false;  // until the whole file is out
    std::string_view rest = shown.bytes;
    for (;;) {
        std::size_t pause = rest.find(SCREEN_PAUSE_CODE);
        write_text(rest.substr(0, pause));
        if (pause == std::string_view::npos) break;
        pause_for_enter();
        rest.remove_prefix(pause + 1);
    }
    game_screen_up_ = name.size() == GAME_SCREEN_FILE.size() &&
                      strncasecmp(name.data(), GAME_SCREEN_FILE.data(), name.size()) == 0;
    return true;
}

void DoorHost::run_menu_function(int function, std::string_view data) {
    if (function == 5) show_screen(data);
}

char DoorHost::show_screen_with_keys(std::string_view name, std::string_view keys) {
    if (!show_screen(name)) return 0;
    return wait_for_key(keys);
}

bool DoorHost::store_record() {
    const BankCounters now{current_user.bank_minutes_1, current_user.bank_minutes_2, current_user.bank_minutes_3,
                           debt_minutes_};
    if (now == stored_) return true;
    const BankCounters delta{now.minutes_1 - stored_.minutes_1, now.minutes_2 - stored_.minutes_2,
                             now.minutes_3 - stored_.minutes_3, now.debt_minutes - stored_.debt_minutes};
    check_signals();
    bool kept = false;
    bool tried = false;
    if (!gone_) {
        // A hang-up signal ends the wait: the game's records must all be
        // written within the signal's grace.
        kept = store_.add(current_user.name, delta, USER_STORE_BUSY_WAIT_MS, door_signals::caught_flag());
        tried = true;
        check_signals();
    }
    if (!kept && gone_ && (!tried || store_.failure() == StoreFailure::locked)) {
        const std::int64_t left = gone_ms_ + STORE_DEADLINE_AFTER_GONE_MS - clock_.steady_ms();
        const int busy_wait_ms =
            static_cast<int>(std::clamp<std::int64_t>(left, STORE_LAST_TRY_MS, STORE_DEADLINE_AFTER_GONE_MS));
        kept = store_.add(current_user.name, delta, busy_wait_ms);
    }
    if (kept) {
        stored_ = now;
        return true;
    }
    // The record goes back to what the store holds: nothing of the change
    // counts, and nothing tries it again behind the game's back.
    current_user.bank_minutes_1 = static_cast<std::int32_t>(stored_.minutes_1);
    current_user.bank_minutes_2 = static_cast<std::int16_t>(stored_.minutes_2);
    current_user.bank_minutes_3 = static_cast<std::int16_t>(stored_.minutes_3);
    debt_minutes_ = stored_.debt_minutes;
    // The caller is told of a deposit not made; of a debt nobody is.
    if (delta.debt_minutes != 0) record_lost_ = true;
    const bool deposit = delta.minutes_1 != 0 || delta.minutes_2 != 0 || delta.minutes_3 != 0;
    const std::int64_t minutes = deposit ? delta.minutes_1 : delta.debt_minutes;
    write_system_log_text(0, format_text("Door : %s's %s of %lld minute%s not made: user store %s: %s",
                                         current_user.name.c_str(), deposit ? "deposit" : "debt change",
                                         static_cast<long long>(minutes), minutes == 1 ? "" : "s",
                                         store_.path().c_str(), store_.last_error().c_str()));
    return false;
}

bool DoorHost::refresh_status() {
    const bool kept = store_record();
    std::int64_t deposited = static_cast<std::int64_t>(current_user.bank_minutes_1) - taken_in_minutes_1_;
    if (deposited > 0) account_.take_deposit(deposited);
    taken_in_minutes_1_ = current_user.bank_minutes_1;
    return kept;
}

void DoorHost::give_results() {
    if (results_given_) return;
    results_given_ = true;
    if (config_.write_back.kind == WriteBackKind::account_time) {
        keep_account_time();
        return;
    }
    // A store locked at the start gave no debt: the winnings pay it only
    // once it is known.
    if (!debt_known_ && config_.write_back.uses_bank() && !config_.write_back.disabled) {
        const int wait = gone_ ? STORE_LAST_TRY_MS : USER_STORE_BUSY_WAIT_MS;
        if (auto counters = store_.load(current_user.name, false, wait, door_signals::caught_flag())) {
            debt_known_ = true;
            debt_minutes_ += std::max<std::int64_t>(counters->debt_minutes, 0) - stored_.debt_minutes;
            stored_.debt_minutes = counters->debt_minutes;
        }
    }
    // The debt is stored before the board's file is written, so that a
    // store that fails cannot leave the board paid and the debt still owed.
    const auto keep_debt = [this](std::int64_t debt) {
        debt_minutes_ = debt;
        return store_record();
    };
    const WriteBackOutcome outcome = write_back(config_.write_back, result(), debt_minutes_, current_user.name,
                                                clock_.wall_seconds(), keep_debt);
    if (!outcome.log_line.empty()) write_system_log_text(0, outcome.log_line);
    if (!outcome.failure.empty()) report_lost(outcome.failure, false);
    debt_minutes_ = outcome.settlement.debt_after;
    time_limit_written_ = outcome.written && config_.write_back.kind == WriteBackKind::exitinfo_time;
}

void DoorHost::keep_account_time() {
    // A login that never named a caller has no account's time to keep.
    if (!admitted_) return;
    const std::int64_t left = std::max<std::int64_t>(result().minutes_left, 0);
    const AccountStore accounts(config_.write_back.path);
    const std::string where = shown_outside_text(accounts.path(), false);
    const AccountStore::Change change = accounts.set_minutes_left(config_.user_name, left);
    if (change == AccountStore::Change::done) {
        write_system_log_text(0, "Door : " + current_user.name + " has " + std::to_string(left) +
                                     (left == 1 ? " minute" : " minutes") + " left today, kept in " + where);
        return;
    }
    // The sysop may remove an account while its player plays.
    const std::string why = change == AccountStore::Change::no_account ? "the account was removed during the game"
                                                                          : accounts.last_error();
    write_system_log_text(0, "Door : " + current_user.name + "'s minutes left today (" + std::to_string(left) +
                                 ") not kept in " + where + ": " + why);
    if (change != AccountStore::Change::no_account) report_lost("cannot write " + accounts.path() + ": " + why, false);
}

void DoorHost::ask_board_to_drop_call() {
    const std::string& name = current_user.name;
    std::string how;
    if (connection_.hang_up()) how = "the connection is shut down";
    const WriteBackPlan& plan = config_.write_back;
    if (!plan.hangup_dir.empty()) {
        if (const std::string failure = write_hangup_request(plan.hangup_dir); failure.empty()) {
            how += (how.empty() ? "" : " and ") + std::string(HANGUP_NAME) + " written in " +
                   shown_outside_text(plan.hangup_dir, false) + " for the board";
        } else {
            write_system_log_text(0, "Door : " + name + " forfeited the call" + (how.empty() ? "" : ": " + how) +
                                         ", but the board could not be asked to drop it: " + failure);
            report_lost(failure, false);
            return;
        }
    }
    // A board that adopts the caller's time limit from its file ends the
    // call once it reads that none is left.
    if (how.empty() && time_limit_written_)
        how = "the board's " + std::string(drop_file_type_name(DropFileType::exitinfo_bbs)) +
              " says 0 minutes are left";
    if (how.empty())
        write_system_log_text(0, "Door : " + name + " forfeited the call, but the board could not be asked to "
                                                     "drop it (" + plan.hangup_reason + "); the door ends");
    else
        write_system_log_text(0, "Door : " + name + " forfeited the call: " + how);
}

void DoorHost::finish() {
    give_results();
    store_record();
    // Back to the terminal's own colours, also when the game switched ANSI
    // on for the game and off again.
    if (translator_.sent_escapes()) out_ += "\x1b[0m";
    if (gone_ && !farewell_.empty()) {
        // The game's output stopped at the end, but the caller is still
        // there (idle, out of time, Ctrl-C): a clean screen and one line.
        const TerminalMode mode = terminal_mode();
        if (mode.ansi && mode.clear_screen) out_ += "\x1b[2J\x1b[H";
        out_ += "\r\n" + farewell_ + "\r\n";
        connection_.write(wire_bytes(out_, true));
        out_.clear();
        farewell_.clear();
    }
    flush(true);
}

void DoorHost::end_call() {
    // Only the forfeit ends the call; the adjustment just before took its
    // time.
    if (!forfeited_) {
        forfeited_ = true;
        forfeit_minutes_ = last_adjustment_;
    }
    finish();
    ask_board_to_drop_call();
    end_call_action_();
    mark_gone("call ended");
}

std::string DoorHost::read_ini_value(const std::string& path, std::string_view key, std::size_t size) {
    // Sysops copy settings files from DOS boards in any letter case; the
    // name is looked up once for all keys.
    if (settings_asked_ != path) {
        settings_asked_ = path;
        settings_file_ = path;
        if (auto slash = path.rfind('/'); slash != std::string::npos) {
            std::string found = find_file_any_case(path.substr(0, slash + 1), path.substr(slash + 1));
            if (!found.empty()) settings_file_ = found;
        }
    }
    const std::string file = settings_file_;
    // A mistake in the settings can leave nobody able to play: tell the sysop
    // once a game, at the first key read. The file is read once for all keys.
    if (settings_noted_ != file) {
        settings_noted_ = file;
        std::string why;
        settings_lines_ = read_ini_file_lines(file, &why);
        if (!settings_lines_) {
            write_system_log_text(0, "Door : cannot read the settings file " + shown_outside_text(file, false) +
                                         " (" + why + "): MAXTURN is 0, nobody can play");
        } else {
            for (const std::string& note : settings_notes(file, *settings_lines_))
                write_system_log_text(0, "Door : " + note);
        }
    }
    return settings_lines_ ? ini_value(*settings_lines_, key, size) : std::string();
}

std::optional<std::string> DoorHost::get_environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

}  // namespace zm
