#include "records/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>

namespace zm {

namespace {

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir.empty() ? "." : dir;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// Something other than a directory stands there (a link is followed).
bool is_no_directory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}


// Takes an exclusive record lock on the whole file, retrying until wait_ms
// has passed. fcntl locks (unlike flock) also hold over NFS.
bool lock_whole_file(int fd, int wait_ms, std::string* why) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (fcntl(fd, F_SETLK, &lock) == 0) return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) {
            if (why) *why = std::strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (why) *why = "still locked by another process after " + std::to_string(wait_ms) + " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

const char* kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISLNK(mode)) return "is a symbolic link";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    return "is no regular file";
}

// What stands at name in the directory when it is not a regular file.
const char* kind_of(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    return kind_of_mode(st.st_mode);
}

void set_why(std::string* why, const char* text) {
    if (why) *why = text;
}

// The directory part of path (with its '/', "." for none) and the name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Writes all of bytes, going on after a partial write. False with errno set
// when the file system refuses the rest.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The line end bytes end with: CR LF, LF, or none.
std::string_view line_end_of(std::string_view bytes) {
    if (bytes.ends_with("\r\n")) return "\r\n";
    if (bytes.ends_with('\n')) return "\n";
    return {};
}

// What must come before an appended line so that it begins a line of its
// own: nothing where the file is empty or ends with LF, the rest of the line
// end where it ends with the CR of one, else the whole line end.
bool line_start_for(int fd, off_t size, std::string_view line_end, std::string& prefix) {
    prefix.clear();
    if (line_end.empty() || size == 0) return true;
    char last = 0;
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, size - 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        if (n == 0) errno = EIO;
        return false;
    }
    if (last == '\n') return true;
    prefix = last == '\r' && line_end == "\r\n" ? "\n" : std::string(line_end);
    return true;
}

}  // namespace

int open_regular_file(const std::string& path, int flags, std::string* why) {
    const auto [directory, name] = split_path(path);
    if (name.empty()) {
        set_why(why, "names no file");
        return -1;
    }
    int dir_fd;
    do {
        dir_fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (dir_fd < 0 && errno == EINTR);
    if (dir_fd < 0) {
        set_why(why, std::strerror(errno));
        return -1;
    }
    int fd;
    do {
        fd = ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        const char* kind = kind_of(dir_fd, name.c_str());
        set_why(why, kind ? kind : std::strerror(error));
        ::close(dir_fd);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char* kind = kind_of_mode(st.st_mode);
        set_why(why, kind ? kind : "is no regular file");
        ::close(fd);
        ::close(dir_fd);
        return -1;
    }
    ::close(dir_fd);
    if (!(flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string irregular_file_kind(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    const char* kind = kind_of_mode(st.st_mode);
    return kind ? kind : "";
}

bool append_locked(const std::string& path, std::string_view bytes, int wait_ms, std::string* why) {
    // Read as well as write: the last byte says whether a line end is due.
    const int fd = open_regular_file(path, O_RDWR | O_APPEND | O_CREAT, why);
    if (fd < 0) return false;
    bool ok = lock_whole_file(fd, wait_ms, why);
    struct stat before {};
    std::string text;
    if (ok && ::fstat(fd, &before) != 0) {
        ok = false;
        set_why(why, std::strerror(errno));
    }
    if (ok && !line_start_for(fd, before.st_size, line_end_of(bytes), text)) {
        ok = false;
        set_why(why, std::strerror(errno));
    }
    if (ok) {
        text += bytes;
        ok = write_all(fd, text);
        if (!ok) {
            set_why(why, std::strerror(errno));
            // Part of the line would leave a torn line for the next one to
            // run into; the lock keeps other writers out, so the file still
            // ends where it did before.
            (void)::ftruncate(fd, before.st_size);
        }
    }
    // Closing releases the lock; on a network file system it may be where
    // the write is found to have failed.
    if (::close(fd) != 0 && errno != EINTR && ok) {
        ok = false;
        set_why(why, std::strerror(errno));
    }
    return ok;
}

bool replace_file(const std::string& path, std::string_view bytes, std::string* why, const ReplaceOptions& options) {
    if (const std::string kind = irregular_file_kind(path); !kind.empty()) {
        set_why(why, kind.c_str());
        return false;
    }
    const auto [directory, name] = split_path(path);
    if (name.empty()) {
        set_why(why, "names no file");
        return false;
    }
    // One temporary name per file (and tag): what a killed process left
    // there is removed, never written through (it might be a link to
    // anything).
    const std::string tag = options.temporary_tag.empty() ? "" : "." + options.temporary_tag;
    const std::string temporary = (directory == "." ? "" : directory) + "." + name + tag + ".tmp";
    struct stat left {};
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT && ::lstat(temporary.c_str(), &left) == 0) {
        const std::string error = std::strerror(errno);
        const char* kind = kind_of_mode(left.st_mode);
        set_why(why, (temporary + (kind ? std::string(" ") + kind : ": " + error)).c_str());
        return false;
    }
    const int fd = open_regular_file(temporary, O_WRONLY | O_CREAT | O_EXCL, why);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes);
    if (!ok) set_why(why, std::strerror(errno));
    if (ok && (options.owner >= 0 || options.group >= 0)) {
        // Before the mode: a change of owner may clear mode bits. Not
        // allowed is no failure: the file is whole and keeps its mode.
        const auto owner = static_cast<uid_t>(options.owner);
        const auto group = static_cast<gid_t>(options.group);
        if (::fchown(fd, owner, group) != 0 && options.group >= 0) (void)!::fchown(fd, static_cast<uid_t>(-1), group);
    }
    if (ok && options.mode >= 0 && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
        ok = false;
        set_why(why, std::strerror(errno));
    }
    if (ok && options.mtime_seconds >= 0) {
        const timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(options.mtime_seconds), 0}};
        if (::futimens(fd, times) != 0) {
            ok = false;
            set_why(why, std::strerror(errno));
        }
    }
    if (::close(fd) != 0 && errno != EINTR && ok) {
        ok = false;
        set_why(why, std::strerror(errno));
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        const std::string kind = irregular_file_kind(path);
        set_why(why, kind.empty() ? std::strerror(errno) : kind.c_str());
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool read_regular_file(const std::string& path, std::size_t limit, std::string& bytes, std::string* why,
                       struct stat* status) {
    bytes.clear();
    std::string reason;
    const int fd = open_regular_file(path, O_RDONLY, &reason);
    if (fd < 0) {
        set_why(why, reason.c_str());
        return false;
    }
    const std::string too_large = "is larger than " + std::to_string(limit / 1024) + " KiB";
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (static_cast<std::size_t>(info.st_size) > limit) {
        reason = too_large;
    } else {
        // One byte more than the file holds tells of one that grew
        // meanwhile, past the limit or not.
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t size = 0;
        while (size < bytes.size() && reason.empty()) {
            const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
            if (n < 0 && errno != EINTR) reason = std::strerror(errno);
            if (n == 0) break;
            if (n > 0) size += static_cast<std::size_t>(n);
        }
        if (size > limit) reason = too_large;
        bytes.resize(size);
    }
    ::close(fd);
    if (!reason.empty()) {
        bytes.clear();
        set_why(why, reason.c_str());
        return false;
    }
    if (status) *status = info;
    return true;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string with_slash(std::string dir) {
    if (dir.empty()) dir = "./";
    if (dir.back() != '/') dir += '/';
    return dir;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

bool path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int may_add_entries(const std::string& dir) {
    return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

namespace {

// What one fgets of 255 bytes delivers at most.
constexpr std::size_t MAX_PIECE = 254;
constexpr std::size_t BLOCK_SIZE = 64 * 1024;

// Index of the first zero byte of buffer[from, to), or to.
std::size_t find_zero(const char* buffer, std::size_t from, std::size_t to) {
    const void* zero = std::memchr(buffer + from, '\0', to - from);
    return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : to;
}

}  // namespace

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

bool LineReader::open(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (const int fd = open_regular_file(path, O_RDONLY); fd >= 0) {
        file_ = ::fdopen(fd, "rb");
        if (!file_) ::close(fd);
    }
    begin_ = end_ = zero_ = 0;
    at_end_ = false;
    if (file_ && !buffer_) buffer_ = std::make_unique<char[]>(BLOCK_SIZE);
    return file_ != nullptr;
}

void LineReader::fill() {
    char* buffer = buffer_.get();
    std::memmove(buffer, buffer + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < MAX_PIECE && !at_end_) {
        const std::size_t n = std::fread(buffer + end_, 1, BLOCK_SIZE - end_, file_);
        if (n == 0) at_end_ = true;
        end_ += n;
    }
    zero_ = find_zero(buffer, 0, end_);
}

bool LineReader::next(std::string& line) {
    if (!file_) return false;
    if (end_ - begin_ < MAX_PIECE && !at_end_) fill();
    if (begin_ == end_) return false;
    // The piece fgets would read: through the first LF within MAX_PIECE
    // bytes, else MAX_PIECE bytes, else the rest of the file.
    const char* start = buffer_.get() + begin_;
    std::size_t n = std::min(end_ - begin_, MAX_PIECE);
    if (const void* lf = std::memchr(start, '\n', n))
        n = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
    const std::size_t piece_begin = begin_;
    begin_ += n;
    // Read as a C string, the piece ends at its first zero byte.
    if (zero_ < begin_) {
        n = zero_ - piece_begin;
        zero_ = find_zero(buffer_.get(), begin_, end_);
    }
    line.assign(start, n);
    return true;
}

std::string find_file_any_case(const std::string& dir, std::string_view file_name) {
    if (file_name.empty() || file_name.find('/') != std::string_view::npos) return {};
    std::string exact = join(dir, file_name);
    if (is_no_directory(exact)) return exact;
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!listing) return {};
    std::string found;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view entry_name = entry->d_name;
        if (entry_name.size() == file_name.size() &&
            ::strncasecmp(entry_name.data(), file_name.data(), file_name.size()) == 0) {
            std::string path = join(dir, entry_name);
            if (is_no_directory(path)) {
                found = path;
                break;
            }
        }
    }
    ::closedir(listing);
    return found;
}

}  // namespace zm
