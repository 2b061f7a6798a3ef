#include "play/caller_terminal.h"

#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "host/host_services.h"
#include "play/screen_files.h"
#include "terminal/signals.h"

namespace zm {

namespace {

constexpr char CTRL_C = 0x03;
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
// Reads of what the caller typed before the door's first output, at most.
constexpr int LEFTOVER_READS = 64;

// The question of the character set: at the start of the cursor's line,
// where it is, then U+2591 (three bytes in UTF-8, which a UTF-8 terminal
// shows in one column and a code page 437 terminal as three glyphs), where
// it is now; then the line is blank again for the first screen.
constexpr std::string_view CHARSET_QUESTION = "\r\x1b[6n\xE2\x96\x91\x1b[6n\r\x1b[K";

// The board's pause prompt in a screen file, and how to take it off again.
constexpr std::string_view PAUSE_PROMPT = "\x07[\x01Press Enter\x07]";
constexpr int PAUSE_PROMPT_COLUMNS = 13;

// A drop file tells the screen's length only; the game's screens are this wide.
constexpr int SCREEN_COLUMNS = 80;

ScreenSize screen_of(Connection& connection, int screen_rows) {
    ScreenSize size = connection.screen_size();
    if ((size.columns == 0 || size.rows == 0) && screen_rows > 0) size = {SCREEN_COLUMNS, screen_rows};
    return size;
}

}  // namespace

// The encoder's model of a window too small for the game still holds the
// whole game screen: what the window cannot show is drawn again once it
// grows, not lost with it.
ScreenSize encoder_size(ScreenSize size) {
    if (size.columns == 0 || size.rows == 0) return size;
    return {std::max(size.columns, GAME_SCREEN.columns), std::max(size.rows, GAME_SCREEN.rows)};
}

std::string small_screen_line(ScreenSize size) {
    if (size.columns == 0 || size.rows == 0) return {};
    if (size.columns >= GAME_SCREEN.columns && size.rows >= GAME_SCREEN.rows) return {};
    // A line of its own: the board may leave the cursor after its prompt.
    return format_text("\r\nThis game needs a screen of %dx%d; yours is %dx%d.\r\n", GAME_SCREEN.columns,
                       GAME_SCREEN.rows, size.columns, size.rows);
}

std::string idle_warning_text(int seconds) {
    return format_text(" Press Space, or the game ends in %d sec", seconds);
}

CallerTerminal::CallerTerminal(Connection& connection, const DoorConfig& config,
                               std::function<std::int64_t()> steady_ms, Ties ties)
    : connection_(connection),
      steady_ms_(std::move(steady_ms)),
      ties_(std::move(ties)),
      charset_(config.charset),
      ask_charset_(config.ask_charset),
      lean_output_(config.lean_output),
      ctrl_c_leaves_(config.baud == 0),
      screen_rows_(config.screen_rows),
      idle_timeout_seconds_(config.idle_timeout_seconds),
      decoder_(connection.strips_telnet() ? TelnetBytes::Stripped : TelnetBytes::Stray),
      encoder_(config.charset, encoder_size(screen_of(connection, config.screen_rows))),
      encoder_screen_(screen_of(connection, config.screen_rows)),
      size_reports_(connection.size_reports()),
      key_queue_size_(KEY_QUEUE_SIZE),
      last_input_ms_(steady_ms_()),
      idle_from_ms_(last_input_ms_) {}

// ---- Output -------------------------------------------------------------------

TerminalMode CallerTerminal::mode() const {
    const std::uint32_t flags = ties_.caller_flags ? ties_.caller_flags() : FLAG_ANSI | FLAG_CLEAR_SCREEN;
    return TerminalMode{charset_, (flags & FLAG_ANSI) != 0, (flags & FLAG_CLEAR_SCREEN) != 0};
}

void CallerTerminal::write_text(std::string_view text) {
    if (ties_.output) ties_.output();
    if (gone_) return;
    if (!output_begun_) discard_leftovers();
    TerminalMode mode = this->mode();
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

void CallerTerminal::move_cursor(int column, int line) {
    if (ties_.output) ties_.output();
    if (gone_) return;
    if (!output_begun_) discard_leftovers();
    at_message_line_ = column == MESSAGE_COLUMN && line == MESSAGE_LINE;
    if (at_message_line_) {
        message_line_known_ = true;
        message_line_text_.clear();
        if (corner_columns_ == 0) warning_shown_ = false;  // the game writes over it
    }
    out_ += translator_.move_cursor(column, line, mode());
}

void CallerTerminal::show_screen(std::string_view name, std::string_view bytes) {
    game_screen_up_ = false;  // until the whole file is out
    std::string_view rest = bytes;
    for (;;) {
        std::size_t pause = rest.find(SCREEN_PAUSE_CODE);
        write_text(rest.substr(0, pause));
        if (pause == std::string_view::npos) break;
        pause_for_enter();
        rest.remove_prefix(pause + 1);
    }
    game_screen_up_ = name.size() == GAME_SCREEN_FILE.size() &&
                      strncasecmp(name.data(), GAME_SCREEN_FILE.data(), name.size()) == 0;
}

void CallerTerminal::pause_for_enter() {
    if (gone_) return;
    write_text(PAUSE_PROMPT);
    keys_.clear();  // keys typed ahead do not skip the page
    wait_for_key(std::string_view(&KEY_ENTER, 1));
    std::string erase;
    for (int i = 0; i < PAUSE_PROMPT_COLUMNS; ++i) erase += "\b \b";
    write_text(erase);
}

void CallerTerminal::send_colour(char code) {
    translator_.reset();
    for (const PaletteEntry& entry : PALETTE) {
        if (entry.code != code) continue;
        const char byte = static_cast<char>(entry.byte);
        out_ += translator_.translate(std::string_view(&byte, 1), mode());
    }
}

int CallerTerminal::idle_warning_seconds() const {
    const int timeout = idle_timeout_seconds_;
    if (timeout < SHORTEST_WARNED_TIMEOUT) return 0;
    return std::min(IDLE_WARNING_SECONDS, timeout / 2);
}

void CallerTerminal::write_aside(int column, int line, std::string_view text) {
    const TerminalMode mode = this->mode();
    const char colour = translator_.current_colour();
    out_ += SAVE_CURSOR;
    out_ += translator_.move_cursor(column, line, mode);
    out_ += translator_.translate(text, mode);
    out_ += RESTORE_CURSOR;
    send_colour(colour);
}

void CallerTerminal::show_idle_warning() {
    const TerminalMode mode = this->mode();
    const int seconds = idle_warning_seconds();
    out_ += '\a';
    warning_unanswered_ = true;
    if (!mode.ansi) {
        // No cursor moves: the warning goes on a line of its own.
        out_ += translator_.translate("\n\x11" + idle_warning_text(seconds) + "\n", mode);
    } else if (game_screen_up_ || message_line_known_) {
        // Blanks after it cover the rest of the game's message there.
        std::string warning = "\x11";
        warning += idle_warning_text(seconds);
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

void CallerTerminal::put_back_message_line() {
    warning_shown_ = false;
    TerminalMode mode = this->mode();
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

ScreenSize CallerTerminal::screen() { return screen_of(connection_, screen_rows_); }

std::string CallerTerminal::wire_bytes(const std::string& bytes, bool last) {
    if (!lean_output_) return bytes;
    notice_size_change();
    return encoder_.encode(bytes, mode().ansi, last);
}

void CallerTerminal::notice_size_change() {
    // Telnet's size is kept as it came, so asking costs nothing once the
    // first wait for it is over; a terminal's is asked only once a window
    // change is signalled.
    const unsigned reports = connection_.size_reports();
    const bool reported = reports != size_reports_;
    size_reports_ = reports;
    if (!reported && !connection_.strips_telnet()) return;
    const ScreenSize now = screen();
    if (!reported && now.columns == encoder_screen_.columns && now.rows == encoder_screen_.rows) return;
    // The same size told again may still have been a change and back.
    if (lean_output_) encoder_.resize(encoder_size(now));
    encoder_screen_ = now;
    redraw_due_ms_ = steady_ms_() + RESIZE_QUIET_MS;
}

void CallerTerminal::redraw_after_resize() {
    redraw_due_ms_ = -1;
    flush();
    if (gone_) return;
    const TerminalMode mode = this->mode();
    std::string bytes;
    if (lean_output_ && mode.ansi) bytes = encoder_.redraw();
    if (std::string small = small_screen_line(encoder_screen_); !small.empty() && !mode.ansi) {
        bytes += small;
    } else if (!small.empty()) {
        // Over the top line, in the terminal's own colours, and the cursor
        // back; the game's next bytes draw that line again.
        std::erase_if(small, [](char c) { return c == '\r' || c == '\n'; });
        bytes += std::string(SAVE_CURSOR) + "\x1b[H\x1b[0m" + small + "\x1b[K" + std::string(RESTORE_CURSOR);
        encoder_.lose_caller_screen();
    }
    if (!bytes.empty() && !connection_.write(bytes)) mark_gone("caller gone: output failed", false);
}

void CallerTerminal::flush(bool last) {
    if (gone_ || out_.empty()) return;
    std::string bytes = wire_bytes(out_, last);
    out_.clear();
    // All of it may show already.
    if (bytes.empty()) return;
    if (!connection_.write(bytes)) mark_gone("caller gone: output failed", false);
}

void CallerTerminal::discard_leftovers() {
    output_begun_ = true;
    keys_.clear();
    // Through the connection, so that a telnet layer still answers what it
    // is told; through the decoder, so that a reply cut in two is not read
    // as keys after the cut. Bounded: a flood cannot hold the start.
    char buffer[512];
    for (int reads = 0; reads < LEFTOVER_READS; ++reads) {
        const int fd = connection_.input_fd();
        int n = 0;
        if (fd < 0 || connection_.input_ready()) {
            n = connection_.read(buffer, sizeof buffer, 0);
        } else {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 0) > 0) n = connection_.read_ready(buffer, sizeof buffer);
        }
        // An end is left for the next read to find, after this output.
        if (n <= 0) break;
        std::string keys;
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keys);
    }
    // An Esc or a sequence begun here must not take the caller's next key.
    std::string keys;
    if (decoder_.pending()) decoder_.timeout(keys);
}

void CallerTerminal::finish() {
    // Back to the terminal's own colours, also when the game switched ANSI
    // on for the game and off again.
    if (translator_.sent_escapes()) out_ += "\x1b[0m";
    if (gone_ && !farewell_.empty()) {
        // The game's output stopped at the end, but the caller is still
        // there (idle, out of time, Ctrl-C): a clean screen and one line.
        const TerminalMode mode = this->mode();
        if (mode.ansi && mode.clear_screen) out_ += "\x1b[2J\x1b[H";
        out_ += "\r\n" + farewell_ + "\r\n";
        connection_.write(wire_bytes(out_, true));
        out_.clear();
        farewell_.clear();
    }
    flush(true);
}

Charset CallerTerminal::ask_charset() {
    if (!ask_charset_ || output_begun_ || gone_) return charset_;
    discard_leftovers();
    decoder_.take_cursor_reports();
    if (!connection_.write(CHARSET_QUESTION)) {
        mark_gone("caller gone: output failed", false);
        return charset_;
    }
    const std::int64_t deadline = steady_ms_() + CHARSET_ANSWER_MS;
    std::vector<CursorReport> reports;
    auto take_reports = [&] {
        for (const CursorReport& report : decoder_.take_cursor_reports()) reports.push_back(report);
    };
    while (reports.size() < 2 && !gone_) {
        const std::int64_t left = deadline - steady_ms_();
        // Past the time, what has come already still counts: the door may
        // have been kept from reading it.
        read_input(left > 0 ? static_cast<int>(left) : 0);
        take_reports();
        if (left <= 0) break;
    }
    // An answer begun in time is waited for to its end, so that its rest
    // is not typed.
    const std::int64_t answer_end = steady_ms_() + CHARSET_ANSWER_END_MS;
    while (reports.size() < 2 && (reports.size() == 1 || decoder_.pending()) && !gone_) {
        const std::int64_t left = answer_end - steady_ms_();
        if (left <= 0) break;
        read_input(static_cast<int>(left));
        take_reports();
    }
    settle_escape();
    // What else came meanwhile is no key: a terminal that echoes sends the
    // question back, and keys typed over it are the board's leftovers, as
    // before the first output.
    keys_.clear();
    const bool one_column = reports.size() >= 2 && reports[1].row == reports[0].row &&
                            reports[1].column == reports[0].column + 1;
    if (one_column && charset_ != Charset::Utf8) {
        charset_ = Charset::Utf8;
        encoder_ = WireEncoder(charset_, encoder_size(encoder_screen_));
    } else if (!one_column && charset_ != Charset::Cp437) {
        charset_ = Charset::Cp437;
        encoder_ = WireEncoder(charset_, encoder_size(encoder_screen_));
    }
    return charset_;
}

// ---- The lost connection ----------------------------------------------------------

void CallerTerminal::mark_gone(const std::string& reason, bool send_pending, const std::string& farewell) {
    if (gone_) return;
    gone_ = true;
    gone_ms_ = steady_ms_();
    gone_reason_ = reason;
    farewell_ = farewell;
    keys_.clear();  // typed, but the caller will not see what they do
    // What the game wrote before the end still goes out if the line is up.
    if (send_pending && !out_.empty()) {
        const std::string bytes = wire_bytes(out_, true);
        if (!bytes.empty()) connection_.write(bytes);
    }
    out_.clear();
    if (ties_.gone) ties_.gone(reason);
}

void CallerTerminal::check_signals() {
    if (int signal = door_signals::caught())
        mark_gone(std::string("caller gone: ") + door_signals::signal_name(signal), false);
}

bool CallerTerminal::caller_gone() {
    read_input(0);  // a hang-up or the end of input since the last wait
    return gone_;
}

// ---- Input ------------------------------------------------------------------------

void CallerTerminal::take_keys(const std::string& keys) {
    for (char key : keys) {
        if (key == CTRL_C && ctrl_c_leaves_) {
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

void CallerTerminal::hold_typed_keys(std::size_t count) {
    key_queue_size_ = std::max(count, KEY_QUEUE_SIZE);
    // The game finds no more typed ahead than it ever does.
    while (keys_.size() > key_queue_size_) keys_.pop_back();
}

void CallerTerminal::answer_idle_warning() {
    warning_unanswered_ = false;
    if (!warning_shown_) return;
    put_back_message_line();
    // The wait goes on for the game's next key: the caller sees the
    // warning go at once, not with whatever the game draws next.
    flush();
}

void CallerTerminal::take_caller_bytes_as_answer() {
    // Bytes that make no key (an arrow, a function key) answer the warning
    // too; an Esc still waiting for the rest of a sequence may yet be a key.
    if (warning_unanswered_ && !decoder_.pending()) answer_idle_warning();
}

void CallerTerminal::settle_escape() {
    if (!decoder_.pending() || steady_ms_() - last_input_ms_ < ESC_WAIT_MS) return;
    std::string keys;
    decoder_.timeout(keys);
    take_keys(keys);
    take_caller_bytes_as_answer();
}

void CallerTerminal::read_input(int timeout_ms) {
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
        // One wait for the caller's bytes, a hang-up signal, the hang-up of
        // a socket the connection watches and a window change signal,
        // together. (A descriptor of -1 is passed over by poll.)
        pollfd fds[4] = {{fd, POLLIN, 0},
                         {door_signals::wake_fd(), POLLIN, 0},
                         {connection_.hang_up_fd(), POLLRDHUP, 0},
                         {door_signals::window_fd(), POLLIN, 0}};
        const int ready = ::poll(fds, std::size(fds), timeout_ms);
        check_signals();
        if (gone_) return;
        if (ready > 0 && fds[3].revents != 0) {
            door_signals::drain_window_fd();
            notice_size_change();
        }
        if (ready > 0 && (fds[0].revents != 0 || fds[2].revents != 0))
            n = connection_.read_ready(buffer, sizeof buffer);
    }
    if (n < 0) {
        mark_gone("caller gone: end of input");
        return;
    }
    // A telnet caller's NAWS comes among his bytes, or alone.
    if (connection_.strips_telnet()) notice_size_change();
    if (n > 0) {
        last_input_ms_ = steady_ms_();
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

bool CallerTerminal::time_remains() {
    return !ties_.time_left_ms || ties_.time_left_ms(steady_ms_()) > 0;
}

void CallerTerminal::wait(std::int64_t deadline_ms, bool for_key, bool time_can_run_out) {
    flush();
    const std::int64_t idle_ms = static_cast<std::int64_t>(idle_timeout_seconds_) * 1000;
    time_can_run_out = time_can_run_out && ties_.time_left_ms;
    for (;;) {
        settle_escape();
        if (gone_ || (for_key && !keys_.empty())) return;
        std::int64_t now = steady_ms_();
        // The wait ends at the first moment that asks for something; -1:
        // none does, only the caller's bytes or a signal end it.
        std::int64_t wait = deadline_ms < 0 ? -1 : deadline_ms - now;
        const auto end_by = [&wait](std::int64_t ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
        if (for_key) {
            const std::int64_t time_left_ms = time_can_run_out ? ties_.time_left_ms(now) : 0;
            if (time_can_run_out && time_left_ms <= 0) {
                mark_gone("caller gone: time used up", true, "Your time is used up: the game is over.");
                return;
            }
            if (idle_ms > 0) {
                std::int64_t idle_for = now - std::max(last_input_ms_, idle_from_ms_);
                if (idle_for >= idle_ms) {
                    const std::string seconds = std::to_string(idle_timeout_seconds_) + " seconds";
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
            if (time_can_run_out) end_by(time_left_ms);
        }
        if (deadline_ms >= 0 && now >= deadline_ms) return;
        if (redraw_due_ms_ >= 0) {
            if (now >= redraw_due_ms_) {
                redraw_after_resize();
                continue;
            }
            end_by(redraw_due_ms_ - now);
        }
        if (decoder_.pending()) end_by(last_input_ms_ + ESC_WAIT_MS - now);
        constexpr std::int64_t LONGEST = std::numeric_limits<int>::max();
        read_input(wait < 0 ? -1 : static_cast<int>(std::clamp<std::int64_t>(wait, 1, LONGEST)));
    }
}

void CallerTerminal::wait_ms(std::int64_t milliseconds) {
    if (milliseconds <= 0 || gone_) return;
    wait(steady_ms_() + milliseconds, false);
}

void CallerTerminal::wait_until(std::int64_t deadline_ms) { wait(deadline_ms, false); }

void CallerTerminal::restart_idle_count() {
    idle_from_ms_ = steady_ms_();
    idle_warned_ = false;
}

char CallerTerminal::next_key(bool time_can_run_out, std::int64_t until_ms) {
    // Output goes out before a wait; a key typed ahead acts on it first,
    // and its own output goes out with it.
    for (;;) {
        // A key acts only while the caller is still there: what has arrived
        // behind it (the end of input, a hang-up) is looked at first.
        if (!keys_.empty()) read_input(0);
        if (gone_) return 0;
        if (!keys_.empty()) break;
        if (until_ms >= 0 && steady_ms_() >= until_ms) return 0;
        wait(until_ms, true, time_can_run_out);
    }
    char key = keys_.front();
    keys_.pop_front();
    return key;
}

char CallerTerminal::wait_for_key(std::string_view allowed) {
    if (allowed.empty()) return 0;
    const bool time_can_run_out = time_remains();
    for (;;) {
        char key = next_key(time_can_run_out);
        if (key == 0 && gone_) return key_for_gone_caller(allowed);
        if (char listed = matching_key(allowed, key)) return listed;
    }
}

char CallerTerminal::take_waiting_key() {
    read_input(0);
    settle_escape();
    if (gone_ || keys_.empty()) return 0;
    char key = keys_.front();
    keys_.pop_front();
    return key;
}

std::string CallerTerminal::input_field(int max_chars, int mode) {
    std::string entry;
    const bool time_can_run_out = time_remains();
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

}  // namespace zm
