#include "door/caller_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "records/files.h"

namespace zm {

namespace {

// A holder is between taking the whole file and keeping only its own part
// for a few microseconds; the lock is asked again this often before its
// node counts as unknown.
constexpr int HOLDER_TRIES = 100;
constexpr long HOLDER_RETRY_NS = 1'000'000;

void sleep_a_little() {
    timespec pause{0, HOLDER_RETRY_NS};
    nanosleep(&pause, nullptr);
}

CallerLock failed(std::string path, std::string error) {
    CallerLock lock;
    lock.outcome = CallerLock::Outcome::failed;
    lock.path = std::move(path);
    lock.error = std::move(error);
    return lock;
}

}  // namespace

std::string caller_lock_name(std::string_view name) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string file;
    file.reserve(name.size() * 2 + 5);
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
        file += HEX[byte >> 4];
        file += HEX[byte & 0xF];
    }
    return file + ".lock";
}

CallerLock lock_caller(const std::string& system_dir, std::string_view name, int node) {
    std::string dir = system_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += CALLER_LOCK_DIR;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return failed(dir, "cannot make the directory " + dir + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return failed(dir, dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return failed(dir, dir + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is no directory"));

    const std::string path = dir + "/" + caller_lock_name(name);
    std::string why;
    const int fd = open_regular_file(path, O_RDWR | O_CREAT, &why);
    if (fd < 0) return failed(path, "the caller lock " + path + (why.starts_with("is ") ? " " : ": ") + why);

    // The lock's first byte tells the holder's node (plus one, so that 0
    // means a holder still taking it).
    const off_t node_byte = static_cast<off_t>(std::max(node, 0)) + 1;
    for (int tries = 0;; ++tries) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) == 0) {
            struct flock head {};
            head.l_type = F_UNLCK;
            head.l_whence = SEEK_SET;
            head.l_len = node_byte;
            (void)::fcntl(fd, F_SETLK, &head);
            const std::string text = std::to_string(node) + "\n";
            if (::ftruncate(fd, 0) == 0) {
                [[maybe_unused]] ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
            }
            CallerLock lock;
            lock.outcome = CallerLock::Outcome::taken;
            lock.path = path;
            return lock;  // fd stays open: the lock lasts as long as the process
        }
        if (errno != EACCES && errno != EAGAIN) {
            const std::string error = std::strerror(errno);
            ::close(fd);
            return failed(path, "the caller lock " + path + ": " + error);
        }
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool asked = ::fcntl(fd, F_GETLK, &holder) == 0;
        const bool known = asked && holder.l_type != F_UNLCK && holder.l_start > 0;
        if (known || tries >= HOLDER_TRIES) {
            ::close(fd);
            CallerLock lock;
            lock.outcome = CallerLock::Outcome::held_elsewhere;
            lock.path = path;
            if (known) lock.holder_node = static_cast<int>(holder.l_start - 1);
            return lock;
        }
        // Unlocked since (the holder ended: take it) or being taken.
        if (asked && holder.l_type != F_UNLCK) sleep_a_little();
    }
}

}  // namespace zm
