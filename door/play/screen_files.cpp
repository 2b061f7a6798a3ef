/*
 * Picks the first readable screen file from an ordered list of directories and gathers notes on
 * the candidates that failed. load_screen takes the paths from screen_candidates and hands them to
 * read_screen_file until one reads, while find_screen_file takes the first path without reading
 * it. An empty why is the sign of success between them, so an empty screen file still counts as
 * found.
 */
#include "play/screen_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/host_services.h"
#include "records/files.h"

namespace zm {

namespace {

std::vector<std::string> screen_candidates(const std::vector<std::string>& dirs, std::string_view name) {
    std::vector<std::string> found;
    if (name.empty()) return found;
    // Directory order outranks extension: with two directories, an .ASC in the first comes before
    // an .ANS in the second.
    for (const std::string& dir : dirs) {
        for (std::string_view extension : {".ANS", ".ASC"}) {
            std::string path = find_file_any_case(dir, std::string(name) + std::string(extension));
            if (!path.empty()) found.push_back(std::move(path));
        }
    }
    return found;
}

void set_why(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

std::string find_screen_file(const std::vector<std::string>& dirs, std::string_view name) {
    std::vector<std::string> found = screen_candidates(dirs, name);
    return found.empty() ? std::string() : found.front();
}

std::string read_screen_file(const std::string& path, std::string* why) {
    // Cleared first, so text left from an earlier call cannot pass for a failure.
    set_why(why, {});
    // The link resolved here; the file itself is then opened as everything
    // the door reads is, never through a link, never blocking.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        set_why(why, std::strerror(errno));
        return {};
    }
    std::string bytes;
    std::string reason;
    if (!read_regular_file(resolved, MAX_SCREEN_FILE_BYTES, bytes, &reason)) {
        set_why(why, reason);
        return {};
    }
    // The cut drops the 0x1A byte too; a file that starts with it gives empty bytes and still no
    // why.
    if (auto end = bytes.find('\x1a'); end != std::string::npos) bytes.resize(end);
    return bytes;
}

LoadedScreen load_screen(const std::vector<std::string>& dirs, std::string_view name) {
    LoadedScreen screen;
    std::vector<std::string> passed;  // each file passed over, with why
    for (const std::string& path : screen_candidates(dirs, name)) {
        std::string why;
        std::string bytes = read_screen_file(path, &why);
        if (!why.empty()) {
            passed.push_back("cannot show the screen file " + shown_outside_text(path, false) + " (" + why + ")");
            continue;
        }
        screen.found = true;
        screen.bytes = std::move(bytes);
        // Passed-over files get their ending only once the outcome is known: if the .ANS fails and
        // the .ASC reads, the .ANS note names the .ASC.
        for (std::string& note : passed) note += "; " + shown_outside_text(path, false) + " is shown instead";
        break;
    }
    if (!screen.found)
        for (std::string& note : passed) note += "; no other is shown";
    screen.notes = std::move(passed);
    return screen;
}

}  // namespace zm
