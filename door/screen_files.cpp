/*
 * Finds screen files on disk whatever their letter case, and reads them. find_screen_file builds a
 * name for each directory and extension and asks find_file_any_case, which tries the exact
 * spelling before it scans the directory. Nothing is kept between calls, so each lookup goes to
 * the disk again.
 */
#include "door/screen_files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace zm {

namespace {

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir.empty() ? "." : dir;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// stat follows symbolic links, so a link to a regular file counts; a failed stat counts as no
// file.
bool is_regular_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string find_file_any_case(const std::string& dir, std::string_view file_name) {
    // A slash would let the name reach outside dir.
    if (file_name.empty() || file_name.find('/') != std::string_view::npos) return {};
    std::string exact = join(dir, file_name);
    if (is_regular_file(exact)) return exact;
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return {};
    std::string found;
    // readdir promises no order, so if only Menu.ans and menu.ANS exist, either may answer for
    // MENU.ANS.
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (entry_name.size() == file_name.size() &&
            ::strncasecmp(entry_name.data(), file_name.data(), file_name.size()) == 0) {
            std::string path = join(dir, entry_name);
            if (is_regular_file(path)) {
                // Leaves the loop rather than the function, so that closedir still runs.
                found = path;
                break;
            }
        }
    }
    ::closedir(listing);
    return found;
}

std::string find_screen_file(const std::vector<std::string>& dirs, std::string_view name) {
    if (name.empty()) return {};
    for (const std::string& dir : dirs) {
        for (std::string_view extension : {".ANS", ".ASC"}) {
            std::string path = find_file_any_case(dir, std::string(name) + std::string(extension));
            if (!path.empty()) return path;
        }
    }
    return {};
}

std::string read_screen_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto end = bytes.find('\x1a'); end != std::string::npos) bytes.resize(end);
    return bytes;
}

}  // namespace zm
