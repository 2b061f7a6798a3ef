// The node pool of a service without a board: each connection takes the
// lowest free node of 1 to N for as long as its process lives.
//
// Node n has the lock file NODE_LOCK_DIR/<n>.lock in the system directory.
// The node is taken by an flock of that file on a read-only descriptor kept
// open (and closed on exec) until the process ends, so the kernel frees the
// node however the process ends: a door killed with SIGKILL leaves nothing
// to clean up. A record read lock on the file's first byte lets --check see
// a held node (flock is not visible to F_GETLK). The directory and the files
// are made where missing and used only as what they are: a directory and
// regular files, never through a symbolic link.
//
// A connection holds a node only once its caller is known: while an rlogin
// handshake or a login is under way it holds one of the login slots,
// LOGIN_LOCK_DIR/<n>.lock, taken and freed the same way, so that callers
// who never finish logging in cannot keep the nodes from those who play.
#pragma once

#include <string>

namespace zm {

inline constexpr const char* NODE_LOCK_DIR = "nodes";
inline constexpr const char* LOGIN_LOCK_DIR = "logins";

struct NodeLease {
    enum class Outcome {
        taken,     // node is this process's until it ends
        all_busy,  // every node of the pool is held by another process
        failed,    // a lock file cannot be used; error says why
    };
    Outcome outcome = Outcome::failed;
    int node = 0;  // taken: the node
    int fd = -1;   // taken: the lock's descriptor, open until release or the process's end
    std::string error;
};

// Takes the lowest free node of 1 to nodes in system_dir (with its closing '/').
NodeLease take_free_node(const std::string& system_dir, int nodes);

// Takes the lowest free login slot of 1 to slots in system_dir: all_busy
// when that many logins are under way on the host.
NodeLease take_login_slot(const std::string& system_dir, int slots);

// Gives a node or slot back before the process ends.
void release(NodeLease& lease);

// What take_free_node would find, looked at without making, locking or
// opening anything for writing: for --check. text is one line for the sysop.
struct NodePoolLook {
    NodeLease::Outcome outcome = NodeLease::Outcome::failed;
    int node = 0;       // taken: the node a start would take now
    std::string text;   // "Node pool: ..."
    std::string error;  // failed: the reason a real start would stop with
};
NodePoolLook look_at_node_pool(const std::string& system_dir, int nodes);
// The same of the login slots ("Login slots: ...").
NodePoolLook look_at_login_slots(const std::string& system_dir, int slots);

// The one line a caller reads when every node is busy, without its line
// end, and the sysop's words for it.
std::string all_nodes_busy_line(int nodes);
std::string all_nodes_busy(int nodes);

// The same when every login slot is taken.
std::string logins_full_line();
std::string logins_full(int slots);

}  // namespace zm
