// One game per caller at a time, across all nodes of a system directory.
//
// Each caller has a lock file in the directory CALLER_LOCK_DIR of the
// system directory, named by the hex bytes of his name in lower case (names
// compare as the user store compares them: ASCII letters without regard to
// case), so there is one small file per caller, never more. The lock is an
// flock of the file, held on a read-only descriptor, which the kernel drops
// when the process ends however it ends: a node killed with SIGKILL leaves
// nothing to clean up. A record lock on the byte at the holder's node
// number plus one tells another node that number.
#pragma once

#include <string>
#include <string_view>

namespace zm {

inline constexpr const char* CALLER_LOCK_DIR = "callers";

struct CallerLock {
    enum class Outcome {
        taken,           // this process holds the lock until it ends
        held_elsewhere,  // another process holds it
        failed,          // the lock file cannot be used; error says why
    };
    Outcome outcome = Outcome::failed;
    int holder_node = -1;  // held_elsewhere: the holder's node, -1 when it cannot be told
    std::string path;      // the lock file
    std::string error;
};

// The lock file's name for a caller: the hex of his name's bytes, ASCII
// letters in lower case, and ".lock".
std::string caller_lock_name(std::string_view name);

// Takes the caller's lock for this process, for the rest of its life (the
// descriptor stays open on purpose, closed on exec). The directory and the
// file are made where missing, and used only as what they are: a directory
// and a regular file, never through a symbolic link.
CallerLock lock_caller(const std::string& system_dir, std::string_view name, int node);

// What lock_caller would find, looked at without making, opening for
// writing or locking anything: for --check. A holder is seen by its node
// mark; failed carries lock_caller's words.
struct CallerLockLook {
    enum class Outcome {
        free,            // the lock file is there and nobody holds it
        will_be_made,    // the directory or the file is made at the start
        held_elsewhere,  // another node holds it now (holder_node)
        failed,          // the start would stop; error says why
    };
    Outcome outcome = Outcome::failed;
    int holder_node = -1;
    std::string path;  // the lock file
    std::string error;
};
CallerLockLook look_at_caller_lock(const std::string& system_dir, std::string_view name);

}  // namespace zm
