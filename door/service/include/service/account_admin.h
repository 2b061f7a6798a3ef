// The sysop's commands on the accounts of players without a board: list,
// create, lock, unlock, a new password, remove, and an address unlocked.
#pragma once

#include <string>

namespace zm {

// The sysop's commands on the accounts of players without a board.
struct AccountCommand {
    enum class Kind { list, create, lock, unlock, unlock_address, reset_password, remove };
    Kind kind = Kind::list;
    std::string name;  // the account, or for unlock_address the address; empty for list
};

// Does command on the user store of system_dir and returns the exit status:
// 0 when done, 1 when no account has the name (or, for create and reset,
// the name or the new password was refused; for an unlock, nothing was
// locked), 2 when the store cannot be used (or, for list, the system
// directory is not there), EXIT_RECORD_LOST when the change was made but
// its SYSTEM.LOG line could not be written. Create, reset and remove make a
// missing system directory, as a start does.
// utf8_locale: the command line and the sysop's terminal speak UTF-8.
int do_account_command(const AccountCommand& command, const std::string& system_dir, bool utf8_locale);

}  // namespace zm
