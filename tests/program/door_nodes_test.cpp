// Many nodes at once: door processes on sixteen nodes play at the same
// moment against one system directory, round after round, and no record of
// any game is lost or torn.
#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "play/door_host.h"
#include "store/system_log.h"
#include "store/user_store.h"
#include "support/door_process.h"

namespace zm::test {
namespace {

constexpr int NODES = 16;
constexpr int ROUNDS = 20;

std::string caller_on(int node) { return format_text("Caller %02d", node); }

// Odd nodes deposit what their pull won, even nodes keep it.
bool deposits(int node) { return node % 2 == 1; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads every door's output until each shows its game screen (false at the guard).
bool all_show_the_screen(std::vector<std::unique_ptr<DoorProcess>>& doors) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_GUARD_MS);
    for (;;) {
        bool all = true;
        std::vector<pollfd> fds;
        for (auto& door : doors) {
            door->drain();
            if (!door->screen().find(game_screen_drawn)) {
                all = false;
                fds.push_back({door->output_fd(), POLLIN, 0});
            }
        }
        if (all) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        poll(fds.data(), fds.size(), 50);
    }
}

TEST(ManyNodes, SixteenNodesAtOnceLoseNoRecord) {
    TempDir dir;
    prepare_system_dir(dir);
    const WinningSecond win = winning_second(std::time(nullptr));
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<DoorProcess>> doors;
        for (int node = 1; node <= NODES; ++node) {
            doors.push_back(std::make_unique<DoorProcess>(
                std::vector<std::string>{"--system-dir", dir.path(), "--node", std::to_string(node), "--user",
                                         caller_on(node), "--baud", "38400", "--idle-timeout", "30"},
                DoorSetup{.frozen_second = win.second}));
            ASSERT_TRUE(doors.back()->started());
        }
        // Everyone at the command prompt, then all pull at once; the
        // depositing half opens the deposit, and all hang up at once: the
        // records of sixteen games (the deposits taken whole, as Enter alone
        // would) go to the shared files together.
        ASSERT_TRUE(all_show_the_screen(doors));
        std::vector<std::size_t> typed_at;
        for (int node = 1; node <= NODES; ++node) {
            typed_at.push_back(doors[node - 1]->screen().mark());
            doors[node - 1]->send(deposits(node) ? "pt" : "p");  // T: deposit
        }
        for (int node = 1; node <= NODES; ++node) {
            ASSERT_TRUE(wait_for_winning_turn(*doors[node - 1])) << "node " << node;
            if (deposits(node)) {
                ASSERT_TRUE(open_deposit_prompt(*doors[node - 1], typed_at[node - 1])) << "node " << node;
            }
        }
        for (int node = 1; node <= NODES; ++node) doors[node - 1]->close_input();
        for (int node = 1; node <= NODES; ++node) {
            SCOPED_TRACE("node " + std::to_string(node));
            EXPECT_EQ(doors[node - 1]->wait_exit(), 0);
        }
    }

    // Every line of both logs is one the test expects, whole (the clock stood
    // still, so even the system log's time stamps are known), and every game
    // has its own.
    std::map<std::string, int> play_lines;
    for (const std::string& line : lines_of(dir.read("HZWSLOTS.LOG"))) ++play_lines[line + "\n"];
    std::map<std::string, int> log_lines;
    for (const std::string& line : lines_of(dir.read(SYSTEM_LOG_NAME))) ++log_lines[line + "\n"];
    const std::string date = play_log_date(win.second);
    const UserStore store(dir.path() + USER_STORE_NAME);
    for (int node = 1; node <= NODES; ++node) {
        SCOPED_TRACE("node " + std::to_string(node));
        const std::string caller = caller_on(node);
        EXPECT_EQ(play_lines[format_text("%s 001 %03d %s\r\n", date.c_str(), win.net_minutes, caller.c_str())],
                  ROUNDS);
        const std::string result =
            deposits(node) ? format_text("HzW SLOT : %s Deposited %d Minutes", caller.c_str(), win.net_minutes)
                           : format_text("HZW SLOT : %03d Minutes Won ", win.net_minutes);
        EXPECT_EQ(log_lines[system_log_line(win.second, node, result)], ROUNDS);
        EXPECT_EQ(log_lines[system_log_line(win.second, node, "Door : caller gone: end of input")], ROUNDS);
        // Deposits of every round add up in the shared user store.
        auto counters = store.load(caller);
        ASSERT_TRUE(counters.has_value()) << store.last_error();
        EXPECT_EQ(counters->minutes_1, deposits(node) ? ROUNDS * win.net_minutes : 0);
    }
    EXPECT_EQ(play_lines.size(), static_cast<std::size_t>(NODES)) << "a torn or foreign play-log line";
    EXPECT_EQ(log_lines.size(), static_cast<std::size_t>(2 * NODES)) << "a torn or foreign system-log line";
}

}  // namespace
}  // namespace zm::test
