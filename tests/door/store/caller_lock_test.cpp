// The caller lock that keeps one game per caller at a time: one file per
// caller whatever the case of his name, the holder's node told to another,
// a lock gone with its process, and nothing but a directory and a regular
// file used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "store/caller_lock.h"
#include "support/door_test_support.h"
#include "support/held_in_child.h"

namespace zm::test {
namespace {

constexpr const char* CALLER = "JOHN DOE";

TEST(CallerLock, OneFilePerCallerWhateverTheCaseOfHisName) {
    EXPECT_EQ(caller_lock_name("John Doe"), "6a6f686e20646f65.lock");
    EXPECT_EQ(caller_lock_name("JOHN DOE"), caller_lock_name("john doe"));
    // Only ASCII letters fold, as in the user store: code page 437's are bytes.
    EXPECT_EQ(caller_lock_name("J\x8e/.."), "6a8e2f2e2e.lock");
    EXPECT_NE(caller_lock_name("\x84"), caller_lock_name("\x8e"));
}

// A lock held in a child process, which waits until it is killed.
class LockHolder : public HeldInChild {
public:
    LockHolder(const std::string& dir, const std::string& name, int node)
        : HeldInChild([&] { return lock_caller(dir, name, node).outcome == CallerLock::Outcome::taken ? 1 : 0; }) {}
    bool taken() const { return result() == 1; }
};

TEST(CallerLock, AnotherNodesLockNamesItsNodeAndDiesWithItsProcess) {
    TempDir dir;
    LockHolder holder(dir.path(), "John Doe", 7);
    ASSERT_TRUE(holder.taken());

    const CallerLock refused = lock_caller(dir.path(), "JOHN DOE", 2);
    EXPECT_EQ(refused.outcome, CallerLock::Outcome::held_elsewhere);
    EXPECT_EQ(refused.holder_node, 7);
    EXPECT_EQ(lock_caller(dir.path(), "Jane Doe", 2).outcome, CallerLock::Outcome::taken) << "another caller";

    holder.kill();  // SIGKILL: the kernel drops the lock at once
    LockHolder next(dir.path(), "john doe", 3);
    EXPECT_TRUE(next.taken());
    EXPECT_EQ(lock_caller(dir.path(), "John Doe", 2).holder_node, 3);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + CALLER_LOCK_DIR))
        files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{caller_lock_name("Jane Doe"), caller_lock_name("John Doe")}));
}

TEST(CallerLock, OnlyADirectoryAndARegularFileAreUsed) {
    TempDir dir;
    TempDir elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.path(), dir.path() + CALLER_LOCK_DIR);
    CallerLock lock = lock_caller(dir.path(), CALLER, 1);
    EXPECT_EQ(lock.outcome, CallerLock::Outcome::failed);
    EXPECT_EQ(lock.error, dir.path() + CALLER_LOCK_DIR + " is a symbolic link");

    std::filesystem::remove(dir.path() + CALLER_LOCK_DIR);
    std::filesystem::create_directory(dir.path() + CALLER_LOCK_DIR);
    const std::string file = dir.path() + CALLER_LOCK_DIR + "/" + caller_lock_name(CALLER);
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    lock = lock_caller(dir.path(), CALLER, 1);  // a FIFO would hang it here
    EXPECT_EQ(lock.outcome, CallerLock::Outcome::failed);
    EXPECT_EQ(lock.error, "the caller lock " + file + " is a FIFO");

    std::filesystem::remove(file);
    std::filesystem::create_symlink(elsewhere.path() + "target", file);
    lock = lock_caller(dir.path(), CALLER, 1);
    EXPECT_EQ(lock.outcome, CallerLock::Outcome::failed);
    EXPECT_EQ(lock.error, "the caller lock " + file + " is a symbolic link");
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "target"));
}

}  // namespace
}  // namespace zm::test
