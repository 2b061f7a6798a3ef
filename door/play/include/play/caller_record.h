// The caller's record under the door host: his time, his deposit counters
// and debt in the user store, the game's result as it goes back to the
// board, and the forfeit that ends his call.
//
// The counters are read from the user store when he comes (the store
// checked whole first) and every change is stored as a delta, so that two
// nodes depositing for one caller both count. A store merely locked at the
// start costs only its counters: each deposit is tried when it is made,
// and the debt is read again at the end.
#pragma once

#include <cstdint>
#include <string>

#include "board/write_back.h"
#include "host/host_services.h"
#include "host/time_account.h"
#include "play/caller_terminal.h"
#include "play/door_clock.h"
#include "play/door_config.h"
#include "play/game_files.h"
#include "store/user_store.h"

namespace zm {

class CallerRecord {
public:
    // The caller config names, into user (his name shown, his terminal
    // settings) and his counters from the user store; date is kept current
    // with his time. terminal tells whether he is still there (and drops the
    // call after a forfeit), files take the log lines and lost records.
    CallerRecord(const DoorConfig& config, DoorClock clock, UserRecord& user, HostDate& date,
                 CallerTerminal& terminal, GameFiles& files);
    CallerRecord(const CallerRecord&) = delete;
    CallerRecord& operator=(const CallerRecord&) = delete;

    // The caller a login named: his name, his minutes (his clock starts
    // again now) and his counters.
    void admit(const std::string& name, std::int32_t minutes);

    // ---- His time: see HostServices ----
    std::int16_t time_left();  // also keeps the date current
    // Milliseconds until his time is used up by the clock alone; 0 once it is.
    std::int64_t time_left_ms(std::int64_t now_ms);
    void adjust_time(std::int32_t minutes);

    // ---- His counters ----
    bool refresh_status();
    // Writes changed counters to the user store; true once committed (or
    // when nothing changed). On failure the counters go back to what the
    // store holds and the system log says why. Once the caller is gone (a
    // hang-up also ends a wait begun before) the wait ends soon after he
    // went.
    bool store_record();
    std::int64_t debt_minutes() const { return debt_minutes_; }
    // Why the user store cannot be used, or empty (see DoorHost).
    const std::string& unusable_store() const { return unusable_store_; }

    // ---- The board ----
    // The game's result as the board should see it, so far.
    GameResult result();
    // The results written back for the board (once a game), and their line
    // in the system log.
    void give_results();
    // The call ends by the game's forfeit: the adjustment just before took
    // its time.
    void forfeit();
    // After a forfeit: the call dropped where the door can, or the board asked.
    void ask_board_to_drop_call();

private:
    // The caller's counters from the user store (checked whole first with
    // check), into the user record.
    void take_in_counters(bool check);
    // A logged-in player's minutes left, kept for his account.
    void keep_account_time();
    void keep_date_current();
    void log(const std::string& line) { files_.write_system_log(line); }

    DoorClock clock_;
    UserRecord& user_;
    HostDate& date_;
    CallerTerminal& terminal_;
    GameFiles& files_;
    const WriteBackPlan write_back_;
    std::string login_name_;  // his name as given, for his account
    TimeAccount account_;
    UserStore store_;

    BankCounters stored_;              // the counters as the user store has them
    std::int64_t debt_minutes_ = 0;    // the caller's debt, as it is to be stored
    bool debt_known_ = true;           // false while a store locked at the start has not given it
    std::int64_t last_adjustment_ = 0; // minutes the last adjust_time added
    bool forfeited_ = false;
    std::int64_t forfeit_minutes_ = 0; // the forfeit's own adjustment
    bool results_given_ = false;
    bool admitted_ = false;            // admit named the caller
    bool time_limit_written_ = false;  // the board's EXITINFO.BBS holds the time left now
    std::int32_t taken_in_minutes_1_ = 0;  // bank_minutes_1 already taken off the time
    std::string unusable_store_;       // why the user store cannot be used, or empty
};

}  // namespace zm
