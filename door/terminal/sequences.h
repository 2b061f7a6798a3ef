// The bytes the wire encoder sends, one function for each sequence or
// character: each writes into a sink that either appends the bytes or only
// counts them. The planner weighs thousands of ways by their size and
// writes the one it picks, through the same function, so a size and its
// bytes never disagree.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "screen_model.h"

namespace zm::wire {

// Where bytes go: appended to a string, or only counted.
class ByteSink {
public:
    ByteSink() = default;  // counts only
    explicit ByteSink(std::string& out) : out_(&out) {}

    bool appends() const { return out_ != nullptr; }
    long size() const { return size_; }  // the bytes put so far

    void put(char c) {
        if (out_) *out_ += c;
        ++size_;
    }
    void put(std::string_view bytes) {
        if (out_) out_->append(bytes);
        size_ += static_cast<long>(bytes.size());
    }
    void put_repeated(int count, char c) {
        if (out_) out_->append(static_cast<std::size_t>(count), c);
        size_ += count;
    }
    // In decimal, n >= 0.
    void put_number(int n) {
        if (out_) return append_number(n);
        // Counted only: the planner weighs thousands of moves.
        int digits = 1;
        for (int rest = n; rest >= 10; rest /= 10) ++digits;
        size_ += digits;
    }
    void put_utf8(char32_t code_point) {
        if (out_) return append_utf8(code_point);
        size_ += code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    }
    // Bytes weighed on another sink, only counted here.
    void add_counted(long n) { size_ += n; }

private:
    void append_number(int n);
    void append_utf8(char32_t code_point);

    std::string* out_ = nullptr;
    long size_ = 0;
};

// The sequences of a fixed size, and their sizes.
constexpr std::string_view ERASE_TO_END = "\x1b[K";
constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";
constexpr std::string_view RESTORE_CURSOR = "\x1b[u";
constexpr long ERASE_TO_END_SIZE = static_cast<long>(ERASE_TO_END.size());
constexpr long CLEAR_SCREEN_SIZE = static_cast<long>(CLEAR_SCREEN.size());
constexpr long RESTORE_CURSOR_SIZE = static_cast<long>(RESTORE_CURSOR.size());
// A CSI with one digit: a move of 2 to 9 cells (ESC [ 4 C).
constexpr long ONE_DIGIT_CSI_SIZE = 4;

// Backspaces are a way left up to this many cells, line feeds a way down
// up to this many rows.
constexpr int MOST_BACKSPACES = 4;
constexpr int MOST_LINE_FEEDS = 8;

// The shortest of several ways to the same end, the first of equal ones.
// offer(choice) hands choice each way (a callable on a sink; one that
// returns false cannot be taken): each is weighed on a counting sink, and
// only the one chosen is written, or its size counted.
class Choice {
public:
    template <class Way>
    void operator()(Way&& way) {
        const int index = next_++;
        if (out_) {
            if (index == best_) way(*out_);
            return;
        }
        ByteSink count;
        if constexpr (std::is_same_v<std::invoke_result_t<Way&, ByteSink&>, bool>) {
            if (!way(count)) return;
        } else {
            way(count);
        }
        if (best_ < 0 || count.size() < best_size_) {
            best_ = index;
            best_size_ = count.size();
        }
    }

    template <class Offer>
    friend void shortest(ByteSink& out, Offer&& offer);

private:
    ByteSink* out_ = nullptr;  // the second round: the chosen way written here
    int next_ = 0;
    int best_ = -1;
    long best_size_ = 0;
};

template <class Offer>
void shortest(ByteSink& out, Offer&& offer) {
    Choice weigh;
    offer(weigh);
    if (weigh.best_ < 0) return;
    if (!out.appends()) return out.add_counted(weigh.best_size_);
    Choice write;
    write.out_ = &out;
    write.best_ = weigh.best_;
    offer(write);
}

// The size of what a sequence function writes.
template <class Write>
long size_of(Write write) {
    ByteSink count;
    write(count);
    return count.size();
}

// Where the cursor is for a move: a cell, or only known well enough to be
// left by an absolute move (after the last column, or not known at all).
struct Place {
    int row = 0;
    int col = 0;
    bool exact = false;
    bool after_last = false;  // written in row's last column, the wrap pending
};

// ESC [ n final, n left out where it is 1.
void csi(ByteSink& out, int n, char final);
// ESC [ row ; col H, 0-based, the parameters terminals take as 1 left out.
void cursor_to(ByteSink& out, int row, int col);
// The shortest way along a row, from column from to column to.
void along(ByteSink& out, int from, int to);
// The shortest move between two cells (the cells on the way are not
// written: the planner does that where it is shorter).
void move_between(ByteSink& out, const Place& from, int row, int col);
// The shortest SGR from one pen (not known: from) to another; nothing
// where they are the same.
void sgr_between(ByteSink& out, const Pen& from, bool from_known, const Pen& to);
void erase_to_end(ByteSink& out);
void clear_screen(ByteSink& out);
void restore_cursor(ByteSink& out);
// A cell's character: one code page 437 byte, or its UTF-8 sequence.
inline void character(ByteSink& out, Charset charset, char32_t ch) {
    if (charset == Charset::Cp437)
        out.put(static_cast<char>(ch));
    else
        out.put_utf8(ch);
}

}  // namespace zm::wire
