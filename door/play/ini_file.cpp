#include "play/ini_file.h"

#include <fcntl.h>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "records/files.h"

namespace zm {

namespace {

// One pass of the library over a file, one reader call a line: the line
// the library is parsing when it hands over an entry is the last one read.
struct Scan {
    std::FILE* file = nullptr;
    std::vector<IniLine> lines;
    IniLine current;
    bool current_wanted = false;  // neither blank, comment nor section header
    bool current_taken = false;   // the library handed it over as an entry

    void close_current() {
        if (current_wanted && !current_taken) lines.push_back(current);
        current_wanted = current_taken = false;
    }
};

std::string trimmed(const char* line) {
    std::string_view text(line);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The library takes an indented line for the continuation of the key above
// it, so an indented key would be lost; a sysop's indentation means
// nothing here, and no value of the game runs over several lines. The rest
// of a line longer than the library's buffer is dropped, so that it is not
// taken for a line of its own.
char* read_unindented_line(char* line, int size, void* stream) {
    auto* scan = static_cast<Scan*>(stream);
    scan->close_current();
    // A file that grows while it is read ends at the limit all the same.
    if (std::ftell(scan->file) > static_cast<long>(MAX_SETTINGS_FILE_BYTES)) return nullptr;
    if (!std::fgets(line, size, scan->file)) return nullptr;
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] != '\n') {
        for (int c = std::fgetc(scan->file); c != EOF && c != '\n'; c = std::fgetc(scan->file)) {
        }
    }
    const std::size_t blanks = std::strspn(line, " \t");
    if (blanks > 0) std::memmove(line, line + blanks, std::strlen(line + blanks) + 1);

    ++scan->current.number;
    scan->current.text = trimmed(line);
    scan->current.key.clear();
    scan->current.value.clear();
    // A byte-order mark before the first line is the library's to skip.
    std::string_view text = scan->current.text;
    if (scan->current.number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The library skips a "[section" without its ']' as an error of its own,
    // so it is handed on here like any line the game cannot use.
    const bool header = !text.empty() && text[0] == '[' && text.find(']') != std::string_view::npos;
    scan->current_wanted = !text.empty() && text[0] != ';' && text[0] != '#' && !header;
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
    Scan scan;
    scan.file = ::fdopen(fd, "r");
    if (!scan.file) {
        if (why) *why = std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    const int result = ini_parse_stream(read_unindented_line, &scan, on_entry, &scan);
    scan.close_current();
    std::fclose(scan.file);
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
