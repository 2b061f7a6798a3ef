// A real start on its way from the plan to the game (start_up.cpp), and
// every way it ends before the game or instead of it: the kind of stop, its
// words in one table and the one path that prints and logs it and gives the
// exit status (stops.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "start_plan.h"

#include "door/door.h"
#include "play/door_host.h"
#include "service/node_pool.h"
#include "store/caller_lock.h"
#include "terminal/connection.h"

namespace zm {

enum class StopKind : std::uint8_t {
    cannot_start,              // a reason of the plan, the records, the node pool, the login or the lock
    store_unusable,            // ... the user store's, already in SYSTEM.LOG by the door host
    no_peers_served,           // rlogin's allow list cannot be used: the peer is refused
    cannot_create_system_dir,
    account_day_unreadable,    // the user store did not give the account's minutes for today
    peer_not_allowed,          // an rlogin peer --allow does not name
    no_handshake,              // ... that sent no good handshake
    no_client_user,            // ... whose handshake names nobody
    client_user_with_at,       // ... or a name with the door's board mark
    all_nodes_busy,            // every node of --nodes is taken
    logins_full,               // ... or every login slot (--max-logins)
    left_the_login,            // the caller went, or failed, at the login
    no_minutes_today,          // the account's minutes for today are used up
    playing_elsewhere,         // the caller's lock is held on another node
};

struct Stop {
    StopKind kind;
    std::string reason;       // for stderr and SYSTEM.LOG; empty: nothing to say
    std::string caller_line;  // for the caller; empty: none of his own
};

// The stop of kind, its words filled in with values ("{N}" is values[N]).
Stop stop_for(StopKind kind, std::initializer_list<std::string_view> values = {});

// A start on its way to the game: each step takes it on from where the one
// before left it.
struct Start {
    const CommandLine& line;
    const DoorBuild& build;
    StartProbe probe;
    StartPlan plan;
    DoorConfig config;  // the plan's, with the pool's node and what the connection tells
    std::unique_ptr<Connection> connection;
    std::optional<DoorHost> host;
    std::optional<CallerLock> lock;
    // A connection of the pool whose caller is not known yet holds a login
    // slot; the node comes once he is (on_pool_node).
    std::optional<NodeLease> login_slot;
    bool on_pool_node = false;
};

// The place a start's SYSTEM.LOG lines are stamped with: its node, or the
// pool's while it has none of it.
std::string log_place(const Start& start);

// After the caller's game, or instead of it: the results given back, the
// terminal as it was, the held stderr lines; the exit status.
int end_game(Start& start);

// The one stop path: the stop printed, logged and told as its kind says,
// and the exit status it ends with.
int end_start(Start& start, const Stop& stop);

}  // namespace zm
