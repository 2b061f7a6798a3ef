// The drop-file reader's frame: the file opened and read whole, the type's
// reader, the board's habits, and the checks every type shares.
#include "board/dropfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <type_traits>

#include "board/boards.h"
#include "board/dropfile_raw.h"
#include "host/host_services.h"
#include "records/files.h"

namespace zm {

// Returns a view into the caller's own bytes, so it must not outlive them. Text of nothing but
// blanks comes back empty.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes a to z and leaves every other byte alone, so the result does not depend on the locale
// and high-bit characters pass through as they are.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Bytes outside a to z and A to Z must match exactly.
bool equal_any_case(std::string_view a, std::string_view b) { return upper_ascii(a) == upper_ascii(b); }

// Control bytes would move the caller's cursor or recolour his screen, and
// break a log line in two.
std::string printable(std::string_view text) { return shown_outside_text(text, false); }

// The limit counts bytes of the raw text, cut before printable() sees them. A limit of npos quotes
// the whole text.
std::string quoted(std::string_view text, std::size_t limit) {
    std::string out = "\"";
    out += printable(text.substr(0, limit));
    out += '"';
    return out;
}

namespace {

// Enough for any drop file; a larger "file" (a device, say) is cut here.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
// No value of a drop file comes near it. Every line a reader needs lies
// within the bytes read while the lines before it keep to it.
constexpr std::size_t MAX_LINE_BYTES = 1024;
// Sixty lines of the greatest length, each with CR and LF, make 60 * 1026 = 61560 bytes, which
// fits in the 65536 read.
static_assert(60 * (MAX_LINE_BYTES + 2) <= MAX_FILE_BYTES);
constexpr char DOS_EOF = '\x1a';

// In minutes: finish_drop applies this range after a time given in seconds has been converted.
constexpr std::int64_t MIN_TIME_LEFT = 1;
constexpr std::int64_t MAX_TIME_LEFT = 32767;
constexpr std::int64_t MAX_SCREEN_ROWS = 255;  // a screen length beyond it is no screen

// A path that ends in a slash gives an empty name, which drop_file_type then matches to no type.
std::string_view base_name(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's lines without their line ends; a trailing DOS end-of-file mark
// and trailing blank lines are left out.
std::vector<std::string> split_lines(std::string content) {
    // Works back from the end over any mix of these bytes, so blanks after the last value go too.
    // Empty lines and end-of-file marks before the last value stay, which keeps the line numbers
    // true to the file.
    while (!content.empty() &&
           (content.back() == DOS_EOF || content.back() == '\n' || content.back() == '\r' ||
            is_blank(content.back())))
        content.pop_back();
    std::vector<std::string> lines;
    // Without this the loop below would give one empty line for an empty file.
    if (content.empty()) return lines;
    std::size_t start = 0;
    // "a\r\n\nb" gives "a", "" and "b": the last line needs no line end, and an empty line between
    // others keeps its place.
    for (;;) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Drops one CR only; a CR elsewhere in the line is part of its text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Nothing the readers need is ever this long: the file is no drop file.
std::string overlong_line(const std::vector<std::string>& lines) {
    // Reports the first such line, counted from 1. A line of exactly MAX_LINE_BYTES passes, and an
    // empty result means that all lines do.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > MAX_LINE_BYTES)
            return "line " + std::to_string(i + 1) + " is too long (over " + std::to_string(MAX_LINE_BYTES) +
                   " bytes)";
    return {};
}

// The file's bytes, at most MAX_FILE_BYTES; false with error set.
bool read_whole(const std::string& path, const std::string& shown_path, std::string& content, std::string& error) {
    // The board's own path, links and all; but never a wait on a FIFO, and
    // only a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Kept at once, since building the message may change errno.
        int why = errno;
        error = shown_path + (why == ENOENT ? ": no such file" : std::string(": cannot open (") + std::strerror(why) + ")");
        return false;
    }
    // Asks about the open descriptor and not the path, so the file checked is the file read. The
    // zeroed st matters when fstat fails: the mode is then 0 and the message falls to "is no
    // regular file".
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = shown_path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": is no regular file");
        return false;
    }
    // The buffer starts at full size and is cut to what was read at the end. A longer file is cut
    // off at the limit without an error.
    content.assign(MAX_FILE_BYTES, '\0');
    std::size_t size = 0;
    int why = 0;
    // A read may return fewer bytes than asked for, so it goes on until the end of the file, a
    // full buffer or an error. An interrupted read is tried again; for any other error errno is
    // kept before close can change it.
    while (size < content.size()) {
        const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = errno;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A read that fails midway fails the whole file. The content is then still the full-size
    // buffer, so a caller must not use it after false.
    if (why != 0) {
        error = shown_path + ": cannot read (" + std::strerror(why) + ")";
        return false;
    }
    content.resize(size);
    return true;
}

// Clamps instead of wrapping: 5000000000 becomes 2147483647, where a plain cast would give an
// unrelated number.
std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Several corrections to one field end up in one text, as "first; second".
void add_correction(std::string& correction, const std::string& text) {
    if (!correction.empty()) correction += "; ";
    correction += text;
}

// Replaces the whole origin, so the correction has to be complete before the call.
void set_origin(DropInfo& info, DropField field, const std::string& from, const std::string& correction) {
    info.origin(field) = FieldOrigin{from, correction};
}

// "line 7" and "line 6" as "line 7 or 6", "offset 507 or 241"; "lines 7
// and 8" alone.
std::string name_places(const RawDrop& raw) {
    // Says where a name should have stood, for the message about a caller without one. An alias
    // that is not trusted is not named as a place.
    const std::string& alias = raw.alias.from;
    const std::string& real = raw.real_name.from;
    if (alias.empty() || raw.alias_untrusted) return real.empty() ? "the file" : real;
    if (real.empty()) return alias;
    for (const char* word : {"line ", "offset "})
        if (alias.starts_with(word) && real.starts_with(word)) return alias + " or " + real.substr(std::strlen(word));
    return alias + " or " + real;
}

// The node a DORINFOn.DEF name gives, by the board's rule for names past 9.
struct NameNode {
    // Without a value when the letters in the name fit no rule; finish_drop then takes node 1 and
    // adds a note.
    std::optional<std::int64_t> node;
    bool empty = false;  // DORINFO.DEF: node 1
};
// Takes the characters between DORINFO and .DEF. The order of the tests matters, since the same
// characters can mean different nodes: "10" is node 16 on a hex_number board and node 10 on
// others.
NameNode node_from_name(const std::string& middle, NodeLetters letters) {
    if (middle.empty()) return {1, true};
    if (letters == NodeLetters::hex_number &&
        std::all_of(middle.begin(), middle.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        // More than 8 hex digits are not parsed but become the highest 32-bit number. Eight digits
        // still fit the 64-bit result, and "1F" gives 31.
        if (middle.size() > 8) return {std::numeric_limits<std::int32_t>::max(), false};
        return {std::strtoll(middle.c_str(), nullptr, 16), false};
    }
    if (std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Up to 12 decimal digits fit the 64-bit result; a longer number is taken as the highest
        // 32-bit one, so that it cannot overflow.
        if (middle.size() > 12) return {std::numeric_limits<std::int32_t>::max(), false};
        const std::int64_t number = std::strtoll(middle.c_str(), nullptr, 10);
        // On an enigma board the single digit 0 follows 9 and means node 10. On other boards it
        // stays 0, which finish_drop raises to 1.
        if (middle == "0" && letters == NodeLetters::enigma) return {10, false};
        return {number, false};
    }
    // From here on only a single letter names a node; "AB" on a board without hex_number names
    // none.
    if (middle.size() != 1) return {};
    const char c = upper_ascii(middle.substr(0, 1))[0];
    if (c < 'A' || c > 'Z') return {};
    // A to F are 10 to 15 here. With the other rule A is 11, so F is 16, G is 17 and Z is 36.
    // node_dorinfo_names goes the other way and must keep to the same numbers.
    if (letters == NodeLetters::hex && c <= 'F') return {10 + (c - 'A'), false};
    // Letters past F only come from the board that counts on from 0 = 10.
    return {11 + (c - 'A'), false};
}

}  // namespace

// These names are both shown in messages and compared with upper-cased file names, so they must be
// in capitals. The small n in DORINFOn.DEF can never match that way, which is why drop_file_type
// tests that type apart.
const char* drop_file_type_name(DropFileType type) {
    switch (type) {
        case DropFileType::door32_sys: return "DOOR32.SYS";
        case DropFileType::door_sys: return "DOOR.SYS";
        case DropFileType::dorinfo_def: return "DORINFOn.DEF";
        case DropFileType::chain_txt: return "CHAIN.TXT";
        case DropFileType::callinfo_bbs: return "CALLINFO.BBS";
        case DropFileType::sfdoors_dat: return "SFDOORS.DAT";
        case DropFileType::doorfile_sr: return "DOORFILE.SR";
        case DropFileType::xtrn_dat: return "XTRN.DAT";
        case DropFileType::tribbs_sys: return "TRIBBS.SYS";
        case DropFileType::pcboard_sys: return "PCBOARD.SYS";
        case DropFileType::exitinfo_bbs: return "EXITINFO.BBS";
    }
    return "?";
}

// Decides which half of the raw record read_drop_file fills: the bytes for these types, the split
// lines for the rest.
bool is_binary_drop_file(DropFileType type) {
    return type == DropFileType::pcboard_sys || type == DropFileType::exitinfo_bbs;
}

// Goes by the last part of the path alone, in any letter case; the file is not opened and need not
// exist.
std::optional<DropFileType> drop_file_type(std::string_view path) {
    const std::string name = upper_ascii(base_name(path));
    // Eleven is the length of DORINFO.DEF, the shortest such name. Anything may stand in the
    // middle here; node_from_name judges it later.
    if (name.size() >= 11 && name.starts_with("DORINFO") && name.ends_with(".DEF")) return DropFileType::dorinfo_def;
    // Relies on the enum's values running from 0 to DROP_FILE_TYPE_COUNT - 1 without a gap.
    for (std::size_t i = 0; i < DROP_FILE_TYPE_COUNT; ++i) {
        const auto type = static_cast<DropFileType>(i);
        if (type != DropFileType::dorinfo_def && name == drop_file_type_name(type)) return type;
    }
    return std::nullopt;
}

namespace {

// For a RawDrop and a const one alike.
template <class Raw>
auto* number_of(Raw& raw, DropField field) {
    using Number = std::remove_reference_t<decltype((raw.time_left))>;
    // Null for a field that is no number. The null is cast to the type of the other pointers,
    // const or not, because every return has to give the same type.
    switch (field) {
        case DropField::time_left: return &raw.time_left;
        case DropField::node: return &raw.node;
        case DropField::baud: return &raw.baud;
        case DropField::screen_rows: return &raw.screen_rows;
        case DropField::socket_handle: return &raw.socket_handle;
        case DropField::bank_minutes: return &raw.bank_minutes;
        default: return static_cast<Number*>(nullptr);
    }
}

// The counterpart of number_of for the text fields, with the same null for any other field.
template <class Raw>
auto* text_of(Raw& raw, DropField field) {
    using Text = std::remove_reference_t<decltype((raw.real_name))>;
    switch (field) {
        case DropField::real_name: return &raw.real_name;
        case DropField::alias: return &raw.alias;
        case DropField::board_name: return &raw.board_name;
        default: return static_cast<Text*>(nullptr);
    }
}

}  // namespace

// The pointer leads into raw itself, so the caller writes through it and may keep it only while
// raw lives. It is null for ansi, which is a flag and not a number.
RawNumber* raw_number(RawDrop& raw, DropField field) { return number_of(raw, field); }
RawText* raw_text(RawDrop& raw, DropField field) { return text_of(raw, field); }

// Ansi is asked first because it is neither a number nor a text. A field with no place in the raw
// record counts as not given.
bool raw_given(const RawDrop& raw, DropField field) {
    if (field == DropField::ansi) return raw.ansi.given();
    if (const RawNumber* number = number_of(raw, field)) return number->given();
    if (const RawText* text = text_of(raw, field)) return text->given();
    return false;
}

// Turns the raw record into what the door uses. Only a missing name or a missing time fails; other
// fields fall back to a default, and doubts go into notes or node_error. After false, info is
// partly filled and must be dropped. raw.path is already in printable form.
bool finish_drop(RawDrop& raw, DropInfo& info, std::string& error) {
    const std::string& path = raw.path;
    info.type = raw.type;
    info.path = path;
    info.text_lines = raw.lines.size();
    // The reader's notes go first, before those added below.
    for (const std::string& note : raw.notes) info.notes.push_back(path + ": " + note);
    auto note = [&](const std::string& text) { info.notes.push_back(path + ": " + text); };

    // The name: the alias where the board's is one, else the real name.
    info.real_name = printable(raw.real_name.value);
    // An alias that is not trusted is emptied, so the real name becomes the user name, but its
    // origin is still recorded.
    info.alias = raw.alias_untrusted ? std::string() : printable(raw.alias.value);
    info.user_name = !info.alias.empty() ? info.alias : info.real_name;
    set_origin(info, DropField::real_name, raw.real_name.from, raw.real_name.correction);
    set_origin(info, DropField::alias, raw.alias.from, raw.alias.correction);
    if (info.user_name.empty()) {
        error = path + ": no caller name on " + name_places(raw);
        return false;
    }

    // The time left, in minutes and within what a caller can have.
    if (!raw.time_unknown.empty()) {
        // Comes before the test for a missing time, so a board that does not know the time does
        // not fail the file. Any number in raw.time_left is passed over.
        info.time_unknown = raw.time_unknown;
        set_origin(info, DropField::time_left, {}, raw.time_unknown + ": the board does not know the caller's time");
    } else if (!raw.time_left.given()) {
        error = path + ": the file gives no time left";
        return false;
    } else {
        std::int64_t minutes = raw.time_left.value;
        std::string time_correction = raw.time_left.correction;
        if (raw.time_unit == TimeUnit::seconds) {
            // Whole minutes, rounded towards zero: 3599 seconds give 59 minutes, and 59 seconds
            // give 0, which is then raised to 1 below. The correction keeps the number of seconds
            // the file gave.
            minutes = raw.time_left.value / 60;
            add_correction(time_correction, std::to_string(raw.time_left.value) + " seconds taken as " +
                                                std::to_string(minutes) + " minutes");
        }
        // Judged on the 64-bit number, before the cast, so that a huge value is cut to 32767 and
        // does not wrap.
        if (minutes < MIN_TIME_LEFT) {
            note("time left " + std::to_string(minutes) + " minutes raised to " + std::to_string(MIN_TIME_LEFT));
            minutes = MIN_TIME_LEFT;
        } else if (minutes > MAX_TIME_LEFT) {
            note("time left " + std::to_string(minutes) + " minutes cut to " + std::to_string(MAX_TIME_LEFT));
            minutes = MAX_TIME_LEFT;
        }
        info.time_left_minutes = static_cast<std::int32_t>(minutes);
        info.time_doubt = raw.time_doubt;
        set_origin(info, DropField::time_left, raw.time_left.from, time_correction);
    }

    // The node: from its field, or from a DORINFOn.DEF name.
    std::optional<std::int64_t> node;
    // Copied and not a reference, because a node taken from the file name replaces it.
    std::string node_from = raw.node.from;
    std::string node_where;  // for the message about a node too high
    if (raw.node.given()) {
        node = raw.node.value;
        node_where = raw.node.from + " (node) " + quoted(raw.node.written, 24);
    } else if (raw.type == DropFileType::dorinfo_def) {
        // A node field in the record goes before the file name; the name is only asked when the
        // field gave nothing.
        const NameNode named = node_from_name(raw.node_in_name, raw.node_letters);
        node_from = "the file name";
        node_where = "node " + quoted(raw.node_in_name, std::string::npos) + " in the file name";
        if (named.node) {
            node = *named.node;
        } else {
            node = 1;
            note(node_where + " taken as 1");
        }
    }
    // Stays 1 where neither a field nor the name gave a node.
    info.node = 1;
    if (node) {
        if (*node < 1) {
            note("node " + std::to_string(*node) + " raised to 1");
            info.node = 1;
        } else {
            // A node that is too high does not fail the read: the number is kept, held within 32
            // bits, and node_error leaves the decision to the caller. The test uses the value
            // before it is clamped.
            info.node = to_int32(*node);
            if (*node > HIGHEST_NODE)
                info.node_error = path + ": " + node_where + " is above " + std::to_string(HIGHEST_NODE) +
                                  ", the highest node the door keeps files for";
        }
    }
    set_origin(info, DropField::node, node_from, raw.node.correction);

    // A missing or negative speed becomes 0.
    info.baud = raw.baud.given() && raw.baud.value >= 0 ? to_int32(raw.baud.value) : 0;
    set_origin(info, DropField::baud, raw.baud.from, raw.baud.correction);
    // Where the file does not say, the caller is taken to have ANSI.
    info.ansi = raw.ansi.given() ? raw.ansi.value : true;
    set_origin(info, DropField::ansi, raw.ansi.from, raw.ansi.correction);
    info.comm_type = raw.comm_type;
    // -1 stands for no socket, since 0 is a valid descriptor.
    info.socket_handle = raw.socket_handle.given() ? to_int32(raw.socket_handle.value) : -1;
    set_origin(info, DropField::socket_handle, raw.socket_handle.from, raw.socket_handle.correction);
    // Only a hint for the caller: anything else is no length, without a note.
    if (raw.screen_rows.given() && raw.screen_rows.value >= 1 && raw.screen_rows.value <= MAX_SCREEN_ROWS)
        info.screen_rows = static_cast<int>(raw.screen_rows.value);
    // Set even when the length was refused above, so the origin alone does not show that
    // screen_rows was taken.
    set_origin(info, DropField::screen_rows, raw.screen_rows.from, raw.screen_rows.correction);
    info.board_name = printable(raw.board_name.value);
    set_origin(info, DropField::board_name, raw.board_name.from, raw.board_name.correction);
    if (raw.bank_minutes.given()) info.bank_minutes = raw.bank_minutes.value;
    if (!raw.bank_refused.empty()) info.bank_refused = path + ": " + raw.bank_refused;
    set_origin(info, DropField::bank_minutes, raw.bank_minutes.from, raw.bank_minutes.correction);
    return true;
}

// The steps build on each other: the name gives the type, the type picks the reader, the raw
// record helps to tell the board, and finish_drop comes last so that it judges the record as the
// board's steps leave it. Either result.info is set or result.error says why not.
DropFileResult read_drop_file(const std::string& path, const DropReadOptions& options) {
    DropFileResult result;
    // The path goes into the sysop's logs as well.
    const std::string shown_path = printable(path);
    const auto type = drop_file_type(path);
    if (!type) {
        std::string names;
        for (DropFileType known : DROP_FILE_SEARCH_ORDER) {
            names += names.empty() ? "" : ", ";
            names += drop_file_type_name(known);
        }
        result.error = shown_path + ": not a drop file name (" + names + ")";
        return result;
    }
    std::string content;
    if (!read_whole(path, shown_path, content, result.error)) return result;

    RawDrop raw;
    raw.type = *type;
    raw.path = shown_path;
    std::string error;
    bool ok = false;
    if (is_binary_drop_file(*type)) {
        // The content is moved, so from here on it lives only in the raw record.
        raw.bytes = std::move(content);
        ok = read_binary_drop(raw, error);
    } else {
        raw.lines = split_lines(std::move(content));
        // The reader runs only when no line is too long; otherwise ok stays false and the message
        // from overlong_line is used.
        if (error = overlong_line(raw.lines); error.empty()) {
            if (*type == DropFileType::dorinfo_def) {
                const std::string name = upper_ascii(base_name(path));
                // Cuts off the 7 characters of DORINFO and the 4 of .DEF: "DORINFO12.DEF" has 13,
                // so 2 are left, "12". drop_file_type has made sure of at least 11, so the length
                // cannot go below 0.
                raw.node_in_name = name.substr(7, name.size() - 7 - 4);
            }
            ok = read_text_drop(raw, error);
        }
    }
    if (!ok) {
        result.error = shown_path + ": " + error;
        return result;
    }

    BoardGuess guess;
    // A board named by option is final. Detection runs only without one, and the look at the files
    // beside it only when the drop file itself did not tell.
    if (options.board) guess = {*options.board, "--board-type"};
    else guess = detect_board(raw, options.getenv);
    // Keeps the slash at the end: "/bbs/node1/door.sys" gives "/bbs/node1/", while a bare
    // "door.sys" gives ".".
    const std::string slash_dir = path.find('/') == std::string::npos ? std::string(".")
                                                                     : path.substr(0, path.rfind('/') + 1);
    if (!options.board && guess.board == Board::unknown) guess = detect_board_beside(raw, slash_dir);
    apply_board_quirks(guess.board, raw);
    take_board_name_beside(raw, path, slash_dir);

    DropInfo info;
    info.board = guess.board;
    info.board_reason = guess.reason;
    // finish_drop puts the path into its messages itself, so none is added here as for the readers
    // above.
    if (!finish_drop(raw, info, result.error)) return result;
    result.info = std::move(info);
    return result;
}

namespace {

// Takes a directory with or without its last slash, as both forms reach the search.
std::string joined_path(const std::string& dir, const std::string& name) {
    return dir + (dir.ends_with('/') ? "" : "/") + name;
}

// The DORINFOn.DEF names that are node's own, most likely first.
std::vector<std::string> node_dorinfo_names(int node) {
    // Node 12 gives DORINFO12, DORINFOC (A is 10) and DORINFOB (A is 11). Boards differ in how
    // they count, so all readings are tried, the plain number first.
    std::vector<std::string> names{"DORINFO" + std::to_string(node) + ".DEF"};
    if (node >= 10 && node <= 15) names.push_back(std::string("DORINFO") + char('A' + node - 10) + ".DEF");
    // Matches the enigma rule of node_from_name, where 0 is node 10.
    if (node == 10) names.push_back("DORINFO0.DEF");
    if (node >= 11 && node <= 36) names.push_back(std::string("DORINFO") + char('A' + node - 11) + ".DEF");
    // The whole node in hex, past the single digits.
    if (node >= 16) {
        // Room enough, since a 32-bit number has at most 8 hex digits. Node 16 gives "10" and node
        // 31 gives "1F".
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(node));
        names.push_back(std::string("DORINFO") + hex + ".DEF");
    }
    return names;
}

// A drop file a search may take, with its time of last change.
struct Candidate {
    // The name as the directory spells it, without the directory.
    std::string name;
    std::time_t mtime = 0;
};

// The drop files in dir a search may take, in its order; false with error
// set when the directory cannot be read. looked_for: the names, for words.
bool list_candidates(const std::string& dir, std::optional<int> node, std::vector<Candidate>& candidates,
                     std::string& looked_for, std::string& error) {
    std::vector<std::string> names;  // the directory's entries that are no directories
    if (DIR* stream = ::opendir(dir.c_str())) {
        // Some file systems do not tell an entry's type; such entries are kept here, and the stat
        // in add drops those that are directories.
        while (const dirent* entry = ::readdir(stream))
            if (entry->d_type != DT_DIR) names.emplace_back(entry->d_name);
        ::closedir(stream);
    } else {
        error = printable(dir) + ": cannot open the directory (" + std::strerror(errno) + ")";
        return false;
    }
    // readdir promises no order. Sorting makes the choice the same each time when names differ
    // only in case, with "DOOR.SYS" before "door.sys".
    std::sort(names.begin(), names.end());
    auto add = [&](const std::string& name) {
        // The same file can be asked for twice: for node 1, DORINFO1.DEF is both the node's own
        // name and the general one.
        for (const Candidate& known : candidates)
            if (known.name == name) return;
        // A link to nowhere is no file to read.
        struct stat st {};
        // Follows links, so the time is that of the file that would be read, and a link to a
        // directory is left out.
        if (::stat(joined_path(dir, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
        candidates.push_back({name, st.st_mtim.tv_sec});
    };
    auto add_named = [&](const std::string& wanted) {
        for (const std::string& name : names)
            if (upper_ascii(name) == wanted) add(name);
    };

    // The DORINFOn.DEF names of the node, most likely first.
    std::vector<std::string> dorinfo;
    if (node) dorinfo = node_dorinfo_names(*node);
    // Tried for every node after its own names, so for node 3 a DORINFO1.DEF can be a candidate.
    // choose_drop_file takes it out again.
    dorinfo.push_back("DORINFO1.DEF");
    dorinfo.push_back("DORINFO.DEF");

    // The order in which candidates are added is their rank: both searches take the first that
    // passes their test of age.
    for (DropFileType type : DROP_FILE_SEARCH_ORDER) {
        if (type == DropFileType::dorinfo_def) {
            for (const std::string& name : dorinfo) add_named(name);
            // Without --node, the one DORINFOn.DEF of a node's directory.
            if (!node)
                for (const std::string& name : names)
                    if (drop_file_type(name) == DropFileType::dorinfo_def) add(name);
        } else {
            add_named(drop_file_type_name(type));
        }
        looked_for += looked_for.empty() ? "" : ", ";
        // Names only the likeliest DORINFO file, to keep the message short: DORINFO12.DEF for node
        // 12, DORINFO1.DEF without a node.
        looked_for += type == DropFileType::dorinfo_def ? dorinfo.front() : std::string(drop_file_type_name(type));
    }
    // True with no candidates too; an empty directory is for the caller to judge.
    return true;
}

// How long ago a file was written, in the largest unit that keeps two
// figures of it.
struct AgeUnit {
    std::int64_t seconds;
    std::int64_t below;  // used for ages under this
    const char* name;
};
// Must stay in rising order, since age_words takes the first unit whose limit is above the age.
// The last limit is the highest number there is, so that days take whatever is left.
constexpr AgeUnit AGE_UNITS[] = {
    {1, 2 * 60, "second"},
    {60, 2 * 60 * 60, "minute"},
    {60 * 60, 2 * 24 * 60 * 60, "hour"},
    {24 * 60 * 60, std::numeric_limits<std::int64_t>::max(), "day"},
};

std::string age_words(std::int64_t seconds) {
    // A time ahead of the one compared counts as 0 seconds. 119 seconds stay seconds, 120 become
    // "2 minutes", and 7200 become "2 hours".
    seconds = std::max<std::int64_t>(seconds, 0);
    for (const AgeUnit& unit : AGE_UNITS) {
        if (seconds >= unit.below) continue;
        const std::int64_t count = seconds / unit.seconds;
        return std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    }
    return {};
}

// Boards whose code for the drop file's path names another type than the
// one they write, and how to name the file they write.
struct NamedForAnother {
    // Here named is the type of the path the door was given, and written the type of the file
    // found in its place.
    DropFileType named;
    DropFileType written;
    const char* words;  // followed by the file's own name
};
// Only the advice in choose_drop_file's note depends on this table; it has no part in which file
// is taken.
constexpr NamedForAnother NAMED_FOR_ANOTHER[] = {
    {DropFileType::xtrn_dat, DropFileType::door_sys,
     "Synchronet's %f names XTRN.DAT for its 31-line DOOR.SYS type; give --dropfile %n"},
    {DropFileType::xtrn_dat, DropFileType::sfdoors_dat,
     "Synchronet's %f names XTRN.DAT for its Spitfire type; give --dropfile %n"},
};

std::string directory_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A directory that bears a drop file's name, such as "door.sys", is not searched: the path goes on
// to the reader, which says that it is a directory.
bool names_a_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !drop_file_type(path);
}

// Only "no such file" counts. A path that may not be looked at is not missing, so the reader gets
// to report the real cause. A link to nowhere does count.
bool is_missing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// Age is measured against the newest candidate and not the clock, so a directory whose files are
// all old still gives one. The first candidate in search order that is not stale wins, even where
// a later one is newer.
DropFileSearch find_drop_file(const std::string& dir, std::optional<int> node) {
    DropFileSearch search;
    std::vector<Candidate> candidates;
    std::string looked_for;
    if (!list_candidates(dir, node, candidates, looked_for, search.error)) return search;
    // Has to come before front() below, which needs at least one candidate.
    if (candidates.empty()) {
        search.error = printable(dir) + ": no drop file there (looked for " + looked_for + " in any letter case)";
        return search;
    }
    std::time_t newest = candidates.front().mtime;
    for (const Candidate& candidate : candidates) newest = std::max(newest, candidate.mtime);
    auto stale = [newest](const Candidate& candidate) { return newest - candidate.mtime > STALE_DROP_FILE_SECONDS; };
    // The newest file is never stale, so one is always taken.
    const auto taken = std::find_if_not(candidates.begin(), candidates.end(), stale);
    search.path = joined_path(dir, taken->name);
    search.how = "found in " + printable(dir) + ", the first of the known names there";
    if (taken == candidates.begin()) return search;
    search.how += " not left from an earlier call";
    const std::string shown_taken = printable(search.path);
    // All those passed over are stale and the one taken is not, so the age given here is always
    // above 0.
    for (auto passed = candidates.begin(); passed != taken; ++passed)
        search.notes.push_back(printable(joined_path(dir, passed->name)) + ": " +
                               age_words(taken->mtime - passed->mtime) + " older than " + shown_taken +
                               ", left from an earlier call: " + shown_taken + " taken instead");
    return search;
}

// Tries in turn the directory search, the path as given, the same name in another letter case, and
// last a drop file beside it written close to now. The last is a guess, so it is held to the clock
// and leaves a note.
DropFileSearch choose_drop_file(const std::string& given, std::optional<int> node, std::time_t now) {
    if (names_a_directory(given)) {
        DropFileSearch search = find_drop_file(given, node);
        // Set even when the search failed, so the caller can tell that a directory was given.
        search.searched_dir = given;
        return search;
    }
    DropFileSearch search;
    const std::string dir = directory_part(given);
    std::vector<Candidate> candidates;
    std::string looked_for;
    // Where the file is there, or its directory is not, the reader says what is wrong.
    if (!is_missing(given) || !list_candidates(dir, node, candidates, looked_for, search.error)) {
        // An error from listing the directory is dropped, because the reader will report on the
        // path the user gave.
        search.error.clear();
        search.path = given;
        return search;
    }
    // The file itself, in another letter case, is the one meant.
    const std::string file_name = given.substr(given.rfind('/') + 1);
    if (const std::string same = find_file_any_case(dir, file_name); !same.empty()) {
        // A bare name stays bare, without a directory put before it.
        search.path = given.find('/') == std::string::npos ? same.substr(same.rfind('/') + 1) : same;
        search.how = "found as " + printable(search.path) + ", the name in another letter case";
        return search;
    }
    // Another node's DORINFOn.DEF in a directory the nodes share is another
    // caller's: only the node's own stands in, and none where the node is
    // not known.
    std::vector<std::string> own_dorinfo{"DORINFO.DEF"};
    if (node)
        for (const std::string& name : node_dorinfo_names(*node)) own_dorinfo.push_back(name);
    // Runs before the choice by age. With node 3, a fresh DORINFO1.DEF is taken out here, while
    // DORINFO3.DEF and DORINFO.DEF stay.
    std::erase_if(candidates, [&](const Candidate& candidate) {
        return drop_file_type(candidate.name) == DropFileType::dorinfo_def &&
               std::find(own_dorinfo.begin(), own_dorinfo.end(), upper_ascii(candidate.name)) == own_dorinfo.end();
    });
    const std::string shown_given = printable(given);
    auto fresh = [now](const Candidate& candidate) {
        // The difference counts both ways, so a file dated slightly ahead of the clock, as on a
        // shared disk, still counts as fresh.
        return std::abs(static_cast<std::int64_t>(now - candidate.mtime)) <= FRESH_DROP_FILE_SECONDS;
    };
    // Takes the first fresh one in search order, which need not be the newest.
    const auto taken = std::find_if(candidates.begin(), candidates.end(), fresh);
    if (taken == candidates.end()) {
        std::string seen;
        // Lists each candidate with its age, so the reader of the message can see why none was
        // taken.
        for (const Candidate& candidate : candidates) {
            seen += seen.empty() ? "" : ", ";
            seen += printable(candidate.name);
            if (candidate.mtime > now) seen += " dated " + age_words(candidate.mtime - now) + " ahead of the clock";
            else seen += " " + age_words(now - candidate.mtime) + " old";
        }
        search.error = candidates.empty()
                           ? shown_given + ": no such file, nor any drop file beside it (looked for " + looked_for +
                                 " in any letter case)"
                           : shown_given + ": no such file, and no drop file beside it was written in the last minute (" +
                                 seen + ")";
        return search;
    }
    // dir ends in a slash whenever the given path had one, so the two can simply be joined.
    search.path = given.find('/') == std::string::npos ? taken->name : dir + taken->name;
    search.taken_for = given;
    const std::string shown_taken = printable(search.path);
    search.how = "taken for " + shown_given + ", which is not there: the first of the known names beside it written "
                 "in the last minute";
    std::string advice = "give --dropfile the file the board writes";
    const std::optional<DropFileType> named = drop_file_type(given);
    const std::optional<DropFileType> written = drop_file_type(taken->name);
    // Where a row fits, its advice names the file that was found, in place of the general words.
    for (const NamedForAnother& habit : NAMED_FOR_ANOTHER)
        if (named == habit.named && written == habit.written) advice = habit.words + printable(taken->name);
    search.notes.push_back(shown_given + ": no such file; " + shown_taken + ", written " +
                           age_words(now - taken->mtime) + " before the start, taken instead: " + advice);
    return search;
}

}  // namespace zm
