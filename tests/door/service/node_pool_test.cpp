// The node pool: the lowest free node to each process, a node freed when
// its process dies however it dies, all busy said as such, --check's look
// that takes nothing, and nothing but a directory and regular files used.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "service/node_pool.h"
#include "support/door_test_support.h"
#include "support/held_in_child.h"

namespace zm::test {
namespace {

// A node taken in a child process, which holds it until it is killed.
class NodeHolder : public HeldInChild {
public:
    NodeHolder(const std::string& dir, int nodes)
        : HeldInChild([&] {
              const NodeLease lease = take_free_node(dir, nodes);
              return lease.outcome == NodeLease::Outcome::taken ? lease.node : -1;
          }) {}
    int node() const { return result(); }
};

TEST(NodePool, EachProcessTakesTheLowestFreeNodeAndAKilledOneFreesItsNode) {
    TempDir dir;
    std::vector<std::unique_ptr<NodeHolder>> holders;
    for (int expected = 1; expected <= 3; ++expected) {
        holders.push_back(std::make_unique<NodeHolder>(dir.path(), 3));
        EXPECT_EQ(holders.back()->node(), expected);
    }
    const NodeLease busy = take_free_node(dir.path(), 3);
    EXPECT_EQ(busy.outcome, NodeLease::Outcome::all_busy);
    NodePoolLook look = look_at_node_pool(dir.path(), 3);
    EXPECT_EQ(look.outcome, NodeLease::Outcome::all_busy) << look.text;
    EXPECT_EQ(look.text, "Node pool: " + dir.path() + "nodes, nodes 1 to 3: all nodes of 1 to 3 are busy now, "
                         "and a real start would tell the caller so and end");
    // A larger pool goes on past the held ones.
    EXPECT_EQ(look_at_node_pool(dir.path(), 5).node, 4);

    holders[1]->kill();  // node 2, by SIGKILL: nothing but the kernel frees it
    look = look_at_node_pool(dir.path(), 3);
    EXPECT_EQ(look.outcome, NodeLease::Outcome::taken);
    EXPECT_EQ(look.text, "Node pool: " + dir.path() + "nodes, nodes 1 to 3: node 2 is free and would be taken");
    NodeHolder again(dir.path(), 3);
    EXPECT_EQ(again.node(), 2);

    // One lock file per node taken, all regular files, none more.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() + NODE_LOCK_DIR)) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"1.lock", "2.lock", "3.lock"}));
}

// A login slot is a lock of its own, beside the nodes, and one released
// goes to the next connection while its process lives on.
TEST(NodePool, LoginSlotsAreApartFromTheNodesAndGoBackWhenReleased) {
    TempDir dir;
    NodeLease first = take_login_slot(dir.path(), 2);
    NodeLease second = take_login_slot(dir.path(), 2);
    ASSERT_EQ(first.outcome, NodeLease::Outcome::taken) << first.error;
    ASSERT_EQ(second.outcome, NodeLease::Outcome::taken) << second.error;
    EXPECT_EQ(first.node, 1);
    EXPECT_EQ(second.node, 2);
    EXPECT_EQ(take_login_slot(dir.path(), 2).outcome, NodeLease::Outcome::all_busy);
    EXPECT_EQ(NodeHolder(dir.path(), 1).node(), 1) << "the nodes are not the login slots";

    release(first);
    EXPECT_EQ(first.fd, -1);
    NodeLease again = take_login_slot(dir.path(), 2);
    EXPECT_EQ(again.outcome, NodeLease::Outcome::taken);
    EXPECT_EQ(again.node, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() + LOGIN_LOCK_DIR + "/1.lock"));
    for (NodeLease* lease : {&second, &again}) release(*lease);
}

TEST(NodePool, TheLookMakesNothing) {
    TempDir dir;
    const std::string missing = dir.path() + "not-yet/";
    const NodePoolLook look = look_at_node_pool(missing, 4);
    EXPECT_EQ(look.outcome, NodeLease::Outcome::taken);
    EXPECT_EQ(look.node, 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(look_at_node_pool(dir.path(), 4).node, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + NODE_LOCK_DIR));
}

// Something planted where a lock belongs stops the start rather than
// being followed or blocking it.
TEST(NodePool, OnlyADirectoryAndRegularFilesAreUsed) {
    struct Case {
        const char* what;
        void (*plant)(const std::string& system_dir);
        const char* error_end;
    };
    const Case cases[] = {
        {"a link as the directory",
         [](const std::string& d) { std::filesystem::create_directory_symlink("/tmp", d + "nodes"); },
         "nodes is a symbolic link"},
        {"a file as the directory", [](const std::string& d) { write_file(d + "nodes", ""); }, "nodes is no directory"},
        {"a link as a lock",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "nodes");
             std::filesystem::create_symlink(d + "elsewhere", d + "nodes/1.lock");
         },
         "nodes/1.lock is a symbolic link"},
        {"a FIFO as a lock",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "nodes");
             ::mkfifo((d + "nodes/1.lock").c_str(), 0644);
         },
         "nodes/1.lock is a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.plant(dir.path());
        const NodeLease lease = take_free_node(dir.path(), 2);
        EXPECT_EQ(lease.outcome, NodeLease::Outcome::failed);
        EXPECT_TRUE(lease.error.ends_with(c.error_end)) << lease.error;
        const NodePoolLook look = look_at_node_pool(dir.path(), 2);
        EXPECT_EQ(look.outcome, NodeLease::Outcome::failed);
        EXPECT_EQ(look.error, lease.error);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "elsewhere"));
    }
}

TEST(NodePool, TheBusyLineCountsTheNodes) {
    EXPECT_EQ(all_nodes_busy_line(1), "The one node is busy now; please call again later.");
    EXPECT_EQ(all_nodes_busy_line(16), "All 16 nodes are busy now; please call again later.");
}

}  // namespace
}  // namespace zm::test
