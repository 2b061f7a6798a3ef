#include "store/caller_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "records/files.h"

namespace zm {

namespace {

// A holder is between its game lock and its node mark for a few
// microseconds; the mark is asked again this often before the node counts
// as unknown.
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

CallerLockLook look_failed(std::string path, std::string error) {
    CallerLockLook look;
    look.path = std::move(path);
    look.error = std::move(error);
    return look;
}

std::string lock_dir_of(const std::string& system_dir) {
    std::string dir = system_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + CALLER_LOCK_DIR;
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
    const std::string dir = lock_dir_of(system_dir);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return failed(dir, "cannot make the directory " + dir + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return failed(dir, dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return failed(dir, dir + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is no directory"));

    const std::string path = dir + "/" + caller_lock_name(name);
    std::string why;
    // Read-only, so that the lock held all game long keeps no file open for
    // writing (a file system with one cannot be remounted read-only).
    int fd = open_regular_file(path, O_RDONLY | O_CREAT, &why);
    if (fd < 0) return failed(path, "the caller lock " + path + (why.starts_with("is ") ? " " : ": ") + why);

    // The game's lock is an flock of the whole file; the holder's node is a
    // record lock on the one byte at node + 1, which another node reads with
    // F_GETLK (a read lock needs no write access).
    const off_t node_byte = static_cast<off_t>(std::max(node, 0)) + 1;
    for (int tries = 0;; ++tries) {
        int taken = ::flock(fd, LOCK_EX | LOCK_NB);
        if (taken != 0 && errno == EBADF) {
            // NFS takes flock as a record lock, which wants the file open
            // for writing.
            const int writable = open_regular_file(path, O_RDWR, &why);
            if (writable < 0) {
                ::close(fd);
                return failed(path, "the caller lock " + path + (why.starts_with("is ") ? " " : ": ") + why);
            }
            ::close(fd);
            fd = writable;
            taken = ::flock(fd, LOCK_EX | LOCK_NB);
        }
        if (taken == 0) {
            struct flock mark {};
            mark.l_type = F_RDLCK;
            mark.l_whence = SEEK_SET;
            mark.l_start = node_byte;
            mark.l_len = 1;
            (void)::fcntl(fd, F_SETLK, &mark);
            CallerLock lock;
            lock.outcome = CallerLock::Outcome::taken;
            lock.path = path;
            return lock;  // fd stays open: the lock lasts as long as the process
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const std::string error = std::strerror(errno);
            ::close(fd);
            return failed(path, "the caller lock " + path + ": " + error);
        }
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        const bool known = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_start > 0;
        if (known || tries >= HOLDER_TRIES) {
            ::close(fd);
            CallerLock lock;
            lock.outcome = CallerLock::Outcome::held_elsewhere;
            lock.path = path;
            if (known) lock.holder_node = static_cast<int>(holder.l_start - 1);
            return lock;
        }
        // The holder is between its two locks, or has just ended.
        sleep_a_little();
    }
}

CallerLockLook look_at_caller_lock(const std::string& system_dir, std::string_view name) {
    const std::string dir = lock_dir_of(system_dir);
    const std::string path = dir + "/" + caller_lock_name(name);
    CallerLockLook made;
    made.outcome = CallerLockLook::Outcome::will_be_made;
    made.path = path;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return look_failed(dir, dir + ": " + std::strerror(errno));
        const int why = may_add_entries(system_dir);
        // A system directory still to be made gets its lock directory too.
        if (why != 0 && why != ENOENT)
            return look_failed(dir, "cannot make the directory " + dir + ": " + std::strerror(why));
        return made;
    }
    if (!S_ISDIR(st.st_mode))
        return look_failed(dir, dir + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is no directory"));
    if (const std::string kind = irregular_file_kind(path); !kind.empty())
        return look_failed(path, "the caller lock " + path + " " + kind);
    if (::lstat(path.c_str(), &st) != 0) {
        if (const int why = may_add_entries(dir); why != 0)
            return look_failed(path, "the caller lock " + path + ": " + std::strerror(why));
        return made;
    }
    std::string why;
    const int fd = open_regular_file(path, O_RDONLY, &why);
    if (fd < 0) return look_failed(path, "the caller lock " + path + (why.starts_with("is ") ? " " : ": ") + why);
    // The holder's node mark, as another node reads it; nothing is taken.
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_start > 0;
    ::close(fd);
    CallerLockLook look;
    look.path = path;
    look.outcome = held ? CallerLockLook::Outcome::held_elsewhere : CallerLockLook::Outcome::free;
    if (held) look.holder_node = static_cast<int>(holder.l_start - 1);
    return look;
}

}  // namespace zm
