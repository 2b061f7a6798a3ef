// The sysop's commands on the accounts of players without a board: list,
// create, lock, unlock (an account's name, or an address), a new password,
// remove. They work on the user store of the system directory a start
// would use, and each change is one line on standard output and one in
// SYSTEM.LOG. Passwords and hashes are never shown, logged or taken from
// the command line.
#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/files.h"
#include "records/records.h"
#include "service/account_admin.h"
#include "service/login.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/system_log.h"
#include "store/user_store.h"
#include "terminal/cp437.h"

namespace zm {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_NOT_DONE = 1;  // no such account, a name or password refused, nothing to unlock
constexpr int EXIT_STORE_FAILED = 2;  // also no system directory to list, or none made
constexpr int EXIT_BAD_VALUE = 2;     // as a bad option's

// The sysop's lines stand on no node.
constexpr int SYSOP_NODE = 0;

// The longest line a password is read from: a longer one is refused whole
// rather than cut where the sysop cannot see.
constexpr std::size_t PASSWORD_LINE_LIMIT = 4 * LONGEST_PASSWORD;

void say_error(const std::string& text) { std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, text.c_str()); }

// The command line and the sysop's terminal speak the locale's encoding;
// the store, the log and the login speak code page 437.
struct Encoding {
    bool utf8 = false;
    std::string from_locale(const std::string& text) const { return utf8 ? utf8_to_cp437(text) : text; }
    std::string to_locale(const std::string& name) const {
        const std::string shown = shown_name(name);
        return utf8 ? cp437_to_utf8(shown) : shown;
    }
};

std::string local_text(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    return std::strftime(text, sizeof text, format, &local) ? text : "?";
}

// A lock's end as the sysop reads it: it may fall on another day.
std::string lock_end(std::time_t until) { return local_text(until, "%Y-%m-%d %H:%M"); }

int store_failed(const AccountStore& accounts) {
    say_error("the user store " + accounts.path() + " cannot be used (" + accounts.last_error() + ")");
    return EXIT_STORE_FAILED;
}

// ---- The list -------------------------------------------------------------------------

// Rows of code page 437 cells under a header, each column as wide as its
// widest cell (a name of 35 characters keeps the others in line), two
// blanks between; the last column is not padded.
using Row = std::vector<std::string>;

std::string columns(const std::vector<Row>& rows) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += row[i];
            if (i + 1 < row.size()) out.append(widths[i] - row[i].size() + 2, ' ');
        }
        out += '\n';
    }
    return out;
}

// What holds an account's logins back: the sysop's lock, a lock of its name
// after failed logins, both, or "-".
std::string lock_cell(const Account& account, const std::optional<std::time_t>& name_lock) {
    std::string cell = account.locked ? "by the sysop" : "";
    if (name_lock) cell += std::string(cell.empty() ? "" : "; ") + "after failed logins, until " + lock_end(*name_lock);
    return cell.empty() ? "-" : cell;
}

// The accounts in columns; then the locks after failed logins that no
// account's row shows: those of addresses, and of names no account has.
int list_accounts(const AccountStore& accounts, const Encoding& encoding) {
    // A store not made yet holds no account and no lock.
    std::vector<Account> all;
    std::vector<LoginLock> locks;
    const std::time_t now = std::time(nullptr);
    if (path_exists(accounts.path())) {
        std::optional<std::vector<Account>> listed = accounts.list();
        if (!listed) return store_failed(accounts);
        std::optional<std::vector<LoginLock>> held = accounts.login_locks(now);
        if (!held) return store_failed(accounts);
        all = std::move(*listed);
        locks = std::move(*held);
    }
    std::vector<Row> rows = {{"NAME", "CREATED", "LAST LOGIN", "MINUTES LEFT", "LOCKED"}};
    for (const Account& account : all) {
        std::optional<std::time_t> name_lock;
        // An account's name lock shows in its row; letter case aside, as
        // the store tells names apart.
        const auto same_name = [&](const LoginLock& lock) {
            return lock.kind == LoginKey::name && same_player_name(lock.key, account.name);
        };
        if (const auto found = std::find_if(locks.begin(), locks.end(), same_name); found != locks.end()) {
            name_lock = found->until;
            locks.erase(found);
        }
        rows.push_back({shown_name(account.name), local_text(static_cast<std::time_t>(account.created), "%Y-%m-%d"),
                        account.last_login == 0
                            ? std::string("never")
                            : local_text(static_cast<std::time_t>(account.last_login), "%Y-%m-%d %H:%M"),
                        account.day.empty() ? std::string("none given yet")
                                            : std::to_string(account.minutes_left) + " on " + shown_name(account.day),
                        lock_cell(account, name_lock)});
    }
    std::string out = all.empty() ? std::string("No accounts.\n") : columns(rows);
    if (!locks.empty()) {
        std::vector<Row> lock_rows = {{"LOGINS LOCKED FOR", "UNTIL"}};
        for (const LoginLock& lock : locks)
            lock_rows.push_back({std::string(lock.kind == LoginKey::address ? "address " : "name ") +
                                     shown_name(lock.key),
                                 lock_end(lock.until)});
        out += "\n" + columns(lock_rows);
    }
    // Line by line: code page 437 has a glyph for the line end.
    std::string shown;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        shown += (encoding.utf8 ? cp437_to_utf8(line) : line) + "\n";
        at = end + 1;
    }
    std::fputs(shown.c_str(), stdout);
    return EXIT_DONE;
}

// Whether the locale's text lost characters on its way into code page 437,
// which has no such character: each became a '?'.
bool characters_lost(const std::string& cp437, const std::string& as_typed) {
    auto marks = [](const std::string& text) { return std::count(text.begin(), text.end(), '?'); };
    return marks(cp437) != marks(as_typed);
}

// ---- Reading a new password ------------------------------------------------------

// The terminal whose echo is off, for a signal that ends the command
// while it is: the sysop's terminal gets its echo back.
volatile std::sig_atomic_t quiet_fd = -1;
termios quiet_saved{};

extern "C" void restore_echo_and_end(int signal_number) {
    if (quiet_fd >= 0) ::tcsetattr(quiet_fd, TCSAFLUSH, &quiet_saved);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Not SIGTSTP: a stop ended this way would go on reading with the echo on.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// One line from fd without its end; nullopt at the end of input with
// nothing read, or when the line is longer than the limit (*too_long).
std::optional<std::string> read_line(int fd, bool& too_long) {
    std::string line;
    line.reserve(PASSWORD_LINE_LIMIT);  // no copy left behind by a reallocation
    too_long = false;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        if (line.size() >= PASSWORD_LINE_LIMIT) too_long = true;
        else line += c;
    }
    if (too_long) {
        sodium_memzero(line.data(), line.size());
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!any) return std::nullopt;
    return line;
}

// Echo on the sysop's terminal off (while the password is typed) or back
// on; anything typed ahead is dropped either way.
void set_echo_off(int fd, bool off) {
    if (!off) {
        if (quiet_fd >= 0) ::tcsetattr(fd, TCSAFLUSH, &quiet_saved);
        quiet_fd = -1;
        return;
    }
    if (::tcgetattr(fd, &quiet_saved) != 0) return;
    termios quiet = quiet_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet_fd = fd;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
}

// One line typed after prompt, and the line end the terminal did not echo.
std::optional<std::string> ask(int in, int out, std::string_view prompt, bool& too_long) {
    [[maybe_unused]] ssize_t n = ::write(out, prompt.data(), prompt.size());
    std::optional<std::string> line = read_line(in, too_long);
    n = ::write(out, "\n", 1);
    return line;
}

void wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

// Why the login could never take password (as the login's keys build it:
// code page 437 bytes), or empty.
std::string password_problem(const std::string& password, const std::string& as_typed) {
    if (password.size() < SHORTEST_PASSWORD)
        return "a password needs at least " + std::to_string(SHORTEST_PASSWORD) + " characters";
    if (password.size() > LONGEST_PASSWORD)
        return "a password has at most " + std::to_string(LONGEST_PASSWORD) + " characters";
    for (const unsigned char c : password)
        if (c < 0x20 || c == 0x7F) return "a password takes no control characters";
    // A character code page 437 does not have could never be typed at the
    // login, which drops it.
    if (characters_lost(password, as_typed)) return "a password takes only characters of code page 437";
    return {};
}

// The new password, in the login's encoding; nullopt with the reason on
// stderr when it is refused.
std::optional<std::string> read_new_password(const Encoding& encoding) {
    std::string first_typed, second_typed;
    bool too_long = false;
    bool typed_twice = false;
    if (::isatty(STDIN_FILENO) == 1) {
        int in = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        int out = in;
        const bool own = in >= 0;
        if (!own) {
            in = STDIN_FILENO;
            out = STDERR_FILENO;
        }
        struct sigaction ending {}, previous[std::size(ENDING_SIGNALS)];
        ending.sa_handler = restore_echo_and_end;
        sigemptyset(&ending.sa_mask);
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
            ::sigaction(ENDING_SIGNALS[i], &ending, &previous[i]);
        set_echo_off(in, true);
        std::optional<std::string> first = ask(in, out, "New password: ", too_long);
        std::optional<std::string> second;
        if (first && !too_long) second = ask(in, out, "Password again: ", too_long);
        set_echo_off(in, false);
        for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
            ::sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
        if (own) ::close(in);
        if (first) first_typed = std::move(*first);
        if (second) second_typed = std::move(*second);
        typed_twice = true;
    } else if (std::optional<std::string> line = read_line(STDIN_FILENO, too_long)) {
        first_typed = std::move(*line);
    }
    std::string password = encoding.from_locale(first_typed);
    std::string problem = too_long ? "a password has at most " + std::to_string(LONGEST_PASSWORD) + " characters"
                                   : password_problem(password, first_typed);
    if (problem.empty() && typed_twice && second_typed != first_typed) problem = "the two passwords differ";
    wipe(first_typed);
    wipe(second_typed);
    if (problem.empty()) return password;
    wipe(password);
    say_error(problem);
    return std::nullopt;
}

// ---- Changes -----------------------------------------------------------------------

// What was done: on stdout, and in the system log for the sysop's record.
int tell_done(const std::string& system_log, const std::string& what_in_cp437, const Encoding& encoding) {
    std::string why;
    const bool logged =
        append_system_log(system_log, std::time(nullptr), SYSOP_NODE, "Door : sysop: " + what_in_cp437,
                          APPEND_WAIT_MS, &why);
    const std::string shown = encoding.utf8 ? cp437_to_utf8(what_in_cp437) : what_in_cp437;
    std::printf("%s\n", shown.c_str());
    if (logged) return EXIT_DONE;
    say_error("cannot write " + system_log + ": " + why);
    return EXIT_RECORD_LOST;
}

// ---- The commands -------------------------------------------------------------------

// What a command does with a system directory that is not there.
enum class MissingDir {
    make,     // as a start does: the sysop's first command on a fresh install
    look,     // the store is looked for in it, and found missing
    refused,  // says so: a list of nothing would hide a mistyped path
};
struct CommandWays {
    AccountCommand::Kind kind;
    MissingDir missing_dir;
};
constexpr CommandWays COMMAND_WAYS[] = {
    {AccountCommand::Kind::list, MissingDir::refused},
    {AccountCommand::Kind::create, MissingDir::make},
    {AccountCommand::Kind::lock, MissingDir::look},
    {AccountCommand::Kind::unlock, MissingDir::look},
    {AccountCommand::Kind::unlock_address, MissingDir::look},
    {AccountCommand::Kind::reset_password, MissingDir::make},
    {AccountCommand::Kind::remove, MissingDir::make},
};
constexpr bool ways_in_order() {
    for (std::size_t i = 0; i < std::size(COMMAND_WAYS); ++i)
        if (static_cast<std::size_t>(COMMAND_WAYS[i].kind) != i) return false;
    return true;
}
static_assert(ways_in_order() && std::size(COMMAND_WAYS) == static_cast<std::size_t>(AccountCommand::Kind::remove) + 1);

const CommandWays& ways_of(AccountCommand::Kind kind) { return COMMAND_WAYS[static_cast<std::size_t>(kind)]; }

// A hash of a new password read from the sysop; nullopt with the exit
// status in status when it was refused or cannot be hashed.
std::optional<std::string> new_password_hash(const Encoding& encoding, int& status) {
    forbid_core_dumps();
    std::optional<std::string> password = read_new_password(encoding);
    if (!password) {
        status = EXIT_NOT_DONE;
        return std::nullopt;
    }
    std::optional<std::string> hash = hash_password(*password);
    wipe(*password);
    if (!hash) {
        say_error("the new password could not be hashed (no memory for it): nothing is changed");
        status = EXIT_STORE_FAILED;
    }
    return hash;
}

// The rule's words, as the player reads them, in the sysop's line.
std::string as_clause(std::string words) {
    if (!words.empty() && words.front() >= 'A' && words.front() <= 'Z')
        words.front() = static_cast<char>(words.front() - 'A' + 'a');
    if (!words.empty() && words.back() == '.') words.pop_back();
    return words;
}

// A new account, by the sign-up's rules; its password asked before anything
// is made.
int create_account(const AccountStore& accounts, const std::string& dir, const std::string& typed,
                   const Encoding& encoding) {
    const std::string name = encoding.from_locale(typed);
    const std::string shown = encoding.to_locale(name);
    if (characters_lost(name, typed)) {
        say_error("a name takes only characters of code page 437");
        return EXIT_NOT_DONE;
    }
    const auto taken = [&] {
        const std::optional<Account> account = accounts.find(name);
        if (!account && accounts.failure() != StoreFailure::none) return store_failed(accounts);
        say_error(account ? "an account named " + encoding.to_locale(account->name) + " already exists"
                          : "the name " + shown + " is a board's caller's (deposits or games in this system "
                            "directory): no account is made for it");
        return EXIT_NOT_DONE;
    };
    const NewAccountName check = check_new_account_name(accounts, dir + PLAY_LOG_NAME, name);
    switch (check.verdict) {
        case NewAccountName::Verdict::free: break;
        case NewAccountName::Verdict::refused: say_error(as_clause(check.problem)); return EXIT_NOT_DONE;
        case NewAccountName::Verdict::taken: return taken();
        case NewAccountName::Verdict::store_failed: return store_failed(accounts);
    }
    int refused = EXIT_DONE;
    std::optional<std::string> hash = new_password_hash(encoding, refused);
    if (!hash) return refused;
    const AccountStore::Change change = accounts.create(name, *hash, std::time(nullptr));
    wipe(*hash);
    switch (change) {
        case AccountStore::Change::done: break;
        case AccountStore::Change::name_taken: return taken();  // made by a login meanwhile
        case AccountStore::Change::no_account:
        case AccountStore::Change::failed: return store_failed(accounts);
    }
    return tell_done(dir + SYSTEM_LOG_NAME, "account " + shown_name(name) + " made", encoding);
}

// A lock after failed logins lifted, with the failures that would bring it
// back at once; what is said of it, or empty when none held. nullopt when
// the store failed.
std::optional<std::string> lift_login_lock(const AccountStore& accounts, LoginKey kind, const std::string& key) {
    const std::optional<std::time_t> until = accounts.locked_until(kind, key, std::time(nullptr));
    if (!until) {
        if (accounts.failure() != StoreFailure::none) return std::nullopt;
        return std::string();
    }
    if (!accounts.clear_login_lock(kind, key)) return std::nullopt;
    return "the lock after failed logins (until " + lock_end(*until) + ")";
}

int unlock_account(const AccountStore& accounts, const std::string& dir, bool store_exists, const std::string& typed,
                   const std::optional<Account>& account, const Encoding& encoding) {
    std::vector<std::string> lifted;
    if (account && account->locked) {
        const AccountStore::Change change = accounts.set_locked(account->name, false);
        if (change == AccountStore::Change::failed) return store_failed(accounts);
        if (change == AccountStore::Change::done) lifted.push_back("the sysop's lock");
    }
    if (store_exists) {
        const std::string& name = account ? account->name : typed;
        const std::optional<std::string> lock = lift_login_lock(accounts, LoginKey::name, name);
        if (!lock) return store_failed(accounts);
        if (!lock->empty()) lifted.push_back(*lock);
    }
    if (lifted.empty()) {
        say_error(account ? "nothing to unlock: account " + encoding.to_locale(account->name) + " is not locked"
                          : "nothing to unlock: no account is named " + encoding.to_locale(typed) +
                                " and logins for the name are not locked");
        return EXIT_NOT_DONE;
    }
    std::string what = account ? "account " + shown_name(account->name) : "logins for the name " + shown_name(typed);
    what += " unlocked: " + lifted.front();
    for (std::size_t i = 1; i < lifted.size(); ++i) what += " and " + lifted[i];
    return tell_done(dir + SYSTEM_LOG_NAME, what + " lifted", encoding);
}

int unlock_address(const AccountStore& accounts, const std::string& dir, const std::string& typed,
                   const Encoding& encoding) {
    const std::optional<std::string> address = counted_address(typed);
    if (!address) {
        say_error("--unlock-address: '" + typed + "' is no IPv4 or IPv6 address, nor " + std::string(LOCAL_ADDRESS));
        return EXIT_BAD_VALUE;
    }
    std::string lifted;
    if (path_exists(accounts.path())) {
        const std::optional<std::string> lock = lift_login_lock(accounts, LoginKey::address, *address);
        if (!lock) return store_failed(accounts);
        lifted = *lock;
    }
    if (lifted.empty()) {
        say_error("nothing to unlock: logins from " + *address + " are not locked");
        return EXIT_NOT_DONE;
    }
    return tell_done(dir + SYSTEM_LOG_NAME, "logins from " + *address + " unlocked: " + lifted + " lifted", encoding);
}

}  // namespace

int do_account_command(const AccountCommand& command, const std::string& dir, bool utf8_locale) {
    const Encoding encoding{utf8_locale};
    switch (ways_of(command.kind).missing_dir) {
        case MissingDir::make: {
            std::error_code error;
            std::filesystem::create_directories(dir, error);
            if (error) {
                say_error("cannot create the system directory " + dir + ": " + error.message());
                return EXIT_STORE_FAILED;
            }
            break;
        }
        case MissingDir::look: break;
        case MissingDir::refused:
            if (!path_exists(dir)) {
                say_error("the system directory " + dir + " does not exist");
                return EXIT_STORE_FAILED;
            }
            break;
    }
    const std::string store_path = dir + USER_STORE_NAME;
    const AccountStore accounts(store_path);
    switch (command.kind) {
        case AccountCommand::Kind::list: return list_accounts(accounts, encoding);
        case AccountCommand::Kind::create: return create_account(accounts, dir, command.name, encoding);
        case AccountCommand::Kind::unlock_address: return unlock_address(accounts, dir, command.name, encoding);
        case AccountCommand::Kind::lock:
        case AccountCommand::Kind::unlock:
        case AccountCommand::Kind::reset_password:
        case AccountCommand::Kind::remove: break;
    }

    // A store that is not there holds no account, and none is made for it.
    const bool store_exists = path_exists(store_path);
    const std::string typed = encoding.from_locale(command.name);
    std::optional<Account> account;
    if (store_exists) {
        account = accounts.find(typed);
        if (!account && accounts.failure() != StoreFailure::none) return store_failed(accounts);
    }
    if (command.kind == AccountCommand::Kind::unlock)
        return unlock_account(accounts, dir, store_exists, typed, account, encoding);
    if (!account) {
        say_error("no account is named " + encoding.to_locale(typed));
        return EXIT_NOT_DONE;
    }
    // The name as the account was made, for what is said.
    const std::string& name = account->name;
    const std::string shown = shown_name(name);
    std::string what;
    AccountStore::Change change = AccountStore::Change::failed;
    switch (command.kind) {
        case AccountCommand::Kind::list:
        case AccountCommand::Kind::create:
        case AccountCommand::Kind::unlock:
        case AccountCommand::Kind::unlock_address:
            break;
        case AccountCommand::Kind::lock:
            change = accounts.set_locked(name, true);
            what = "account " + shown + " locked";
            break;
        case AccountCommand::Kind::reset_password: {
            int refused = EXIT_DONE;
            std::optional<std::string> hash = new_password_hash(encoding, refused);
            if (!hash) return refused;
            change = accounts.set_password_hash(name, *hash);
            wipe(*hash);
            what = "account " + shown + " given a new password";
            break;
        }
        case AccountCommand::Kind::remove:
            change = accounts.remove(name);
            what = "account " + shown + " removed";
            break;
    }
    if (change == AccountStore::Change::no_account) {
        // Removed by another command in the meantime.
        say_error("no account is named " + encoding.to_locale(typed));
        return EXIT_NOT_DONE;
    }
    if (change != AccountStore::Change::done) return store_failed(accounts);
    return tell_done(dir + SYSTEM_LOG_NAME, what, encoding);
}

}  // namespace zm
