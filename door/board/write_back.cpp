/*
 * Decides how a door game's result reaches the bulletin board that started it, and then delivers
 * it. plan_write_back matches the board and drop-file type against READ_BACKS and gathers the
 * target file, the minute bank and the reasons in a WriteBackPlan, while plan_account_write_back
 * does so for a player without a board. write_back takes the plan with the game's result, splits
 * the net minutes between bank and debt in settle_bank, builds the new file content with one of
 * the rewriting helpers and replaces the file. A changed debt goes to the user store before the
 * board's file is touched, and is put back if that file cannot be written.
 */
#include "board/write_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "board/boards.h"
#include "host/host_services.h"
#include "records/files.h"

namespace zm {

namespace {

// What each board reads back after a door, by the drop-file type it was
// set up with (std::nullopt: any type). The first row that fits is taken.
struct ReadBack {
    Board board;
    std::optional<DropFileType> type;
    WriteBackKind kind;
    const char* reason;         // why this, or why nothing
    const char* board_setting;  // what the sysop switches on in the board, or nullptr
};

constexpr const char* SYNCHRONET_SETTING = "the program's \"Modify User Data\" set to Yes";

// Row order matters: a board's rows for one drop-file type must stand before its std::nullopt row,
// which fits any type and would hide them. Synchronet with DOOR.SYS gets door_sys_bank from the
// first row, while a type without its own Synchronet row falls through to moduser_dat.
constexpr ReadBack READ_BACKS[] = {
    {Board::synchronet, DropFileType::door_sys, WriteBackKind::door_sys_bank,
     "Synchronet reads line 42 of a 52-line DOOR.SYS back as the caller's minute bank", SYNCHRONET_SETTING},
    {Board::synchronet, DropFileType::dorinfo_def, WriteBackKind::none,
     "after a DORINFO door Synchronet reads only flags and security back (from EXITINFO.BBS), no minutes; "
     "set the program up with DOOR32.SYS or DOOR.SYS",
     nullptr},
    {Board::synchronet, DropFileType::exitinfo_bbs, WriteBackKind::none,
     "Synchronet reads only flags and security back from EXITINFO.BBS, no minutes; set the program up with "
     "DOOR32.SYS or DOOR.SYS",
     nullptr},
    {Board::synchronet, DropFileType::pcboard_sys, WriteBackKind::none,
     "after a PCBOARD.SYS door Synchronet reads only security and expiry back (from USERS.SYS), no minutes; "
     "set the program up with DOOR32.SYS or DOOR.SYS",
     nullptr},
    {Board::synchronet, std::nullopt, WriteBackKind::moduser_dat,
     "Synchronet reads MODUSER.DAT from the drop file's directory; line 9 adjusts the caller's minute bank",
     SYNCHRONET_SETTING},
    {Board::elebbs, std::nullopt, WriteBackKind::exitinfo_time,
     "EleBBS adopts an EXITINFO.BBS whose time stamp changed; its time limit is the minutes left", nullptr},
    {Board::unknown, DropFileType::exitinfo_bbs, WriteBackKind::exitinfo_time,
     "boards that write EXITINFO.BBS adopt it when its time stamp changed; its time limit is the minutes left",
     nullptr},
    {Board::wwiv, std::nullopt, WriteBackKind::none,
     "WWIV reads no drop file back (it reads its own user record again after a door)", nullptr},
    {Board::mystic, std::nullopt, WriteBackKind::none,
     "Mystic reads no drop file back (it reads its own user record again after a door)", nullptr},
    {Board::enigma, std::nullopt, WriteBackKind::none, "ENiGMA reads nothing back and removes the drop file",
     nullptr},
    {Board::magicka, std::nullopt, WriteBackKind::none, "Magicka reads nothing back", nullptr},
    {Board::talisman, std::nullopt, WriteBackKind::none, "Talisman reads nothing back", nullptr},
    {Board::unknown, std::nullopt, WriteBackKind::none,
     "the board is not known, so nothing is written for it to read (--board-type names it)", nullptr},
};

// A board's DOOR.SYS or EXITINFO.BBS is a few KiB: anything larger is
// none the door should rewrite.
constexpr std::size_t BOARD_FILE_LIMIT = 64 * 1024;

// The pointer leads into the static table, so it stays valid and must not be freed. A board
// without a fitting row gives nullptr, which the caller has to check.
const ReadBack* read_back_for(Board board, DropFileType type) {
    for (const ReadBack& row : READ_BACKS)
        if (row.board == board && (!row.type || *row.type == type)) return &row;
    return nullptr;
}

// The lines of a text file with their line ends, the last one as it ends.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
    // The views point into the caller's text, which must outlive them. Joined again they give the
    // text byte for byte, which door_sys_with_bank relies on. "a\r\nb" gives "a\r\n" and "b";
    // "a\n" gives one line, with no empty line after it; empty text gives none.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return lines;
}

// Only a gain needs a sign added, since std::to_string writes the minus itself: 5 gives "+5", 0
// gives "0" and -5 gives "-5".
std::string signed_minutes(std::int64_t minutes) {
    std::string text = minutes > 0 ? "+" : "";
    text += std::to_string(minutes);
    return text;
}

std::string minutes_text(std::int64_t minutes) {
    return std::to_string(minutes) + (minutes == 1 || minutes == -1 ? " minute" : " minutes");
}

// The part of the log line that tells of the debt, or empty.
std::string debt_text(const BankSettlement& settled, std::int64_t debt_before) {
    // The earlier debt is needed because a debt paid off in full leaves debt_after at 0, and the
    // log should still say so. With a debt of 10 and a win of 30 the text is "; 10 minutes of
    // winnings paid debt, debt now 0 minutes".
    std::string text;
    if (settled.debt_paid > 0)
        text += "; " + minutes_text(settled.debt_paid) + " of winnings paid debt";
    if (settled.debt_added > 0)
        text += "; " + minutes_text(settled.debt_added) + " of the loss beyond the bank kept as debt";
    if (settled.debt_after > 0 || debt_before > 0) text += ", debt now " + minutes_text(settled.debt_after);
    return text;
}

}  // namespace

// The path names the user store and is there to describe the plan: write_back returns early for
// account_time and replaces no file.
WriteBackPlan plan_account_write_back(const std::string& store_path, int daily_minutes) {
    WriteBackPlan plan;
    plan.kind = WriteBackKind::account_time;
    plan.path = store_path;
    plan.fields = "the account's minutes left today (the accounts table)";
    plan.reason = "a player without a board: his account gets " + minutes_text(daily_minutes) +
                  " at the first login of each day, and what he wins and loses changes that day's time";
    plan.hangup_reason = "no board to ask";
    return plan;
}

// Works out the plan without writing anything. The kind is set only on branches that have a file
// to write; the others leave it at its initial value and explain themselves in reason. With
// no_write_back the plan is still worked out in full, and write_back is what heeds the disabled
// flag.
WriteBackPlan plan_write_back(const DropInfo* drop, const std::string& drop_path,
                              std::optional<std::int64_t> bank_option, bool no_write_back,
                              const char* (*getenv)(const char*)) {
    WriteBackPlan plan;
    plan.disabled = no_write_back;
    // The option wins over the bank found in the drop file, and bank_from records which of the two
    // was used. A negative bank counts as 0. With neither source bank_minutes stays unset, which
    // the DOOR.SYS case below tells apart from a bank of 0.
    if (bank_option) {
        plan.bank_minutes = std::max<std::int64_t>(*bank_option, 0);
        plan.bank_from = "--bank-minutes";
    } else if (drop && drop->bank_minutes) {
        plan.bank_minutes = std::max<std::int64_t>(*drop->bank_minutes, 0);
        plan.bank_from = drop->origin(DropField::bank_minutes).from;
    }

    if (!drop) {
        plan.reason = "no drop file: no board to write results back to";
        plan.hangup_reason = "no board to ask";
        return plan;
    }
    if (drop->board == Board::synchronet) {
        // Both a null getenv function and an empty variable count as not set, so hangup_dir is
        // filled only from a real value.
        const char* node_dir = getenv ? getenv("SBBSNODE") : nullptr;
        if (node_dir && *node_dir) {
            plan.hangup_dir = with_slash(node_dir);
            plan.hangup_reason = "$SBBSNODE, the node directory";
        } else {
            plan.hangup_reason = "$SBBSNODE is not set, so the node directory for hangup.now is not known";
        }
    } else {
        plan.hangup_reason = std::string(board_display_name(drop->board)) + " reads no hang-up file";
        if (drop->board == Board::unknown) plan.hangup_reason = "the board is not known to read a hang-up file";
    }

    const ReadBack* row = read_back_for(drop->board, drop->type);
    if (!row) return plan;
    plan.reason = row->reason;
    if (row->board_setting) plan.board_setting = row->board_setting;
    // Files beside the drop file are looked for or written in this directory, since that is where
    // the board reads them back.
    const std::string dir = directory_of(drop_path);
    switch (row->kind) {
        case WriteBackKind::none:
        case WriteBackKind::account_time:  // no board's row
            break;
        case WriteBackKind::moduser_dat:
            plan.kind = row->kind;
            plan.path = dir + MODUSER_NAME;
            plan.fields = "line 9: the game's net minutes, signed; the other lines empty (no change)";
            break;
        case WriteBackKind::door_sys_bank: {
            // The reader leaves trailing blank lines out; the form counts them.
            std::string text;
            // The lines are counted from the file itself, and the count kept in the drop info
            // serves only when the file cannot be read or is over the limit.
            const std::size_t lines =
                read_regular_file(drop_path, BOARD_FILE_LIMIT, text) ? door_sys_lines(text) : drop->text_lines;
            if (lines != static_cast<std::size_t>(DOOR_SYS_LONG_LINES) &&
                lines != static_cast<std::size_t>(DOOR_SYS_ELEBBS_LINES)) {
                // Line 42 of any other form is another field, or none.
                const std::string count = std::to_string(lines);
                const bool shorter = lines < static_cast<std::size_t>(DOOR_SYS_LONG_LINES);
                plan.reason = "a " + count + "-line DOOR.SYS " +
                              (lines < static_cast<std::size_t>(DOOR_SYS_BANK_LINE) ? "has no line 42, and "
                               : shorter ? "is short of the 52-line form, and "
                                         : "is not the 52-line form, and ") +
                              "Synchronet reads minutes back only from line 42 of that form; set the program up "
                              "with the 52-line DOOR.SYS or DOOR32.SYS";
                // write_back puts this text in its log line when a game with a net result had
                // nowhere to go; reason, in contrast, explains the plan itself.
                plan.unwritten = shown_outside_text(drop_path, false) + " has " + count + " lines, " +
                                 (shorter ? "short of" : "not") +
                                 " the 52-line DOOR.SYS whose line 42 Synchronet reads back";
                // With nothing to be written, the sysop has no use for the setting taken from the
                // table row.
                plan.board_setting.clear();
                break;
            }
            if (!drop->bank_refused.empty()) {
                // Rewritten from any other number, the caller's bank would
                // change by more than the game's result.
                plan.reason = "line 42 holds no minute bank the door can hold exactly, so it is left as the "
                              "board wrote it";
                plan.board_setting.clear();
                break;
            }
            // Only an unset bank stops here. A known bank of 0 goes on, as adding the game's
            // result to it gives a true total.
            if (!plan.bank_minutes) {
                // Line 42 replaces the bank: written from 0, it would wipe
                // the minutes the caller has there.
                plan.reason = "line 42 of this DOOR.SYS holds no minute bank, and Synchronet takes line 42 as "
                              "the whole bank; give the bank with --bank-minutes %m";
                plan.unwritten = "no bank on line 42; give --bank-minutes";
                plan.board_setting.clear();
                break;
            }
            plan.kind = row->kind;
            plan.path = drop_path;
            plan.fields = "line 42: the minute bank after the game; every other byte as the board wrote it";
            break;
        }
        case WriteBackKind::exitinfo_time: {
            // The drop file may itself be the EXITINFO.BBS. Otherwise one is looked for beside it
            // whatever the case of its name, and an empty path means none was found.
            std::string path = drop->type == DropFileType::exitinfo_bbs
                                   ? drop_path
                                   : find_file_any_case(dir, drop_file_type_name(DropFileType::exitinfo_bbs));
            if (path.empty()) {
                plan.reason = std::string(board_display_name(drop->board)) +
                              " wrote no EXITINFO.BBS beside the drop file, so there is nothing it reads back";
                break;
            }
            plan.kind = row->kind;
            plan.path = path;
            plan.fields = "the time limit: the minutes left; every other byte as the board wrote it, and a new "
                          "time stamp";
            break;
        }
    }
    return plan;
}

// Splits a net result into the change for the bank and the change for the debt, without losing a
// minute. Winnings pay debt first: net 30 with debt 10 gives debt_paid 10, written 20, debt_after
// 0. A loss takes the bank first and the rest becomes debt: net -50 with bank 20 and debt 5 gives
// written -20, debt_added 30, debt_after 35. written is a signed change, not the new bank.
BankSettlement settle_bank(std::int64_t net, std::int64_t bank, std::int64_t debt) {
    bank = std::max<std::int64_t>(bank, 0);
    debt = std::max<std::int64_t>(debt, 0);
    BankSettlement settled;
    if (net >= 0) {
        settled.debt_paid = std::min(net, debt);
        settled.written = net - settled.debt_paid;
        settled.debt_after = debt - settled.debt_paid;
        return settled;
    }
    const std::int64_t loss = -net;
    // Capping the loss at the bank keeps the bank from going below zero.
    const std::int64_t taken = std::min(loss, bank);
    settled.written = -taken;
    settled.debt_added = loss - taken;
    settled.debt_after = debt + settled.debt_added;
    return settled;
}

// A last line made only of end-of-file marks (0x1A) and line-end characters is not counted,
// provided it holds at least one such mark. 52 lines followed by a lone 0x1A split into 53 pieces
// but count as 52. A blank last line without the mark does count.
std::size_t door_sys_lines(std::string_view text) {
    std::vector<std::string_view> lines = lines_with_ends(text);
    if (!lines.empty() && lines.back().find_first_not_of("\x1a\r\n") == std::string_view::npos &&
        lines.back().find('\x1a') != std::string_view::npos)
        lines.pop_back();
    return lines.size();
}

// Copies the file and swaps only the text of the bank line. The bank given is the whole new total,
// not a change, and a negative one is written as 0. A file that ends before that line gives
// std::nullopt, so that no line is made up.
std::optional<std::string> door_sys_with_bank(std::string_view original, std::int64_t bank) {
    const std::vector<std::string_view> lines = lines_with_ends(original);
    const std::size_t index = DOOR_SYS_BANK_LINE - 1;
    if (lines.size() <= index) return std::nullopt;
    std::string out;
    out.reserve(original.size() + 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != index) {
            out += lines[i];
            continue;
        }
        // The line's own end stays: CR LF, LF, or none at the end of the file.
        const std::string_view line = lines[i];
        std::size_t body = line.size();
        // The LF has to go first, as the CR stands before it. For "15\r\n" body ends at 2, and a
        // bank of 40 gives "40\r\n".
        if (body > 0 && line[body - 1] == '\n') --body;
        if (body > 0 && line[body - 1] == '\r') --body;
        out += std::to_string(std::max<std::int64_t>(bank, 0));
        out += line.substr(body);
    }
    return out;
}

// The place of the time field follows from the file's size, so a size that fits no layout gives
// std::nullopt. All other bytes are copied and the length stays the same.
std::optional<std::string> exitinfo_with_time_limit(std::string_view original, std::int64_t minutes) {
    const std::optional<std::size_t> offset = binary_time_field(DropFileType::exitinfo_bbs, original.size());
    if (!offset) return std::nullopt;
    // The top is 32767, so that the value is also positive for a reader that takes the two bytes
    // as a signed number.
    const auto value = static_cast<std::uint16_t>(std::clamp<std::int64_t>(minutes, 0, 32767));
    std::string out(original);
    // The low byte goes first: 300 minutes is 0x012C and is stored as 2C 01.
    out[*offset] = static_cast<char>(value & 0xFF);
    out[*offset + 1] = static_cast<char>(value >> 8);
    return out;
}

std::string moduser_dat(std::int64_t minutes) {
    // Every line before it empty: no change to credits, level or flags.
    std::string out(MODUSER_MINUTES_LINE - 1, '\n');
    return out + std::to_string(minutes) + "\n";
}

// Carries out the plan once the game's result is known. keep_debt may be empty; otherwise it is
// called with the new debt before the board's file is replaced, and a second time with the old
// debt if that replacement fails. The outcome's settlement tells what really took effect, so after
// a failure it shows no change and the old debt.
WriteBackOutcome write_back(const WriteBackPlan& plan, const GameResult& result, std::int64_t debt,
                            std::string_view caller, std::time_t now, const KeepDebt& keep_debt) {
    WriteBackOutcome outcome;
    debt = std::max<std::int64_t>(debt, 0);
    // Set before the first return, so that each early way out reports the debt as unchanged.
    outcome.settlement.debt_after = debt;
    const std::string who(caller);
    // A board that would read the result back, given another entry: the
    // sysop learns why this one gave it nothing.
    if (!plan.disabled && plan.kind == WriteBackKind::none && !plan.unwritten.empty() && result.net_minutes != 0) {
        outcome.log_line = "Door : " + who + "'s result (" + signed_minutes(result.net_minutes) +
                           " net) not written back: " + plan.unwritten;
        return outcome;
    }
    // An account's time is kept by the door host in its own user store.
    if (plan.disabled || plan.kind == WriteBackKind::none || plan.kind == WriteBackKind::account_time ||
        !result.changed())
        return outcome;
    // A plan without a bank counts as a bank of 0, against which settle_bank turns a whole loss
    // into debt.
    const std::int64_t bank = plan.bank_minutes.value_or(0);
    bool debt_kept = false;     // the store holds the new debt
    std::string debt_not_kept;  // for the log line: the store did not take it
    if (plan.uses_bank()) {
        outcome.settlement = settle_bank(result.net_minutes, bank, debt);
        BankSettlement& settled = outcome.settlement;
        // The store is asked only when the debt really changes. Without a keep_debt function the
        // settlement stands as worked out, and nothing is stored from here.
        if (keep_debt && settled.debt_after != debt) {
            debt_kept = keep_debt(settled.debt_after);
            if (!debt_kept) {
                // The text must be built before settled is replaced below, since it names the debt
                // that was refused.
                debt_not_kept = "; debt still " + minutes_text(debt) + ", as the user store did not take the " +
                                "change to " + minutes_text(settled.debt_after);
                // With the debt stuck at its old value, winnings meant for it go to the bank
                // instead: net 30 with debt 10 had written 20 and debt_paid 10, and now writes 30.
                // For a loss debt_paid is 0, so the bank still gives what it has and the part
                // beyond it is not recorded.
                settled = BankSettlement{settled.written + settled.debt_paid, 0, 0, debt};
            }
        }
        if (settled.written == 0) {
            // The bank stays as the board has it (a deposit or a forfeit
            // alone, or winnings that went to the debt): nothing for the
            // board, though the debt may have changed.
            if (settled.debt_paid > 0 || settled.debt_added > 0 || !debt_not_kept.empty())
                outcome.log_line = "Door : nothing written back for " + who +
                                   (debt_not_kept.empty() ? debt_text(settled, debt) : debt_not_kept);
            return outcome;
        }
    }
    const BankSettlement& settled = outcome.settlement;

    std::string bytes;
    std::string told;  // what the board is given, for the log line
    ReplaceOptions options;
    std::string why;
    // Each case either fills bytes and told, or leaves its reason in why, which stops the
    // replacement after the switch.
    switch (plan.kind) {
        case WriteBackKind::none:
        case WriteBackKind::account_time:
            return outcome;
        case WriteBackKind::moduser_dat:
            // The file is made whole from the change alone, so nothing has to be read first.
            bytes = moduser_dat(settled.written);
            told = "MODUSER.DAT line 9 " + signed_minutes(settled.written) + " to the minute bank";
            break;
        case WriteBackKind::door_sys_bank: {
            std::string original;
            struct stat st {};
            if (!read_regular_file(plan.path, BOARD_FILE_LIMIT, original, &why, &st)) break;
            std::int64_t new_bank = 0;
            // The builtin returns true when the sum does not fit. Only a win can get there, as
            // settle_bank caps a loss at the bank: bank 100 and written -20 give 80.
            if (__builtin_add_overflow(bank, settled.written, &new_bank)) {
                why = "the bank after the game would be beyond the 64 bits the door holds";
                break;
            }
            std::optional<std::string> rewritten = door_sys_with_bank(original, new_bank);
            if (!rewritten) {
                why = "it has fewer than 42 lines now";
                break;
            }
            bytes = std::move(*rewritten);
            // The replacement takes over the owner, group and permission bits, so that the board
            // can still use the file as before. The mask drops the set-id and sticky bits.
            options.mode = static_cast<int>(st.st_mode & 0777);
            options.owner = st.st_uid;
            options.group = st.st_gid;
            told = "DOOR.SYS line 42 minute bank " + std::to_string(bank) + " -> " + std::to_string(new_bank);
            break;
        }
        case WriteBackKind::exitinfo_time: {
            std::string original;
            struct stat st {};
            if (!read_regular_file(plan.path, BOARD_FILE_LIMIT, original, &why, &st)) break;
            // This format takes the time left as an absolute number, so neither the net result nor
            // the bank enters it. It is limited here as well as in the helper so that the log
            // names the number really written.
            const std::int64_t left = std::clamp<std::int64_t>(result.minutes_left, 0, 32767);
            std::optional<std::string> rewritten = exitinfo_with_time_limit(original, left);
            if (!rewritten) {
                why = "its size fits no layout now";
                break;
            }
            bytes = std::move(*rewritten);
            options.mode = static_cast<int>(st.st_mode & 0777);
            options.owner = st.st_uid;
            options.group = st.st_gid;
            // Such a board compares time stamps at two-second steps: the new
            // one must differ even for a game of a second.
            options.mtime_seconds = std::max<std::int64_t>(now, st.st_mtime + 2);
            told = "EXITINFO.BBS time limit " + minutes_text(left) + " left";
            break;
        }
    }
    const std::string shown_path = shown_outside_text(plan.path, false);
    // The replacement is tried only if the switch left no reason. A failure that brings no text
    // gets one, because the test below knows a failure only by why not being empty.
    if (why.empty() && !replace_file(plan.path, bytes, &why, options) && why.empty()) why = "unknown reason";
    if (!why.empty()) {
        outcome.failed_path = plan.path;
        outcome.failure = "cannot write " + shown_path + ": " + why;
        // Nothing reached the board: the debt stays as it was.
        if (debt_kept && !keep_debt(debt))
            outcome.failure += "; and the user store keeps a debt of " + minutes_text(settled.debt_after) +
                               " where it should be " + minutes_text(debt);
        // settled refers to this same object, so the failure text that names its debt has to be
        // complete before the reset.
        outcome.settlement = BankSettlement{};
        outcome.settlement.debt_after = debt;
        outcome.log_line = "Door : " + who + "'s result not written back (" + signed_minutes(result.net_minutes) +
                           " net): " + outcome.failure;
        return outcome;
    }
    // Set only after the file has been replaced. The debt part of the log line is either the
    // settlement's account or the note that the store refused the change, not both.
    outcome.written = true;
    outcome.log_line = "Door : written back for " + who + ": " + told + " (" + shown_path + ")" +
                       (!plan.uses_bank()        ? std::string()
                        : debt_not_kept.empty() ? debt_text(settled, debt)
                                                : debt_not_kept);
    return outcome;
}

// The request is the presence of the file, which is written empty. An empty return value means
// success; otherwise it is the message to report.
std::string write_hangup_request(const std::string& dir) {
    const std::string path = with_slash(dir) + HANGUP_NAME;
    std::string why;
    if (replace_file(path, "", &why)) return {};
    return "cannot write " + shown_outside_text(path, false) + ": " + why;
}

}  // namespace zm
