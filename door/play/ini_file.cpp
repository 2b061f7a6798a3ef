#include "play/ini_file.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "records/files.h"

namespace zm {

namespace {

// The library reads lines as C strings, so a NUL would end one where the
// file does not (and the reader would skip the true rest of it as an
// overlong line's, the next line with it). The file's bytes are split into
// lines here instead and handed over one a call, so the library's lines
// are the file's.
struct Scan {
    std::string_view bytes;  // what is left to read
    std::vector<IniLine> lines;
    IniLine current;
    bool current_wanted = false;  // neither blank, comment nor section header, or with a control byte
    bool current_taken = false;   // the library handed it over as an entry

    void close_current() {
        if (current_wanted && !current_taken) lines.push_back(current);
        current_wanted = current_taken = false;
    }
};

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Tab is a blank; CR is one only as a DOS line's end, taken off before this.
bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// The next line of the file, without its LF and a CR before it.
std::string_view next_line(std::string_view& bytes) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The library takes an indented line for the continuation of the key above
// it, so an indented key would be lost; a sysop's indentation means
// nothing here, and no value of the game runs over several lines. The rest
// of a line longer than the library's buffer is dropped, so that it is not
// taken for a line of its own.
char* read_unindented_line(char* line, int size, void* stream) {
    auto* scan = static_cast<Scan*>(stream);
    scan->close_current();
    if (scan->bytes.empty() || size < 2) return nullptr;
    const std::string_view raw = next_line(scan->bytes);

    ++scan->current.number;
    scan->current.key.clear();
    scan->current.value.clear();
    const auto control = std::find_if(raw.begin(), raw.end(), is_control_byte);
    scan->current.control_byte = control == raw.end() ? -1 : static_cast<unsigned char>(*control);
    scan->current.control_column = control == raw.end() ? 0 : static_cast<int>(control - raw.begin()) + 1;
    std::string_view text = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
    text = text.substr(0, static_cast<std::size_t>(size) - 2);
    // Any other control byte reaches the game as it stands, a NUL as DEL:
    // a value's digits end there either way.
    std::replace_copy(text.begin(), text.end(), line, '\0', '\x7F');
    line[text.size()] = '\n';
    line[text.size() + 1] = '\0';

    scan->current.text = trimmed(text);
    // A byte-order mark before the first line is the library's to skip.
    text = scan->current.text;
    if (scan->current.number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The library skips a "[section" without its ']' as an error of its own,
    // so it is handed on here like any line the game cannot use.
    const bool header = !text.empty() && text[0] == '[' && text.find(']') != std::string_view::npos;
    scan->current.comment = text.empty() || text[0] == ';' || text[0] == '#' || header;
    scan->current_wanted = !scan->current.comment || control != raw.end();
    return line;
}

int on_entry(void* user, const char*, const char* name, const char* value) {
    auto* scan = static_cast<Scan*>(user);
    if (!name || !*name || !value) return 1;  // "= 3" names no key
    IniLine line = scan->current;
    line.key = name;
    line.value = value;
    scan->lines.push_back(std::move(line));
    scan->current_taken = true;
    return 1;
}

// At most MAX_SETTINGS_FILE_BYTES of fd: a file that grows while it is
// read ends at the limit all the same.
bool read_bytes(int fd, std::string& bytes, std::string& why) {
    bytes.resize(MAX_SETTINGS_FILE_BYTES);
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    // A DOS editor may end the file with ^Z, which ends a text file there.
    while (bytes.ends_with('\x1A')) bytes.pop_back();
    return true;
}

}  // namespace

std::optional<std::vector<IniLine>> read_ini_file_lines(const std::string& path, std::string* why) {
    std::string reason;
    const int fd = open_regular_file(path, O_RDONLY, &reason);
    if (fd < 0) {
        if (why) *why = reason;
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) reason = std::strerror(errno);
    else if (static_cast<std::size_t>(info.st_size) > MAX_SETTINGS_FILE_BYTES)
        reason = "is larger than " + std::to_string(MAX_SETTINGS_FILE_BYTES / 1024) + " KiB";
    if (!reason.empty()) {
        if (why) *why = reason;
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    const bool read = read_bytes(fd, bytes, reason);
    ::close(fd);
    if (!read) {
        if (why) *why = reason;
        return std::nullopt;
    }
    Scan scan;
    scan.bytes = bytes;
    const int result = ini_parse_stream(read_unindented_line, &scan, on_entry, &scan);
    scan.close_current();
    if (result < 0) {
        if (why) *why = "cannot be read";
        return std::nullopt;
    }
    return std::move(scan.lines);
}

std::string ini_value(const std::vector<IniLine>& lines, std::string_view key, std::size_t size) {
    if (size == 0) return {};
    for (const IniLine& line : lines) {
        if (line.key.size() != key.size() || strncasecmp(line.key.c_str(), key.data(), key.size()) != 0) continue;
        std::string value = line.value;
        if (value.size() > size - 1) value.resize(size - 1);
        return value;
    }
    return {};
}

std::string read_ini_file_value(const std::string& path, std::string_view key, std::size_t size) {
    if (size == 0) return {};
    const auto lines = read_ini_file_lines(path);
    return lines ? ini_value(*lines, key, size) : std::string();
}

}  // namespace zm
