// The sysop's commands on the accounts of players without a board: list,
// lock, unlock, a new password, remove.
#pragma once

#include <string>

namespace zm {

// The sysop's commands on the accounts of players without a board.
struct AccountCommand {
    enum class Kind { list, lock, unlock, reset_password, remove };
    Kind kind = Kind::list;
    std::string name;  // the account; empty for list
};

// Does command on the user store of system_dir and returns the exit status:
// 0 when done, 1 when no account has the name (or, for reset, the new
// password was refused), 2 when the store cannot be used, EXIT_RECORD_LOST
// when the change was made but its SYSTEM.LOG line could not be written.
// utf8_locale: the command line and the sysop's terminal speak UTF-8.
int do_account_command(const AccountCommand& command, const std::string& system_dir, bool utf8_locale);

}  // namespace zm
