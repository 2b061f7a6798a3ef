// What the caller's terminal shows of the real door's output: its bytes go
// through libvterm (tests/support/vterm_grid.h) as they are read, and the
// screen is kept as it stood after each read, so a test waits for what the
// caller sees (a text, a field, the cursor's place) and never for the
// bytes that drew it: the wire encoder sends only what changes the screen,
// in whatever order and form is shortest.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_grid.h"
#include "support/wait_guard.h"

namespace zm::test {

// Code page 437 bytes as a screen that reads them so shows them (UTF-8).
inline std::string cp437_shown(std::string_view bytes) {
    std::string shown;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x7F) shown += c;
        else append_utf8(shown, CP437_UNICODE[byte]);
    }
    return shown;
}

// The screen at one moment: each row's characters (UTF-8, blanks as
// spaces) and the cursor, rows and columns counted from 1 as the game's
// own moves count them.
struct ScreenMoment {
    std::vector<std::string> rows;
    int cursor_row = 1;
    int cursor_column = 1;
    // The screen as a read left it. A moment within a read may mix what
    // one flush draws in any order with what it replaces: a state of the
    // game is only seen settled.
    bool settled = true;

    bool shows(std::string_view text) const {
        for (const std::string& row : rows)
            if (row.find(text) != std::string::npos) return true;
        return false;
    }
    const std::string& row(int number) const {
        static const std::string none;
        return number >= 1 && number <= static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(number - 1)]
                                                                        : none;
    }
    bool row_shows(int number, std::string_view text) const { return row(number).find(text) != std::string::npos; }
    // width cells of a row from column on.
    std::string field(int number, int column, int width) const {
        const std::string& line = row(number);
        const std::size_t from = offset(line, column);
        return line.substr(from, offset(line, column + width) - from);
    }
    // A number right-aligned in a field, or nullopt when it shows none.
    std::optional<int> number(int number_row, int column, int width) const {
        const std::string text = field(number_row, column, width);
        int value = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "%d%n", &value, &used) != 1) return std::nullopt;
        for (std::size_t i = static_cast<std::size_t>(used); i < text.size(); ++i)
            if (text[i] != ' ') return std::nullopt;
        return value;
    }
    bool cursor_at(int row_number, int column) const { return cursor_row == row_number && cursor_column == column; }
    // The cursor's row up to the cursor.
    std::string before_cursor() const {
        const std::string& line = row(cursor_row);
        return line.substr(0, offset(line, cursor_column));
    }
    // text with the cursor right after it: a prompt that waits for what the
    // caller types.
    bool waits_after(std::string_view text) const { return before_cursor().ends_with(text); }
    // The whole screen, for a failing test's message.
    std::string picture() const {
        std::string all;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::string line = rows[i];
            while (!line.empty() && line.back() == ' ') line.pop_back();
            all += (i + 1 < 10 ? " " : "") + std::to_string(i + 1) + "|" + line + "\n";
        }
        return all + "cursor at " + std::to_string(cursor_row) + ";" + std::to_string(cursor_column) + "\n";
    }

private:
    // Where a row's column (one character a cell) begins in its UTF-8.
    static std::size_t offset(const std::string& line, int column) {
        std::size_t at = 0;
        for (int cell = 1; cell < column && at < line.size(); ++cell) {
            ++at;
            while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
        }
        return at;
    }
};

class CallerScreen {
public:
    explicit CallerScreen(int columns = 80, int rows = 25, Charset charset = Charset::Utf8)
        : grid_(columns, rows, charset) {
        moments_.push_back(take());
    }

    // Bytes as they were read. The screen is kept where each run of text
    // ends (before the move, erase or other control that follows it) and
    // at the end of the bytes: so a text that stood until the door's next
    // bytes is seen even where both came in one read.
    void feed(std::string_view bytes) {
        std::size_t run = 0;  // from here on not yet fed
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            const bool control = byte < 0x20 || byte == 0x7F;
            if (escape_ == Escape::None) {
                if (control && in_text_) {
                    grid_.feed(bytes.substr(run, i - run));
                    run = i;
                    keep(false);
                }
                in_text_ = !control;
                if (byte == 0x1B) escape_ = Escape::Begun;
            } else if (escape_ == Escape::Begun) {
                escape_ = byte == '[' ? Escape::Csi : Escape::None;
            } else if (byte >= 0x40 && byte <= 0x7E) {
                escape_ = Escape::None;
            }
        }
        grid_.feed(bytes.substr(run));
        keep(true);
    }

    const ScreenMoment& now() const { return moments_.back(); }
    const VtermGrid& grid() const { return grid_; }
    // The window made another size, as a terminal does it (VtermGrid::resize).
    void resize(int columns, int rows) {
        grid_.resize(columns, rows);
        keep(true);
    }
    // What the terminal answered (ESC [ 6n) since the last call.
    std::string take_replies() { return grid_.take_replies(); }
    // The number of moments so far: a mark to look for what shows after it.
    std::size_t mark() const { return moments_.size(); }
    const ScreenMoment& moment(std::size_t at) const { return moments_[at]; }

    // The first moment at or after from that shows what matches accepts.
    template <typename Matches>
    std::optional<std::size_t> find(Matches matches, std::size_t from = 0) const {
        for (std::size_t at = from; at < moments_.size(); ++at)
            if (matches(moments_[at])) return at;
        return std::nullopt;
    }
    // Forgets every moment but the last, for a reader that looks at each
    // moment once as it comes (the marks so far mean nothing after it).
    void forget_past() { moments_.erase(moments_.begin(), moments_.end() - 1); }
    bool showed(std::string_view text, std::size_t from = 0) const {
        return find([text](const ScreenMoment& m) { return m.shows(text); }, from).has_value();
    }

private:
    // The screen as it is now, when it differs from the last moment kept.
    void keep(bool settled) {
        ScreenMoment now = take();
        now.settled = settled;
        if (now.rows != moments_.back().rows || now.cursor_row != moments_.back().cursor_row ||
            now.cursor_column != moments_.back().cursor_column)
            moments_.push_back(std::move(now));
        else if (settled)
            moments_.back().settled = true;
    }
    ScreenMoment take() const {
        ScreenMoment m;
        for (int row = 0; row < grid_.rows(); ++row) m.rows.push_back(grid_.text(row));
        const VTermPos at = grid_.cursor();
        m.cursor_row = at.row + 1;
        m.cursor_column = at.col + 1;
        return m;
    }

    enum class Escape { None, Begun, Csi };
    VtermGrid grid_;
    std::vector<ScreenMoment> moments_;
    Escape escape_ = Escape::None;
    bool in_text_ = false;
};

// A reader of the door's output that keeps the caller's screen, and the
// waits on it.
class ScreenReader {
public:
    virtual ~ScreenReader() = default;

    const CallerScreen& screen() const { return screen_; }
    // The screen now, for a failing test's message.
    std::string picture() const { return screen_.now().picture(); }

    // The caller's terminal: its size and how it reads bytes above 0x7F;
    // before the first output only.
    void use_terminal(int columns, int rows, Charset charset) { screen_ = CallerScreen(columns, rows, charset); }

    // The caller's window made another size: what it showed, as the
    // terminal keeps it, then scribbled over (a reflow garbles it so).
    void resize_screen(int columns, int rows) {
        screen_.resize(columns, rows);
        screen_.feed("\x1b[H" + std::string(static_cast<std::size_t>(columns) * 3, '#') + "\x1b[5;7H");
    }

    // Reads the output until the screen shows what matches accepts, at a
    // moment from from on (CallerScreen::mark); that moment, or nullopt
    // when timeout_ms passed or the output ended first. A short timeout_ms
    // is for what must not show; what must show is waited for up to the guard.
    template <typename Matches>
    std::optional<std::size_t> wait_until(Matches matches, std::size_t from = 0, int timeout_ms = WAIT_GUARD_MS) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (std::optional<std::size_t> at = screen_.find(matches, from)) return at;
            from = std::max(from, screen_.mark() - 1);
            if (std::chrono::steady_clock::now() >= deadline || !read_some(std::min(20, timeout_ms)))
                return screen_.find(matches, from);
        }
    }
    // Reads the output until the screen has shown text.
    bool wait_for(std::string_view text, int timeout_ms = WAIT_GUARD_MS) { return wait_for_since(text, 0, timeout_ms); }
    // Reads the output until the screen shows text at a moment from mark on.
    bool wait_for_since(std::string_view text, std::size_t mark, int timeout_ms = WAIT_GUARD_MS) {
        return wait_until([text](const ScreenMoment& m) { return m.shows(text); }, mark, timeout_ms).has_value();
    }
    // Reads the output until done() is true (something of the reader's own,
    // as a command it was sent); false once the output ended first, or at
    // the guard.
    template <typename Done>
    bool read_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
        while (!done())
            if (std::chrono::steady_clock::now() >= deadline || !read_some(20)) return done();
        return true;
    }

    // Reads what came within timeout_ms into the screen; false once the
    // output gives nothing more.
    virtual bool read_some(int timeout_ms) = 0;

protected:
    CallerScreen screen_;
};

}  // namespace zm::test
