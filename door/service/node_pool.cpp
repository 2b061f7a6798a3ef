/*
 * Hands out numbered slots by holding a kernel lock on one file per slot, with nodes and login
 * slots each under their own directory name. The take functions try the slots from 1 up, and the
 * lease they return carries the open descriptor that keeps the slot held until release closes it.
 * The look functions walk the same files to report what a take would find, without taking a lock.
 * The two sides meet in a one-byte record lock which a taker sets beside its flock, since a looker
 * can query that one without disturbing it.
 */
#include "service/node_pool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/files.h"

namespace zm {

namespace {

// A slash is added only where one is needed, so "/door" and "/door/" give the same path. An empty
// system_dir gives the bare name, which is then relative to the working directory.
std::string lock_dir_of(const std::string& system_dir, const char* name = NODE_LOCK_DIR) {
    std::string dir = system_dir;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

std::string lock_path(const std::string& dir, int node) { return dir + "/" + std::to_string(node) + ".lock"; }

// A reason that starts with "is " runs on as a sentence after the path; another, such as an errno
// text, follows a colon.
std::string lock_error(const std::string& path, const std::string& why) {
    return "the node lock " + path + (why.starts_with("is ") ? " " : ": ") + why;
}

NodeLease failed(std::string error) {
    NodeLease lease;
    lease.outcome = NodeLease::Outcome::failed;
    lease.error = std::move(error);
    return lease;
}

// Why dir cannot hold the lock files, or empty: it must be a directory
// itself, not a link to one elsewhere.
std::string unusable_dir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is no directory");
    return {};
}

// held lets the walk go on to the next slot, while failed ends it with an error.
enum class Try { taken, held, failed };

// Takes node's lock on *fd (left open when taken), or says why not.
Try try_node(const std::string& path, int* fd, std::string* error) {
    std::string why;
    // Read-only, as the caller lock: a lock held all game keeps no file
    // open for writing.
    *fd = open_regular_file(path, O_RDONLY | O_CREAT, &why);
    if (*fd < 0) {
        *error = lock_error(path, why);
        return Try::failed;
    }
    for (;;) {
        // LOCK_NB makes a busy slot answer at once with EWOULDBLOCK, where a plain LOCK_EX would
        // wait for its holder to finish.
        int taken = ::flock(*fd, LOCK_EX | LOCK_NB);
        if (taken != 0 && errno == EBADF) {
            // NFS takes flock as a record lock, which wants the file open
            // for writing.
            const int writable = open_regular_file(path, O_RDWR, &why);
            ::close(*fd);
            *fd = writable;
            if (writable < 0) {
                *error = lock_error(path, why);
                return Try::failed;
            }
            taken = ::flock(*fd, LOCK_EX | LOCK_NB);
        }
        if (taken == 0) {
            // The flock above is what holds the slot; this mark on byte 0 is for look_at_locks,
            // which asks with F_GETLK. It is a read lock because the descriptor is usually open
            // read-only, and a write lock would need it open for writing. The byte need not exist,
            // so an empty lock file will do.
            struct flock mark {};
            mark.l_type = F_RDLCK;
            mark.l_whence = SEEK_SET;
            mark.l_start = 0;
            mark.l_len = 1;
            (void)::fcntl(*fd, F_SETLK, &mark);
            return Try::taken;
        }
        if (errno == EINTR) continue;
        // Saved before close, which may change errno.
        const int error_number = errno;
        ::close(*fd);
        *fd = -1;
        if (error_number == EWOULDBLOCK) return Try::held;
        *error = lock_error(path, std::strerror(error_number));
        return Try::failed;
    }
}

// The lowest free slot of 1 to count, a lock file each in dir_name.
NodeLease take_free_slot(const std::string& system_dir, const char* dir_name, int count) {
    const std::string dir = lock_dir_of(system_dir, dir_name);
    // EEXIST is the usual case after the first start, but mkdir also gives it for a plain file or
    // a link of that name, hence the check that follows.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        return failed("cannot make the directory " + dir + ": " + std::strerror(errno));
    if (std::string why = unusable_dir(dir); !why.empty()) return failed(why);
    // With slots 1 and 2 held and a count of 3, this takes slot 3. A count of 0 skips the loop and
    // reports all_busy.
    for (int slot = 1; slot <= count; ++slot) {
        int fd = -1;
        std::string error;
        switch (try_node(lock_path(dir, slot), &fd, &error)) {
            case Try::taken: {
                NodeLease lease;
                lease.outcome = NodeLease::Outcome::taken;
                lease.node = slot;
                lease.fd = fd;
                return lease;  // fd stays open: the slot is held as long as the process, or until released
            }
            case Try::held:
                break;
            // An error on one slot is reported rather than passed over, even if a later slot is
            // free.
            case Try::failed:
                return failed(error);
        }
    }
    NodeLease lease;
    lease.outcome = NodeLease::Outcome::all_busy;
    return lease;
}

}  // namespace

NodeLease take_free_node(const std::string& system_dir, int nodes) {
    return take_free_slot(system_dir, NODE_LOCK_DIR, nodes);
}

NodeLease take_login_slot(const std::string& system_dir, int slots) {
    return take_free_slot(system_dir, LOGIN_LOCK_DIR, slots);
}

// Closing the descriptor gives up the lock, and the -1 makes a second call on the same lease do
// nothing.
void release(NodeLease& lease) {
    if (lease.fd >= 0) ::close(lease.fd);
    lease.fd = -1;
}

namespace {

// The nodes, or the login slots: their directory, and the words for them.
struct LockKind {
    const char* dir_name;
    const char* heading;  // "Node pool"
    const char* plural;   // "nodes"
    const char* one;      // "node"
    const char* lock;     // "the node lock"
    std::string (*all_busy)(int count);
};
constexpr LockKind NODES{NODE_LOCK_DIR, "Node pool", "nodes", "node", "the node lock", all_nodes_busy};
constexpr LockKind LOGIN_SLOTS{LOGIN_LOCK_DIR, "Login slots", "slots", "slot", "the login slot's lock", logins_full};

// Nothing is reserved here: the outcome taken means only that the slot would be taken, and another
// process may get it first.
NodePoolLook look_at_locks(const std::string& system_dir, const LockKind& kind, int nodes) {
    const std::string dir = lock_dir_of(system_dir, kind.dir_name);
    const std::string pool =
        std::string(kind.heading) + ": " + dir + ", " + kind.plural + " 1 to " + std::to_string(nodes) + ": ";
    NodePoolLook look;
    auto free_node = [&](int node) {
        look.outcome = NodeLease::Outcome::taken;
        look.node = node;
        look.text = pool + kind.one + " " + std::to_string(node) + " is free and would be taken";
        return look;
    };
    auto failing = [&](const std::string& error) {
        look.outcome = NodeLease::Outcome::failed;
        look.text = pool + error;
        look.error = error;
        return look;
    };
    struct stat st {};
    // With no directory there can be no lock files, so slot 1 is the answer, provided the
    // directory could be made.
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        const int why = may_add_entries(system_dir);
        // A system directory still to be made gets its lock directory too.
        if (why != 0 && why != ENOENT)
            return failing("cannot make the directory " + dir + ": " + std::strerror(why));
        return free_node(1);
    }
    if (std::string why = unusable_dir(dir); !why.empty()) return failing(why);
    for (int node = 1; node <= nodes; ++node) {
        const std::string path = lock_path(dir, node);
        if (const std::string irregular = irregular_file_kind(path); !irregular.empty())
            return failing(std::string(kind.lock) + " " + path + " " + irregular);
        // A missing file is a free slot, since a take creates it, but that needs leave to add
        // entries to the directory.
        if (!path_exists(path)) {
            if (const int why = may_add_entries(dir); why != 0)
                return failing(lock_error(path, std::strerror(why)));
            return free_node(node);
        }
        std::string why;
        // No O_CREAT here, so looking leaves no new lock file behind.
        const int fd = open_regular_file(path, O_RDONLY, &why);
        if (fd < 0) return failing(lock_error(path, why));
        // The holder's mark, as F_GETLK shows it; nothing is taken.
        struct flock holder {};
        // Asks whether a write lock on byte 0 would be blocked. A read lock would not do, as it
        // can share the byte with the holder's read mark. The kernel sets l_type to F_UNLCK when
        // nothing is in the way.
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        holder.l_start = 0;
        holder.l_len = 1;
        const bool held = ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        ::close(fd);
        if (!held) return free_node(node);
    }
    look.outcome = NodeLease::Outcome::all_busy;
    look.text = pool + kind.all_busy(nodes) + " now, and a real start would tell the caller so and end";
    return look;
}

}  // namespace

NodePoolLook look_at_node_pool(const std::string& system_dir, int nodes) {
    return look_at_locks(system_dir, NODES, nodes);
}

NodePoolLook look_at_login_slots(const std::string& system_dir, int slots) {
    return look_at_locks(system_dir, LOGIN_SLOTS, slots);
}

std::string all_nodes_busy(int nodes) {
    return "all nodes of 1 to " + std::to_string(nodes) + " are busy";
}

std::string logins_full(int slots) {
    return "all " + std::to_string(slots) + (slots == 1 ? " login is" : " logins are") + " in progress";
}

std::string logins_full_line() { return "The door is busy now; please call again later."; }

std::string all_nodes_busy_line(int nodes) {
    if (nodes == 1) return "The one node is busy now; please call again later.";
    return "All " + std::to_string(nodes) + " nodes are busy now; please call again later.";
}

}  // namespace zm
