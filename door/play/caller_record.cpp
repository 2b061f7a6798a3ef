#include "play/caller_record.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "records/files.h"
#include "store/accounts.h"
#include "terminal/cp437.h"
#include "terminal/signals.h"

namespace zm {

namespace {

// Once the caller is gone the store waits for a lock only until this long
// after he went. A deposit made as he hangs up is stored before the game's
// last records: the play-log line and a few system-log lines (why he went,
// the deposit, the result, what was written back for the board, a line
// that names a lost record), each waiting no longer than its short wait.
// All of them, and the files the board reads back, fit in the grace a
// hang-up signal leaves the door, with half a second to spare.
constexpr int STORE_DEADLINE_AFTER_GONE_MS = 500;
static_assert(STORE_DEADLINE_AFTER_GONE_MS + 6 * GONE_APPEND_WAIT_MS + 500 <=
              door_signals::LEAVE_GRACE_SECONDS * 1000);
// The shortest wait a store still gets when the deadline has passed.
constexpr int STORE_LAST_TRY_MS = 50;

}  // namespace

CallerRecord::CallerRecord(const DoorConfig& config, DoorClock clock, UserRecord& user, HostDate& date,
                           CallerTerminal& terminal, GameFiles& files)
    : clock_(std::move(clock)),
      user_(user),
      date_(date),
      terminal_(terminal),
      files_(files),
      write_back_(config.write_back),
      login_name_(config.user_name),
      account_(config.minutes, clock_.steady_ms()),
      store_(with_slash(config.system_dir) + USER_STORE_NAME) {
    keep_date_current();
    user_.name = shown_name(config.user_name);
    user_.flags = (config.ansi ? FLAG_ANSI : 0u) | (config.clear_screen ? FLAG_CLEAR_SCREEN : 0u);
    take_in_counters(true);
}

void CallerRecord::take_in_counters(bool check) {
    // The store is checked whole once, before the game shows anything. One
    // that is merely locked costs only its counters here: deposits are added
    // to what the store holds, each tried when it is made.
    if (auto counters = store_.load(user_.name, check, USER_STORE_BUSY_WAIT_MS, door_signals::caught_flag())) {
        stored_ = *counters;
    } else if (store_.failure() == StoreFailure::locked) {
        debt_known_ = false;
        log("Door : user store " + store_.path() + " not read at the start: " + store_.last_error() +
            "; each deposit is tried when it is made, the debt read again at the end");
    } else {
        unusable_store_ = "the user store " + store_.path() + " cannot be used (" + store_.last_error() +
                          "): the door stops and leaves it as it is";
        log("Door : " + unusable_store_);
    }
    user_.bank_minutes_1 = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        stored_.minutes_1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    user_.bank_minutes_2 = clamp16(stored_.minutes_2);
    user_.bank_minutes_3 = clamp16(stored_.minutes_3);
    debt_minutes_ = std::max<std::int64_t>(stored_.debt_minutes, 0);
    // Deltas are stored, so the store is compared with what the game sees.
    stored_ = {user_.bank_minutes_1, user_.bank_minutes_2, user_.bank_minutes_3, stored_.debt_minutes};
    taken_in_minutes_1_ = user_.bank_minutes_1;
}

void CallerRecord::admit(const std::string& name, std::int32_t minutes) {
    login_name_ = name;
    user_.name = shown_name(name);
    account_ = TimeAccount(minutes, clock_.steady_ms());
    stored_ = {};
    debt_known_ = true;
    take_in_counters(false);
    admitted_ = true;
}

// ---- Time ------------------------------------------------------------------------------

std::int16_t CallerRecord::time_left() {
    keep_date_current();
    return account_.left(clock_.steady_ms());
}

std::int64_t CallerRecord::time_left_ms(std::int64_t now_ms) {
    if (time_left() <= 0) return 0;
    // The end of the minute in which the time left reaches 0.
    return account_.ms_to_next_minute(now_ms) + (account_.left(now_ms) - 1) * 60'000;
}

void CallerRecord::keep_date_current() {
    const std::time_t now = clock_.wall_seconds();
    std::tm local{};
    localtime_r(&now, &local);
    date_ = HostDate{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
}

void CallerRecord::adjust_time(std::int32_t minutes) {
    last_adjustment_ = account_.adjust(minutes, clock_.steady_ms());
}

// ---- The counters --------------------------------------------------------------------

bool CallerRecord::store_record() {
    const BankCounters now{user_.bank_minutes_1, user_.bank_minutes_2, user_.bank_minutes_3, debt_minutes_};
    if (now == stored_) return true;
    const BankCounters delta{now.minutes_1 - stored_.minutes_1, now.minutes_2 - stored_.minutes_2,
                             now.minutes_3 - stored_.minutes_3, now.debt_minutes - stored_.debt_minutes};
    terminal_.check_signals();
    bool kept = false;
    bool tried = false;
    if (!terminal_.gone()) {
        // A hang-up signal ends the wait: the game's records must all be
        // written within the signal's grace.
        kept = store_.add(user_.name, delta, USER_STORE_BUSY_WAIT_MS, door_signals::caught_flag());
        tried = true;
        terminal_.check_signals();
    }
    if (!kept && terminal_.gone() && (!tried || store_.failure() == StoreFailure::locked)) {
        const std::int64_t left = terminal_.gone_ms() + STORE_DEADLINE_AFTER_GONE_MS - clock_.steady_ms();
        const int busy_wait_ms =
            static_cast<int>(std::clamp<std::int64_t>(left, STORE_LAST_TRY_MS, STORE_DEADLINE_AFTER_GONE_MS));
        kept = store_.add(user_.name, delta, busy_wait_ms);
    }
    if (kept) {
        stored_ = now;
        return true;
    }
    // The record goes back to what the store holds: nothing of the change
    // counts, and nothing tries it again behind the game's back.
    user_.bank_minutes_1 = static_cast<std::int32_t>(stored_.minutes_1);
    user_.bank_minutes_2 = static_cast<std::int16_t>(stored_.minutes_2);
    user_.bank_minutes_3 = static_cast<std::int16_t>(stored_.minutes_3);
    debt_minutes_ = stored_.debt_minutes;
    // The caller is told of a deposit not made; of a debt nobody is.
    if (delta.debt_minutes != 0) files_.count_lost();
    const bool deposit = delta.minutes_1 != 0 || delta.minutes_2 != 0 || delta.minutes_3 != 0;
    const std::int64_t minutes = deposit ? delta.minutes_1 : delta.debt_minutes;
    log(format_text("Door : %s's %s of %lld minute%s not made: user store %s: %s", user_.name.c_str(),
                    deposit ? "deposit" : "debt change", static_cast<long long>(minutes), minutes == 1 ? "" : "s",
                    store_.path().c_str(), store_.last_error().c_str()));
    return false;
}

bool CallerRecord::refresh_status() {
    const bool kept = store_record();
    std::int64_t deposited = static_cast<std::int64_t>(user_.bank_minutes_1) - taken_in_minutes_1_;
    if (deposited > 0) account_.take_deposit(deposited);
    taken_in_minutes_1_ = user_.bank_minutes_1;
    return kept;
}

// ---- The board ----------------------------------------------------------------------------

GameResult CallerRecord::result() {
    GameResult result;
    // The forfeit's own adjustment is no loss for the board: ending the
    // call takes that time. It takes the winnings he had not deposited
    // with it; his losses and his deposits stand.
    result.net_minutes = account_.adjusted() - forfeit_minutes_;
    if (forfeited_) result.net_minutes = std::min(result.net_minutes, account_.deposited());
    result.deposited_minutes = account_.deposited();
    result.forfeited = forfeited_;
    result.minutes_left = time_left();
    return result;
}

void CallerRecord::give_results() {
    if (results_given_) return;
    results_given_ = true;
    if (write_back_.kind == WriteBackKind::account_time) {
        keep_account_time();
        return;
    }
    // A store locked at the start gave no debt: the winnings pay it only
    // once it is known.
    if (!debt_known_ && write_back_.uses_bank() && !write_back_.disabled) {
        const int wait = terminal_.gone() ? STORE_LAST_TRY_MS : USER_STORE_BUSY_WAIT_MS;
        if (auto counters = store_.load(user_.name, false, wait, door_signals::caught_flag())) {
            debt_known_ = true;
            debt_minutes_ += std::max<std::int64_t>(counters->debt_minutes, 0) - stored_.debt_minutes;
            stored_.debt_minutes = counters->debt_minutes;
        }
    }
    // The debt is stored before the board's file is written, so that a
    // store that fails cannot leave the board paid and the debt still owed.
    const auto keep_debt = [this](std::int64_t debt) {
        debt_minutes_ = debt;
        return store_record();
    };
    const WriteBackOutcome outcome =
        write_back(write_back_, result(), debt_minutes_, user_.name, clock_.wall_seconds(), keep_debt);
    if (!outcome.log_line.empty()) log(outcome.log_line);
    if (!outcome.failure.empty()) files_.report_lost(outcome.failure, false);
    debt_minutes_ = outcome.settlement.debt_after;
    time_limit_written_ = outcome.written && write_back_.kind == WriteBackKind::exitinfo_time;
}

void CallerRecord::keep_account_time() {
    // A login that never named a caller has no account's time to keep.
    if (!admitted_) return;
    const std::int64_t left = std::max<std::int64_t>(result().minutes_left, 0);
    const AccountStore accounts(write_back_.path);
    const std::string where = shown_outside_text(accounts.path(), false);
    const AccountStore::Change change = accounts.set_minutes_left(login_name_, left);
    if (change == AccountStore::Change::done) {
        log("Door : " + user_.name + " has " + std::to_string(left) + (left == 1 ? " minute" : " minutes") +
            " left today, kept in " + where);
        return;
    }
    // The sysop may remove an account while its player plays.
    const std::string why = change == AccountStore::Change::no_account ? "the account was removed during the game"
                                                                          : accounts.last_error();
    log("Door : " + user_.name + "'s minutes left today (" + std::to_string(left) + ") not kept in " + where + ": " +
        why);
    if (change != AccountStore::Change::no_account)
        files_.report_lost("cannot write " + accounts.path() + ": " + why, false);
}

void CallerRecord::forfeit() {
    if (forfeited_) return;
    forfeited_ = true;
    forfeit_minutes_ = last_adjustment_;
}

void CallerRecord::ask_board_to_drop_call() {
    const std::string& name = user_.name;
    std::string how;
    if (terminal_.hang_up()) how = "the connection is shut down";
    const WriteBackPlan& plan = write_back_;
    if (!plan.hangup_dir.empty()) {
        if (const std::string failure = write_hangup_request(plan.hangup_dir); failure.empty()) {
            how += (how.empty() ? "" : " and ") + std::string(HANGUP_NAME) + " written in " +
                   shown_outside_text(plan.hangup_dir, false) + " for the board";
        } else {
            log("Door : " + name + " forfeited the call" + (how.empty() ? "" : ": " + how) +
                ", but the board could not be asked to drop it: " + failure);
            files_.report_lost(failure, false);
            return;
        }
    }
    // A board that adopts the caller's time limit from its file ends the
    // call once it reads that none is left.
    if (how.empty() && time_limit_written_)
        how = "the board's " + std::string(drop_file_type_name(DropFileType::exitinfo_bbs)) +
              " says 0 minutes are left";
    if (how.empty())
        log("Door : " + name + " forfeited the call, but the board could not be asked to drop it (" +
            plan.hangup_reason + "); the door ends");
    else
        log("Door : " + name + " forfeited the call: " + how);
}

}  // namespace zm
