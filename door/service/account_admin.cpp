// The sysop's commands on the accounts of players without a board: list,
// lock, unlock, a new password, remove. They work on the user store of the
// system directory a start would use, and each change is one line on
// standard output and one in SYSTEM.LOG. Passwords and hashes are never
// shown, logged or taken from the command line.
#include <fcntl.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/files.h"
#include "service/account_admin.h"
#include "service/password.h"
#include "store/accounts.h"
#include "store/system_log.h"
#include "store/user_store.h"
#include "terminal/cp437.h"

namespace zm {

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_NO_ACCOUNT = 1;  // also a new password refused
constexpr int EXIT_STORE_FAILED = 2;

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

int store_failed(const AccountStore& accounts) {
    say_error("the user store " + accounts.path() + " cannot be used (" + accounts.last_error() + ")");
    return EXIT_STORE_FAILED;
}

// One line for each account; nothing for a store that is not there.
int list_accounts(const AccountStore& accounts, bool store_exists, const Encoding& encoding) {
    if (!store_exists) return EXIT_DONE;
    const std::optional<std::vector<Account>> all = accounts.list();
    if (!all) return store_failed(accounts);
    const std::time_t now = std::time(nullptr);
    std::string out;
    for (const Account& account : *all) {
        std::string line = encoding.to_locale(account.name);
        line += "  created " + local_text(static_cast<std::time_t>(account.created), "%Y-%m-%d");
        line += "  last login " + (account.last_login == 0
                                       ? std::string("never")
                                       : local_text(static_cast<std::time_t>(account.last_login), "%Y-%m-%d %H:%M"));
        if (account.day.empty()) line += "  no minutes given yet";
        else line += "  " + std::to_string(account.minutes_left) + " minutes left on " + shown_name(account.day);
        if (account.locked) line += "  locked";
        const std::optional<std::time_t> until = accounts.locked_until(LoginKey::name, account.name, now);
        if (until) line += "  logins locked until " + local_text(*until, "%H:%M");
        else if (accounts.failure() != StoreFailure::none) return store_failed(accounts);
        out += line + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_DONE;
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
    auto marks = [](const std::string& text) { return std::count(text.begin(), text.end(), '?'); };
    if (marks(password) != marks(as_typed)) return "a password takes only characters of code page 437";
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

}  // namespace

int do_account_command(const AccountCommand& command, const std::string& dir, bool utf8_locale) {
    const Encoding encoding{utf8_locale};
    const std::string store_path = dir + USER_STORE_NAME;
    // A store that is not there holds no account, and none is made for it.
    const bool store_exists = path_exists(store_path);
    const AccountStore accounts(store_path);
    if (command.kind == AccountCommand::Kind::list) return list_accounts(accounts, store_exists, encoding);

    const std::string typed = encoding.from_locale(command.name);
    std::optional<Account> account;
    if (store_exists) {
        account = accounts.find(typed);
        if (!account && accounts.failure() != StoreFailure::none) return store_failed(accounts);
    }
    if (!account) {
        say_error("no account is named " + encoding.to_locale(typed));
        return EXIT_NO_ACCOUNT;
    }
    // The name as the account was made, for what is said.
    const std::string& name = account->name;
    const std::string shown = shown_name(name);
    std::string what;
    AccountStore::Change change = AccountStore::Change::failed;
    switch (command.kind) {
        case AccountCommand::Kind::list:
            break;
        case AccountCommand::Kind::lock:
            change = accounts.set_locked(name, true);
            what = "account " + shown + " locked";
            break;
        case AccountCommand::Kind::unlock:
            change = accounts.set_locked(name, false);
            // A lock after failed logins ends too, with the failures that
            // would bring it back at once.
            if (change == AccountStore::Change::done && !accounts.clear_login_lock(LoginKey::name, name))
                change = AccountStore::Change::failed;
            what = "account " + shown + " unlocked";
            break;
        case AccountCommand::Kind::reset_password: {
            forbid_core_dumps();
            std::optional<std::string> password = read_new_password(encoding);
            if (!password) return EXIT_NO_ACCOUNT;
            std::optional<std::string> hash = hash_password(*password);
            wipe(*password);
            if (!hash) {
                say_error("the new password could not be hashed (no memory for it): the old one stays");
                return EXIT_STORE_FAILED;
            }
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
        return EXIT_NO_ACCOUNT;
    }
    if (change != AccountStore::Change::done) return store_failed(accounts);
    return tell_done(dir + SYSTEM_LOG_NAME, what, encoding);
}

}  // namespace zm
