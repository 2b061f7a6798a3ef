#include "host/host_files.h"

#include <cerrno>
#include <chrono>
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

}  // namespace

bool append_locked(const std::string& path, std::string_view bytes, int wait_ms) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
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
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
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

LineReader::~LineReader() {
    if (file_) std::fclose(file_);
}

bool LineReader::open(const std::string& path) {
    if (file_) std::fclose(file_);
    file_ = std::fopen(path.c_str(), "rb");
    return file_ != nullptr;
}

bool LineReader::next(std::string& line) {
    if (!file_) return false;
    char buffer[255];
    if (!std::fgets(buffer, sizeof buffer, file_)) return false;
    // fgets stops at a zero byte only by length; count what it really read.
    std::size_t n = 0;
    while (n < sizeof buffer - 1 && buffer[n] != '\0') ++n;
    line.assign(buffer, n);
    return true;
}

}  // namespace zm
