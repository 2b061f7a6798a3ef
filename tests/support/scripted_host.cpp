/*
 * Stands in for a board in the game's tests, with scripted input, a virtual clock and a screen
 * kept as a grid of cells. Text goes through a small CP437 and ANSI interpreter into the grid,
 * while input is taken from queues that the test fills. Calls are logged in order, so a test can
 * check both what was asked and what the caller saw. Once gone is set, text, cursor moves and
 * pauses are still logged but change nothing, and key waits end with the key for a gone caller.
 * Input that runs out sets gone too, so a short script cannot hang a test.
 */
#include "support/scripted_host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <strings.h>

#include "play/ini_file.h"
#include "terminal/cp437.h"

namespace zm::test {

namespace {

bool is_colour_code(unsigned char byte) {
    return (byte >= 0x01 && byte <= 0x07 && byte != 0x05) || byte == 0x11;
}

}  // namespace

std::string cp437(std::string_view utf8) { return utf8_to_cp437(utf8); }

// Each host gets a directory of its own, so tests cannot see each other's files. system_path ends
// with a slash because file names are appended to it directly.
ScriptedHost::ScriptedHost() : cells_(SCREEN_COLUMNS * SCREEN_LINES) {
    char pattern[] = "/tmp/zm-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    system_path = std::string(pattern) + "/";
    current_user.name = "JOHN DOE";
    current_date = HostDate{22, 12, 2026};
    config_name = "Test Board";
}

ScriptedHost::~ScriptedHost() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(system_path, ec);
}

void ScriptedHost::write_settings_file(std::string_view content) const {
    std::ofstream(system_path + "HZWSLOTS.INI", std::ios::binary) << content;
}

void ScriptedHost::keep_date_current() {
    // A date_changes_at of 0 means that the date stays as it is. The change is noticed only when
    // time_left() asks, not when the clock moves.
    if (date_changes_at != 0 && now >= date_changes_at) current_date = next_date;
}

// The call is stored before the hook runs, so the hook finds it last in calls. Callers that test
// gone after logging also see a hang-up made by the hook: text logged at that moment never reaches
// the screen.
void ScriptedHost::log_call(std::string call) {
    calls.push_back(std::move(call));
    if (on_call) on_call(*this, calls.back());
}

// ---- Screen -------------------------------------------------------------------

Cell ScriptedHost::cell(int column, int line) const {
    // Columns and lines count from 1, and a place off the screen reads as a default cell instead
    // of indexing outside the grid.
    if (column < 1 || column > SCREEN_COLUMNS || line < 1 || line > SCREEN_LINES) return {};
    return cells_[static_cast<std::size_t>((line - 1) * SCREEN_COLUMNS + (column - 1))];
}

// The length counts cells, not bytes: a line-drawing character is one cell but three bytes of
// UTF-8.
std::string ScriptedHost::text_at(int column, int line, int length) const {
    std::string out;
    for (int c = column; c < column + length; ++c) append_utf8(out, cell(c, line).ch);
    return out;
}

std::string ScriptedHost::line_text(int line) const { return text_at(1, line, SCREEN_COLUMNS); }

std::string ScriptedHost::trimmed_line(int line) const {
    std::string text = line_text(line);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string ScriptedHost::screen_text() const {
    std::string out;
    for (int line = 1; line <= SCREEN_LINES; ++line) {
        if (line > 1) out += '\n';
        out += trimmed_line(line);
    }
    return out;
}

void ScriptedHost::clear_screen() {
    // Only the cells and the cursor are reset; the current colour code and SGR sequence stay in
    // force for the text that follows.
    for (auto& c : cells_) c = Cell{};
    column_ = 1;
    line_ = 1;
}

void ScriptedHost::new_line() {
    column_ = 1;
    if (line_ < SCREEN_LINES) {
        ++line_;
        return;
    }
    // Scroll up one line.
    for (int line = 1; line < SCREEN_LINES; ++line)
        for (int c = 0; c < SCREEN_COLUMNS; ++c)
            cells_[static_cast<std::size_t>((line - 1) * SCREEN_COLUMNS + c)] =
                cells_[static_cast<std::size_t>(line * SCREEN_COLUMNS + c)];
    for (int c = 0; c < SCREEN_COLUMNS; ++c)
        cells_[static_cast<std::size_t>((SCREEN_LINES - 1) * SCREEN_COLUMNS + c)] = Cell{};
}

void ScriptedHost::put(char32_t ch) {
    // The wrap waits for the next character. After a character in the last column, column_ is
    // SCREEN_COLUMNS + 1, so a full line followed by LF moves down one line, not two, and filling
    // the bottom right corner does not scroll.
    if (column_ > SCREEN_COLUMNS) new_line();
    cells_[static_cast<std::size_t>((line_ - 1) * SCREEN_COLUMNS + (column_ - 1))] = Cell{ch, code_, sgr_};
    ++column_;
}

void ScriptedHost::write_text(std::string_view text) {
    log_call("print:" + std::string(text));
    if (gone) return;
    transcript += text;
    // The bytes are taken as unsigned so that those from 0x80 up index the CP437 table correctly.
    // An unfinished escape sequence stays in pending_escape_, so it may be split over two calls.
    for (unsigned char byte : text) {
        if (!pending_escape_.empty()) {
            pending_escape_ += static_cast<char>(byte);
            if (pending_escape_.size() == 2 && byte != '[') {
                pending_escape_.clear();  // not a CSI sequence: dropped
            } else if (pending_escape_.size() > 2 && byte >= 0x40 && byte <= 0x7E) {
                // The size test above keeps the '[' itself, which lies within 0x40 to 0x7E, from
                // ending the sequence. Only m, s and u have an effect here; other CSI sequences
                // are swallowed. sgr_ holds just the last m sequence, whole, and does not add up
                // earlier ones.
                if (byte == 'm') sgr_ = pending_escape_;
                if (pending_escape_ == "\x1b[s") saved_cursor_ = {column_, line_};
                if (pending_escape_ == "\x1b[u") std::tie(column_, line_) = saved_cursor_;
                pending_escape_.clear();
            }
            continue;
        }
        if (byte == 0x1B) {
            pending_escape_ = "\x1b";
        } else if (is_colour_code(byte)) {
            // Byte 0x01 is kept as 'A', 0x03 as 'C' and 0x11 as 'Q'.
            code_ = static_cast<char>(byte == 0x11 ? 'Q' : 'A' + byte - 1);
        } else if (byte == '\f') {
            clear_screen();
        } else if (byte == '\n') {
            new_line();
        } else if (byte == '\r') {
            column_ = 1;
        } else if (byte >= 0x20) {
            put(CP437_UNICODE[byte]);
        }
        // Other control bytes show nothing.
    }
}

void ScriptedHost::move_cursor(int column, int line) {
    log_call("move " + std::to_string(column) + "," + std::to_string(line));
    if (gone) return;
    // Each coordinate is checked by itself: a move to 0,25 changes the line and keeps the column.
    if (column >= 1 && column <= SCREEN_COLUMNS) column_ = column;
    if (line >= 1 && line <= SCREEN_LINES) line_ = line;
}

std::vector<std::string> ScriptedHost::calls_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

// Matches a whole log entry, not a prefix. To check the order of two calls, pass the first one's
// index plus 1 as from.
int ScriptedHost::find_call(std::string_view name, int from) const {
    for (std::size_t i = static_cast<std::size_t>(from < 0 ? 0 : from); i < calls.size(); ++i)
        if (calls[i] == name) return static_cast<int>(i);
    return -1;
}

std::string ScriptedHost::read_system_file(std::string_view name) const {
    // A missing file reads as empty, so use system_file_exists() to tell the two apart.
    std::ifstream in(system_path + std::string(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool ScriptedHost::system_file_exists(std::string_view name) const {
    return std::filesystem::exists(system_path + std::string(name));
}

// ---- Input ----------------------------------------------------------------------

void ScriptedHost::hang_up() {
    gone = true;
    typed_ahead.clear();
    keys.clear();
    entries.clear();
}

bool ScriptedHost::caller_gone() {
    ++gone_asked;
    // The hook gets the number of this question, counted from 1, and gone is read after it, so a
    // hang-up at the third question already shows in the third answer.
    if (on_gone_asked && !gone) on_gone_asked(*this, gone_asked);
    return gone;
}

char ScriptedHost::wait_for_key(std::string_view allowed) {
    // The hook runs before a key is taken, so it can look at the next key and set the clock for
    // it, as plan_spins does.
    if (before_wait && !gone) before_wait(*this, allowed);
    char result = 0;
    while (!gone && result == 0) {
        // Chosen anew for each key: typed-ahead keys go first, then the scripted ones. Keys that
        // are not allowed are used up and dropped.
        std::deque<char>& queue = !typed_ahead.empty() ? typed_ahead : keys;
        if (queue.empty()) {
            gone = true;
            break;
        }
        char key = queue.front();
        queue.pop_front();
        result = matching_key(allowed, key);
    }
    if (result == 0) result = key_for_gone_caller(allowed);
    log_call("wait_for_key " + std::string(allowed) + " -> " + std::string(1, result));
    return result;
}

char ScriptedHost::take_waiting_key() {
    char key = 0;
    // Looks only at typed_ahead; the scripted keys are left for wait_for_key(). The log shows the
    // key as a number, 0 for none.
    if (!gone && !typed_ahead.empty()) {
        key = typed_ahead.front();
        typed_ahead.pop_front();
    }
    log_call("take_waiting_key -> " + std::to_string(static_cast<int>(key)));
    return key;
}

std::string ScriptedHost::input_field(int max_chars, int mode) {
    std::string entry;
    if (!gone && !entries.empty()) {
        entry = entries.front();
        entries.pop_front();
        if (static_cast<int>(entry.size()) > max_chars) entry.resize(static_cast<std::size_t>(max_chars));
    } else {
        gone = true;
    }
    log_call("input_field " + std::to_string(max_chars) + " " + std::to_string(mode) + " -> " + entry);
    // The echo goes through write_text(), so the log has a print entry right after the input_field
    // one.
    if (!gone) write_text(entry);
    return entry;
}

// ---- Time -------------------------------------------------------------------------

void ScriptedHost::advance_ms(std::int64_t ms) {
    waited_ms += ms;
    // The part below a second is carried over: at now_ms 900, a delay of 250 makes 1150, so now
    // goes up by 1 and now_ms becomes 150.
    std::int64_t total = now_ms + ms;
    now += static_cast<std::uint32_t>(total / 1000);
    now_ms = static_cast<int>(total % 1000);
}

void ScriptedHost::pause_seconds(std::int32_t seconds) {
    log_call("pause " + std::to_string(seconds));
    if (gone || seconds <= 0) return;
    advance_ms(static_cast<std::int64_t>(seconds) * 1000);
}

void ScriptedHost::delay_ms(std::int32_t milliseconds) {
    log_call("delay " + std::to_string(milliseconds));
    if (gone || milliseconds <= 0) return;
    advance_ms(milliseconds);
}

std::uint32_t ScriptedHost::clock_seconds() {
    ++clock_reads;
    return now;
}

std::int16_t ScriptedHost::time_left() {
    keep_date_current();
    // The first call fixes the counters against which refresh_status() later measures a deposit.
    if (!kept_) kept_ = kept_counters();
    return clamp16(minutes);
}

void ScriptedHost::adjust_time(std::int32_t delta) {
    log_call("adjust_time " + std::to_string(delta));
    // Added in 64 bits, so the sum cannot overflow before it is clamped.
    minutes = clamp16(static_cast<std::int64_t>(minutes) + delta);
}

// ---- The board --------------------------------------------------------------------

void ScriptedHost::write_system_log_text(int level, std::string_view line) {
    log_call("system_log " + std::to_string(level) + " " + std::string(line));
    system_log.emplace_back(line);
}

void ScriptedHost::record_not_written(const std::string& path, std::string_view reason) {
    log_call("record_not_written " + path + ": " + std::string(reason));
    records_not_written.emplace_back(path, reason);
}

void ScriptedHost::run_menu_function(int function, std::string_view data) {
    log_call("menu " + std::to_string(function) + " " + std::string(data));
}

char ScriptedHost::show_screen_with_keys(std::string_view name, std::string_view allowed) {
    log_call("screen " + std::string(name) + " " + std::string(allowed));
    return wait_for_key(allowed);
}

bool ScriptedHost::refresh_status() {
    if (!kept_) kept_ = kept_counters();
    const KeptCounters now = kept_counters();
    // Unchanged counters pass even when keeps_record is false; only a change can be refused.
    if (!keeps_record && now != *kept_) {
        log_call("refresh_status -> not kept");
        // As a real host does: the record goes back to what is kept, and
        // nothing of the deposit leaves the caller's time.
        current_user.bank_minutes_1 = kept_->minutes_1;
        current_user.bank_minutes_2 = kept_->minutes_2;
        current_user.bank_minutes_3 = kept_->minutes_3;
        return false;
    }
    log_call("refresh_status");
    // Minutes deposited since the last refresh leave the time the caller plays with.
    std::int64_t deposited = static_cast<std::int64_t>(now.minutes_1) - kept_->minutes_1;
    // With minutes_1 going from 10 to 25, 15 minutes leave the time left, so 60 becomes 45. A
    // withdrawal gives a negative difference and leaves minutes alone.
    if (deposited > 0) minutes = clamp16(minutes - deposited);
    kept_ = now;
    return true;
}

ScriptedHost::KeptCounters ScriptedHost::kept_counters() const {
    return {current_user.bank_minutes_1, current_user.bank_minutes_2, current_user.bank_minutes_3};
}

void ScriptedHost::end_call() {
    log_call("end_call");
    call_ended = true;
    gone = true;
}

std::string ScriptedHost::read_ini_value(const std::string& path, std::string_view key, std::size_t size) {
    ini_paths.push_back(path);
    if (!ini) return read_ini_file_value(path, key, size);
    // Keys ignore case, as in the real file.
    for (const auto& [name, value] : *ini) {
        // The sizes are compared first, since strncasecmp over the key's length alone would also
        // accept a longer name that begins with it.
        if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0)
            return size == 0 ? std::string{} : value.substr(0, size - 1);
    }
    return {};
}

std::optional<std::string> ScriptedHost::get_environment(const char* name) {
    // Looks only in the test's own map, never in the process environment; a variable set to an
    // empty value differs from one not set.
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
}

}  // namespace zm::test
