/*
 * Turns the text a board leaves for the door into one checked DropInfo, or into one line of error.
 * The file name alone picks the format; the bytes are then read up to a fixed limit, split into
 * lines and checked for length before a format's own function sees them. These functions share a
 * Reader, which holds the lines, the values gathered so far, the notes on corrected values and the
 * first error. Values the door needs end the read when they are bad; others fall back with a note.
 * A result carries info or an error, not both.
 */
#include "door/dropfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <limits>

#include "door/door.h"

namespace zm {
namespace {

// Enough for any drop file; a larger "file" (a device, say) is cut here.
constexpr std::size_t MAX_FILE_BYTES = 64 * 1024;
// No value of a drop file comes near it. Every line a reader needs (52 at
// most) lies within the bytes read while the lines before it keep to it.
constexpr std::size_t MAX_LINE_BYTES = 1024;
// The 2 is for CR LF: 52 * 1026 is 53352, under the 65536 bytes read. Raising either limit or
// needing a later line must keep this true, or the cut could fall inside a needed line.
static_assert(52 * (MAX_LINE_BYTES + 2) <= MAX_FILE_BYTES);
constexpr char DOS_EOF = '\x1a';

constexpr std::int32_t MIN_TIME_LEFT = 1;
constexpr std::int32_t MAX_TIME_LEFT = 32767;
constexpr std::int32_t MAX_SCREEN_ROWS = 255;  // a screen length beyond it is no screen

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so that text must outlive it. Only spaces and tabs
// go; line ends are split_lines' work.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// ASCII letters only, whatever the locale, so code page 437 bytes above 0x7f pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upper(c);
    return out;
}

// Control bytes would move the caller's cursor or recolour his screen.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for below
        // 0x20; without the cast accented letters in names would become '?'.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

// Decimal digits after an optional sign, saturated at the int32 range.
// With whole set, nothing but blanks may follow.
std::optional<std::int32_t> parse_number(std::string_view text, bool whole) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        // Once the value is past the int32 range no more digits are added, so the 64-bit value
        // cannot overflow however long the number is. The digits are still counted for the check
        // on whole. "99999999999" stops growing at 9999999999 and comes back as 2147483647.
        if (value <= std::numeric_limits<std::int32_t>::max())
            value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    // No digits covers an empty text, a lone sign and a sign followed by a blank. "38400 BAUD"
    // fails here with whole set and gives 38400 without it.
    if (digits == 0 || (whole && digits != text.size())) return std::nullopt;
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// A path ending in '/' gives an empty name, which drop_file_type then refuses.
std::string_view base_name(std::string_view path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file's lines without their line ends; a trailing DOS end-of-file mark
// and trailing blank lines are left out.
std::vector<std::string> split_lines(std::string content) {
    // The marks may come in any mix, so the loop takes them one at a time: "A", CR LF, CR LF, 0x1a
    // leaves just "A". Blank lines at the end therefore don't count towards need_lines.
    while (!content.empty() &&
           (content.back() == DOS_EOF || content.back() == '\n' || content.back() == '\r' ||
            is_blank(content.back())))
        content.pop_back();
    std::vector<std::string> lines;
    // Without this an empty file would count as one empty line, since the loop below adds a line
    // before it looks for the end.
    if (content.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines inside the file are kept: the readers find values by line number, and
        // dropping one would shift all that follow.
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// What the format readers work on. Its info may be half filled when a reader returns false, so
// read_drop_file hands it out only after success.
struct Reader {
    std::string path;  // as messages show it
    std::vector<std::string> lines;
    DropInfo info;
    std::string error;

    // Lines count from 1, as in messages; 0 must not be passed, as it would index before the first
    // line. A line past the end reads as empty, which lets optional lines go through the same
    // parsing as present ones.
    std::string_view line(std::size_t number) const {
        return number <= lines.size() ? std::string_view(lines[number - 1]) : std::string_view();
    }
    bool has_line(std::size_t number) const { return number <= lines.size(); }

    void note(const std::string& text) { info.notes.push_back(path + ": " + text); }

    // Keeps the first error and returns false, so that a check can end with "return fail(...)".
    bool fail(const std::string& text) {
        if (error.empty()) error = path + ": " + text;
        return false;
    }

    bool need_lines(std::size_t count, const char* type_name) {
        if (lines.size() >= count) return true;
        return fail(std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
                    ", a " + type_name + " file needs at least " + std::to_string(count));
    }

    std::string shown(std::string_view text) const {
        // Cut to 24 bytes before control bytes are replaced, so a damaged file can neither flood
        // the log line nor put control bytes into it.
        std::string out = printable(trim(text).substr(0, 24));
        return "\"" + out + "\"";
    }

    // A number the door cannot do without: no number is an error.
    bool required(std::size_t number, const char* field, std::int32_t& value) {
        // The whole line must be a number, and value is left as it was on failure. A missing line
        // fails too and is shown as "".
        if (auto parsed = parse_number(line(number), true)) {
            value = *parsed;
            return true;
        }
        return fail("line " + std::to_string(number) + " (" + field + ") is not a number: " +
                    shown(line(number)));
    }

    // Leading digits as the baud rate ("38400", "38400 BAUD,N,8,1").
    void baud(std::size_t number) {
        auto parsed = parse_number(line(number), false);
        if (parsed && *parsed >= 0) {
            info.baud = *parsed;
            return;
        }
        info.baud = 0;
        note("line " + std::to_string(number) + " (baud) " + shown(line(number)) + " taken as 0");
    }

    // "COM0", "COM0:" and "0" are a local login, "COMn" a serial port.
    void com_port(std::size_t number) {
        std::string text = upper(trim(line(number)));
        // "com2:" becomes "COM2:", then "COM2", then "2", a serial port. "COM" alone leaves no
        // digits and falls to local with a note.
        if (!text.empty() && text.back() == ':') text.pop_back();
        std::string_view digits = text;
        if (digits.starts_with("COM")) digits.remove_prefix(3);
        auto port = parse_number(digits, true);
        if (port && *port >= 0) {
            info.comm_type = *port == 0 ? CommType::local : CommType::serial;
            return;
        }
        info.comm_type = CommType::local;
        note("line " + std::to_string(number) + " (COM port) " + shown(line(number)) +
             " taken as local");
    }

    void time_left(std::int32_t minutes) {
        if (minutes < MIN_TIME_LEFT) {
            note("time left " + std::to_string(minutes) + " minutes raised to " +
                 std::to_string(MIN_TIME_LEFT));
            minutes = MIN_TIME_LEFT;
        } else if (minutes > MAX_TIME_LEFT) {
            note("time left " + std::to_string(minutes) + " minutes cut to " +
                 std::to_string(MAX_TIME_LEFT));
            minutes = MAX_TIME_LEFT;
        }
        info.time_left_minutes = minutes;
    }

    // where: the node's place in the file, for the sysop ("line 11 (node)
    // \"70000\"").
    void node(std::int32_t number, const std::string& where) {
        if (number < 1) {
            note("node " + std::to_string(number) + " raised to 1");
            number = 1;
        } else if (number > HIGHEST_NODE) {
            // Not a call to fail: the read still succeeds, so a node from the command line can
            // replace this one. The number is kept as it stands, not clamped, since clamping would
            // put the caller on another node's files.
            info.node_error = path + ": " + where + " is above " + std::to_string(HIGHEST_NODE) +
                              ", the highest node the door keeps files for";
        }
        info.node = number;
    }

    // Nothing the readers need is ever this long: the file is no drop file.
    bool lines_fit() {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].size() > MAX_LINE_BYTES)
                return fail("line " + std::to_string(i + 1) + " is too long (over " +
                            std::to_string(MAX_LINE_BYTES) + " bytes)");
        return true;
    }

    // The first of the given lines that holds a name.
    bool user_name(std::initializer_list<std::string> candidates, const char* where) {
        // The order of the candidates is the order of preference; a line of blanks counts as
        // having no name.
        for (const std::string& candidate : candidates) {
            std::string_view name = trim(candidate);
            if (!name.empty()) {
                info.user_name = printable(name);
                return true;
            }
        }
        return fail(std::string("no caller name on ") + where);
    }
};

bool read_door32(Reader& r) {
    if (!r.need_lines(11, "DOOR32.SYS")) return false;
    std::int32_t comm = 0, handle = 0, minutes = 0, node = 0;
    // The checks run left to right and stop at the first bad line, so the error names that one.
    if (!r.required(1, "comm type", comm) || !r.required(2, "comm handle", handle) ||
        !r.required(9, "time left", minutes) || !r.required(11, "node", node))
        return false;
    if (!r.user_name({std::string(r.line(7)), std::string(r.line(6))}, "line 7 or 6")) return false;

    switch (comm) {
        case 0: r.info.comm_type = CommType::local; break;
        case 1: r.info.comm_type = CommType::serial; break;
        case 2: r.info.comm_type = CommType::telnet; break;
        default:
            r.info.comm_type = CommType::local;
            r.note("comm type " + std::to_string(comm) + " unknown, taken as local");
    }
    // Stored for each comm type, not just telnet; whether it is usable is left to the caller.
    r.info.socket_handle = handle;
    r.baud(3);
    r.time_left(minutes);
    // 0 ASCII; ANSI, Avatar, RIP and Max Graphics terminals all show ANSI.
    if (auto parsed = parse_number(r.line(10), true); parsed && *parsed >= 0 && *parsed <= 4) {
        r.info.ansi = *parsed != 0;
    } else {
        r.info.ansi = true;
        r.note("line 10 (emulation) " + r.shown(r.line(10)) + " taken as ANSI");
    }
    r.node(node, "line 11 (node) " + r.shown(r.line(11)));
    return true;
}

bool read_door_sys(Reader& r) {
    // Lines past 20 are optional: older boards write 31 of 52.
    if (!r.need_lines(20, "DOOR.SYS")) return false;
    std::int32_t node = 0, minutes = 0;
    if (!r.required(4, "node", node)) return false;
    if (auto parsed = parse_number(r.line(19), true)) {
        minutes = *parsed;
    } else if (auto seconds = parse_number(r.line(18), true)) {
        // Whole minutes, rounded down: 3599 seconds give 59. Under a minute gives 0, which
        // time_left raises to 1.
        minutes = *seconds / 60;
        r.note("line 19 (minutes left) " + r.shown(r.line(19)) + ", taken from line 18 (seconds left)");
    } else if (!r.required(19, "minutes left", minutes)) {
        return false;
    }
    std::string alias = r.has_line(36) ? std::string(r.line(36)) : std::string();
    if (!r.user_name({alias, std::string(r.line(10))}, "line 36 or 10")) return false;

    r.com_port(1);
    r.baud(2);
    r.node(node, "line 4 (node) " + r.shown(r.line(4)));
    r.time_left(minutes);
    std::string graphics = upper(trim(r.line(20)));
    if (graphics == "GR") {
        r.info.ansi = true;
    } else if (graphics == "NG" || graphics == "7E") {
        r.info.ansi = false;
    } else {
        r.info.ansi = true;
        r.note("line 20 (graphics) " + r.shown(r.line(20)) + " taken as ANSI");
    }
    // Only a hint for the caller: anything else is no length, without a note.
    if (auto rows = parse_number(r.line(21), true); rows && *rows >= 1 && *rows <= MAX_SCREEN_ROWS)
        r.info.screen_rows = *rows;
    return true;
}

// file_name must be the upper-case base name that drop_file_type accepted: the node is cut out of
// it by fixed lengths.
bool read_dorinfo(Reader& r, std::string_view file_name) {
    if (!r.need_lines(12, "DORINFO*.DEF")) return false;
    std::int32_t minutes = 0;
    if (!r.required(12, "minutes left", minutes)) return false;
    std::string first(trim(r.line(7)));
    std::string last(trim(r.line(8)));
    // The blank goes in only between two names that are both there. With both empty the result is
    // empty and user_name fails.
    std::string joined = last.empty() ? first : first.empty() ? last : first + " " + last;
    if (!r.user_name({joined}, "lines 7 and 8")) return false;

    r.info.board_name = printable(trim(r.line(1)));
    r.com_port(4);
    r.baud(5);
    r.time_left(minutes);
    // Boards differ on whether 1 or 2 means ANSI; both do here.
    auto graphics = parse_number(r.line(10), true);
    if (graphics && *graphics >= 0 && *graphics <= 2) {
        r.info.ansi = *graphics != 0;
    } else {
        r.info.ansi = true;
        r.note("line 10 (graphics) " + r.shown(r.line(10)) + " taken as ANSI");
    }
    // The node is in the name: DORINFOn.DEF, and DORINFO.DEF for node 1.
    std::string_view middle = file_name.substr(7, file_name.size() - 7 - 4);
    // The 7 and 4 are the lengths of "DORINFO" and ".DEF": "DORINFO12.DEF" has 13 bytes, so 2 are
    // taken from offset 7, giving "12".
    if (middle.empty()) {
        // The place can stay empty because it is shown only for a node above the highest, which 1
        // is not.
        r.node(1, {});
    } else if (auto number = parse_number(middle, true)) {
        r.node(*number, "node \"" + printable(middle) + "\" in the file name");
    } else {
        r.info.node = 1;
        r.note("node \"" + printable(middle) + "\" in the file name taken as 1");
    }
    return true;
}

}  // namespace

std::optional<DropFileType> drop_file_type(std::string_view path) {
    std::string name = upper(base_name(path));
    if (name == "DOOR32.SYS") return DropFileType::door32_sys;
    if (name == "DOOR.SYS") return DropFileType::door_sys;
    // 11 is "DORINFO" plus ".DEF" with nothing between. read_dorinfo subtracts both lengths from
    // the size and relies on this.
    if (name.size() >= 11 && name.starts_with("DORINFO") && name.ends_with(".DEF"))
        return DropFileType::dorinfo_def;
    return std::nullopt;
}

DropFileResult read_drop_file(const std::string& path) {
    DropFileResult result;
    // The path goes into the sysop's logs as well.
    const std::string shown_path = printable(path);
    auto type = drop_file_type(path);
    if (!type) {
        result.error = shown_path + ": not a drop file name (DOOR32.SYS, DOOR.SYS or DORINFO*.DEF)";
        return result;
    }

    // The board's own path, links and all; but never a wait on a FIFO, and
    // only a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        int error = errno;
        result.error = shown_path + (error == ENOENT ? ": no such file"
                                                     : std::string(": cannot open (") + std::strerror(error) + ")");
        return result;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile. If fstat fails, st is still all zero and the message says no
    // regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = shown_path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": is no regular file");
        return result;
    }
    std::string content(MAX_FILE_BYTES, '\0');
    std::size_t size = 0;
    int error = 0;
    // A read may return fewer bytes than asked, so it repeats until the end of the file, an error
    // or a full buffer; a signal's interruption is no error.
    while (size < content.size()) {
        const ssize_t n = ::read(fd, content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) {
        result.error = shown_path + ": cannot read (" + std::strerror(error) + ")";
        return result;
    }
    // Drops the unused zero bytes, which would otherwise end up as part of the last line.
    content.resize(size);

    Reader reader;
    reader.path = shown_path;
    reader.lines = split_lines(std::move(content));
    reader.info.type = *type;
    bool ok = false;
    // Must come before the readers: only with every line within the limit does the size check at
    // the top hold for the lines they use.
    if (!reader.lines_fit()) {
        result.error = std::move(reader.error);
        return result;
    }
    switch (*type) {
        case DropFileType::door32_sys: ok = read_door32(reader); break;
        case DropFileType::door_sys: ok = read_door_sys(reader); break;
        case DropFileType::dorinfo_def: ok = read_dorinfo(reader, upper(base_name(path))); break;
    }
    if (ok)
        result.info = std::move(reader.info);
    else
        result.error = std::move(reader.error);
    return result;
}

}  // namespace zm
