// The node pool of a service through the real door: concurrent connections
// on distinct nodes, a door killed outright giving its node to the next
// caller, the line a caller reads when every node is busy, the pool's node
// as the game's node, and --check's look at the pool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "door/door.h"
#include "service/node_pool.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

std::vector<std::string> pool_args(const TempDir& dir, const std::string& user, int nodes) {
    return {"--system-dir", dir.path(), "--user", user, "--nodes", std::to_string(nodes), "--idle-timeout", "60"};
}

// The process holding each node of the pool now, as the kernel's locks show
// it (what lslocks would list); 0 where nobody does.
std::map<int, pid_t> node_holders(const TempDir& dir, int nodes) {
    std::map<int, pid_t> holders;
    for (int node = 1; node <= nodes; ++node) {
        const std::string path = dir.path() + NODE_LOCK_DIR + "/" + std::to_string(node) + ".lock";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        holder.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
        holders[node] = held ? holder.l_pid : 0;
        if (fd >= 0) ::close(fd);
    }
    return holders;
}

std::string caller_name(int i) { return "Pool Caller " + std::to_string(i); }

TEST(NodePool, SixteenConcurrentDoorsPlayOnDistinctNodesAndAKilledOneFreesItsNode) {
    constexpr int NODES = 16;
    TempDir dir;
    prepare_system_dir(dir);
    std::vector<std::unique_ptr<DoorProcess>> doors;
    // All started at once: the locks, not the order, keep them apart.
    for (int i = 0; i < NODES; ++i) doors.push_back(std::make_unique<DoorProcess>(pool_args(dir, caller_name(i), NODES)));
    for (auto& door : doors) ASSERT_TRUE(door->wait_until(game_screen_drawn)) << door->picture() << door->errors();

    std::map<pid_t, int> node_of;
    for (const auto& [node, pid] : node_holders(dir, NODES)) {
        EXPECT_NE(pid, 0) << "node " << node << " is free";
        EXPECT_TRUE(node_of.emplace(pid, node).second) << "two nodes for one door";
    }
    for (auto& door : doors) EXPECT_EQ(node_of.count(door->pid()), 1u) << "a door without a node";
    // The game keeps each node's activity file, and none beyond the pool.
    for (int node = 1; node <= NODES; ++node)
        EXPECT_EQ(dir.read("USERDOES." + std::to_string(node)), " Plays Zephyrmandolin") << node;
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "USERDOES.17"));

    // One more caller: every node is busy.
    DoorProcess turned_away(pool_args(dir, "One Too Many", NODES));
    EXPECT_EQ(turned_away.wait_exit(), 0);
    EXPECT_EQ(turned_away.output(), "All 16 nodes are busy now; please call again later.\r\n");
    EXPECT_EQ(turned_away.errors(), "");
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find(" pool 1-16  Door : all nodes of 1 to 16 are busy: a caller is let go\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);

    // Four killed outright; the next four callers get just their nodes,
    // lowest first.
    std::set<int> freed;
    for (int i : {2, 7, 9, 13}) {
        freed.insert(node_of[doors[i]->pid()]);
        ASSERT_EQ(kill(doors[i]->pid(), SIGKILL), 0);
        EXPECT_EQ(doors[i]->wait_exit(), 128 + SIGKILL);
    }
    for (int node : freed) {
        doors.push_back(std::make_unique<DoorProcess>(pool_args(dir, "Next " + std::to_string(node), NODES)));
        ASSERT_TRUE(doors.back()->wait_until(game_screen_drawn)) << doors.back()->picture() << doors.back()->errors();
        EXPECT_EQ(node_holders(dir, NODES)[node], doors.back()->pid());
    }

    for (std::size_t i = 0; i < doors.size(); ++i) {
        if (i == 2 || i == 7 || i == 9 || i == 13) continue;
        doors[i]->close_input();
        EXPECT_EQ(doors[i]->wait_exit(), 0) << doors[i]->errors();
    }
    for (const auto& [node, pid] : node_holders(dir, NODES)) EXPECT_EQ(pid, 0) << "node " << node << " still held";
}

// The pool's node is the game's: the caller lock names it, and so does the
// line in SYSTEM.LOG.
TEST(NodePool, ThePoolsNodeIsTheGamesNode) {
    TempDir dir;
    prepare_system_dir(dir);
    DoorProcess first(pool_args(dir, "Same Caller", 4));
    ASSERT_TRUE(first.wait_until(game_screen_drawn)) << first.picture();
    DoorProcess second(pool_args(dir, "Same Caller", 4));
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_NE(second.output().find("You are already playing on node 1: one game at a time."), std::string::npos)
        << second.picture();
    EXPECT_NE(dir.read(SYSTEM_LOG_NAME).find(" node 2  Door : Same Caller is already playing on node 1: no second game\n"),
              std::string::npos)
        << dir.read(SYSTEM_LOG_NAME);
    first.close_input();
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST(NodePool, CheckTellsTheNodeAStartWouldTake) {
    TempDir dir;
    prepare_system_dir(dir);
    // The report, its wrapped lines joined again.
    auto check = [&dir]() {
        std::vector<std::string> args = pool_args(dir, "Checked Caller", 2);
        args.push_back("--check");
        DoorProcess door(args);
        EXPECT_EQ(door.wait_exit(), 0) << door.picture() << door.errors();
        std::string report = door.output();
        for (std::size_t at; (at = report.find("\n  ")) != std::string::npos;) report.replace(at, 3, " ");
        return report;
    };
    const std::string pool = "Node pool: " + dir.path() + "nodes, nodes 1 to 2: ";
    EXPECT_NE(check().find(pool + "node 1 is free and would be taken\n"), std::string::npos);

    DoorProcess one(pool_args(dir, "Caller One", 2));
    ASSERT_TRUE(one.wait_until(game_screen_drawn)) << one.picture();
    EXPECT_NE(check().find(pool + "node 2 is free and would be taken\n"), std::string::npos);

    DoorProcess two(pool_args(dir, "Caller Two", 2));
    ASSERT_TRUE(two.wait_until(game_screen_drawn)) << two.picture();
    const std::string busy = check();
    EXPECT_NE(busy.find(pool + "all nodes of 1 to 2 are busy now, and a real start would tell the caller so and end\n"),
              std::string::npos)
        << busy;
    EXPECT_NE(busy.find("The door would not play now: all nodes of 1 to 2 are busy.\n"), std::string::npos) << busy;
    for (DoorProcess* door : {&one, &two}) {
        door->close_input();
        EXPECT_EQ(door->wait_exit(), 0);
    }
}

TEST(NodePool, AFixedNodeOrALoginCapWithoutThePoolIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--nodes", "4", "--node", "2"}, "zephyrmandolin: --node and --nodes exclude each other (see --help)\n"},
        {{"--max-logins", "4"},
         "zephyrmandolin: --max-logins caps the logins of a node pool: give --nodes too (see --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        std::vector<std::string> args{"--system-dir", dir.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        DoorProcess door(args);
        EXPECT_EQ(door.wait_exit(), 2);
        EXPECT_EQ(door.errors(), c.error);
        EXPECT_FALSE(std::filesystem::exists(dir.path() + NODE_LOCK_DIR));
    }
}

}  // namespace
}  // namespace zm::test
