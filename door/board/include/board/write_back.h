// What a game's result gives the board: the files a board reads back after
// a door (its minute bank, the caller's time left), the caller's debt where
// a loss is larger than his bank, and the request to drop the call after a
// forfeit.
//
// Which board reads what is one table of data (write_back.cpp). The plan is
// made at the start without writing (--check prints it); the files are
// written when the game ends, each whole: a temporary file beside it, then
// a rename, so a board never reads half of one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/dropfile.h"

namespace zm {

// The result of a game as the board should see it.
struct GameResult {
    // The game's own changes to the caller's time: stakes taken and
    // winnings credited. Not the minutes the clock took while he played
    // (the board charges those itself), and not the time a forfeit takes
    // (ending the call takes it).
    std::int64_t net_minutes = 0;
    std::int64_t deposited_minutes = 0;  // moved to the user store's counters
    bool forfeited = false;
    // Time left at the end as the game saw it: below 0 after a forfeit.
    std::int64_t minutes_left = 0;
    // Anything for the board to hear of.
    bool changed() const { return net_minutes != 0 || deposited_minutes != 0 || forfeited; }
};

enum class WriteBackKind {
    none,           // the board reads nothing back: results stay in the door
    moduser_dat,    // MODUSER.DAT in the drop file's directory: line 9, net minutes, signed
    door_sys_bank,  // the 52-line DOOR.SYS itself: line 42, the new minute bank
    exitinfo_time,  // EXITINFO.BBS: its time-limit field, the minutes left; a new time stamp
    account_time,   // a player without a board: his account's minutes left today, in the user store
};

// Line 9 of MODUSER.DAT, and line 42 of a 52-line DOOR.SYS.
inline constexpr int MODUSER_MINUTES_LINE = 9;
inline constexpr int DOOR_SYS_BANK_LINE = 42;
inline constexpr int DOOR_SYS_LONG_LINES = 52;
inline constexpr int DOOR_SYS_ELEBBS_LINES = 53;  // the 52-line form and EleBBS's one more
inline constexpr const char* MODUSER_NAME = "MODUSER.DAT";
inline constexpr const char* HANGUP_NAME = "hangup.now";

struct WriteBackPlan {
    WriteBackKind kind = WriteBackKind::none;
    std::string path;    // the file written; empty for none
    std::string fields;  // what goes into it ("line 9: the game's net minutes, signed")
    // Why this file, or why none ("WWIV reads no drop file back"), and what
    // the sysop must switch on in the board for it to be read.
    std::string reason;
    std::string board_setting;
    bool disabled = false;  // --no-write-back: nothing is written
    // Why a board that reads a result back gets none from this entry, for
    // the SYSTEM.LOG line of a game that changed the caller's time ("no
    // bank on line 42; give --bank-minutes"); empty where nothing is amiss.
    std::string unwritten;

    // The caller's minute bank at the board, where the door knows it, and
    // from where ("line 42", "--bank-minutes"). Unknown counts as 0.
    std::optional<std::int64_t> bank_minutes;
    std::string bank_from;
    bool uses_bank() const { return kind == WriteBackKind::moduser_dat || kind == WriteBackKind::door_sys_bank; }

    // A forfeit asks the board to drop the call with hangup.now in this
    // directory; empty when the board offers no such file (hangup_reason
    // then says why).
    std::string hangup_dir;
    std::string hangup_reason;
};

// The plan for drop (null without a drop file), read from drop_path.
// bank_option is --bank-minutes; getenv gives the board's environment
// ($SBBSNODE).
WriteBackPlan plan_write_back(const DropInfo* drop, const std::string& drop_path,
                              std::optional<std::int64_t> bank_option, bool no_write_back,
                              const char* (*getenv)(const char*));

// The plan for a player logged in to an account of the user store at
// store_path: his minutes left today are kept there. daily_minutes is what
// each day gives, for --check.
WriteBackPlan plan_account_write_back(const std::string& store_path, int daily_minutes);

// A board's minute bank is never taken below zero: what a loss takes
// beyond it becomes the caller's debt, and the debt is paid from his next
// winnings before anything is written back.
struct BankSettlement {
    std::int64_t written = 0;     // the change the board is given
    std::int64_t debt_paid = 0;   // taken from winnings
    std::int64_t debt_added = 0;  // the part of a loss beyond the bank
    std::int64_t debt_after = 0;
};
// net: the game's net minutes; bank and debt: what they are now (below 0
// counts as 0).
BankSettlement settle_bank(std::int64_t net, std::int64_t bank, std::int64_t debt);

// The lines of a DOOR.SYS as the board wrote them, blank ones at the end
// and all (a DOS end-of-file mark is none).
std::size_t door_sys_lines(std::string_view text);
// The board's DOOR.SYS with line 42 holding bank (digits only) and every
// other byte as it was; nullopt when the file has fewer than 42 lines.
std::optional<std::string> door_sys_with_bank(std::string_view original, std::int64_t bank);
// The board's EXITINFO.BBS with its time-limit field holding minutes (0 to
// 32767) and every other byte as it was; nullopt when no layout fits its size.
std::optional<std::string> exitinfo_with_time_limit(std::string_view original, std::int64_t minutes);
// MODUSER.DAT that changes nothing but the minute bank, by minutes.
std::string moduser_dat(std::int64_t minutes);

// What the write-back did, for the one system-log line it makes.
struct WriteBackOutcome {
    bool written = false;       // the file was replaced
    std::string failure;        // "cannot write PATH: REASON"; empty on success or nothing to write
    std::string failed_path;    // the file that could not be written
    BankSettlement settlement;  // where the bank counts (the debt to keep)
    std::string log_line;       // "Door : ..." for SYSTEM.LOG; empty when nothing happened
};

// Writes what plan says for result, for caller (his name for the log line)
// with debt as the user store holds it. now is the wall clock: a rewritten
// EXITINFO.BBS gets a time stamp that differs from the board's. A result
// with nothing for the board writes nothing.
//
// keep_debt, when given, keeps a changed debt in the user store before the
// board's file is written, and puts it back if the file then fails: the
// board and the store never disagree on what was paid. A debt the store
// does not take stays as it was: winnings then reach the board whole, and
// what a loss takes beyond the bank is given up.
using KeepDebt = std::function<bool(std::int64_t debt)>;
WriteBackOutcome write_back(const WriteBackPlan& plan, const GameResult& result, std::int64_t debt,
                            std::string_view caller, std::time_t now, const KeepDebt& keep_debt = {});

// hangup.now in dir; empty on success, else why not ("cannot write PATH: REASON").
std::string write_hangup_request(const std::string& dir);

}  // namespace zm
