#include "records/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zm {

namespace {

// Takes an exclusive record lock on the whole file, retrying until wait_ms
// has passed. fcntl locks (unlike flock) also hold over NFS.
bool lock_whole_file(int fd, int wait_ms) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (fcntl(fd, F_SETLK, &lock) == 0) return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// What stands at name in the directory when it is not a regular file.
const char* kind_of(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
    if (S_ISREG(st.st_mode)) return nullptr;
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device";
    return "is no regular file";
}

void set_why(std::string* why, const char* text) {
    if (why) *why = text;
}

}  // namespace

int open_regular_file(const std::string& path, int flags, std::string* why) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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
        const char* kind = S_ISDIR(st.st_mode) ? "is a directory" : kind_of(dir_fd, name.c_str());
        set_why(why, kind ? kind : "is no regular file");
        ::close(fd);
        ::close(dir_fd);
        return -1;
    }
    ::close(dir_fd);
    if (!(flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool append_locked(const std::string& path, std::string_view bytes, int wait_ms) {
    const int fd = open_regular_file(path, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return false;
    bool ok = lock_whole_file(fd, wait_ms);
    struct stat before {};
    if (ok) ok = ::fstat(fd, &before) == 0;
    if (ok) {
        ssize_t n;
        do {
            n = ::write(fd, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(bytes.size());
        // A short write (disk full) would leave a torn line for the next one
        // to run into; the lock keeps other writers out, so the file still
        // ends where it did before.
        if (!ok && n > 0) (void)::ftruncate(fd, before.st_size);
    }
    ::close(fd);  // closing releases the lock
    return ok;
}

bool replace_file(const std::string& path, std::string_view bytes) {
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return ok;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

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

}  // namespace zm
