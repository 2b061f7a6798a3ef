// The login of a player who reaches the door without a board: a short
// screen in the game's style asks for his account's name and password, or
// makes him an account (store/accounts.h).
//
// What a public login needs:
//   - a failed try waits 1, 2, 4 ... seconds (at most MOST_LOGIN_DELAY), by
//     the failures counted for the name and the address in the window, and
//     the third failure of a connection ends it;
//   - LOGIN_FAILURES_TO_LOCK failures for one name, or from one address,
//     within the window lock further tries for a while, each lock one line
//     in the system log with the address;
//   - an unknown name and a wrong password get the same words and the same
//     time (a password check is spent for the unknown name too);
//   - making an account is no failure: it has its own limit by address
//     (SIGN_UPS_PER_ADDRESS in the window), and takes back what the try
//     before it counted, so that a name made lately answers as any other;
//   - the whole login has a time limit, and the door's own delays count
//     neither against it nor against the idle limit;
//   - the keys come from the game's key decoder and fields have a length
//     limit: no byte sequence at a prompt does more than type a character,
//     and nothing typed is sent back but printable characters (a password
//     is never echoed).
// No password or hash reaches a log.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "service/password.h"
#include "store/accounts.h"

namespace zm {

inline constexpr int MOST_LOGIN_DELAY = 30;       // seconds
inline constexpr int LOGIN_TRIES_PER_CONNECTION = 3;
// The address of a caller the door has none for (a local terminal).
inline constexpr std::string_view LOCAL_ADDRESS = "local";
// The whole login, from the connection to a known caller, unless
// --login-timeout says otherwise; and the most it waits for a key, which
// the game's --idle-timeout shortens when it is shorter.
inline constexpr int DEFAULT_LOGIN_TIMEOUT = 120;  // seconds
inline constexpr int LOGIN_IDLE_SECONDS = 60;

// The caller's side of the login: the door host on the real connection,
// a scripted one in the tests.
class LoginTerminal {
public:
    virtual ~LoginTerminal() = default;
    // Code page 437 text with the host's colour codes (^A ... ^Q), ^L and ^J,
    // as HostServices::write_text takes it.
    virtual void write_text(std::string_view text) = 0;
    // The next key the caller types (the key decoder's: Enter is '\r',
    // Backspace '\b' or DEL); 0 once he is gone (hang-up, idle timeout),
    // or when none came by the steady moment until_ms (-1: no such moment).
    virtual char next_key(std::int64_t until_ms) = 0;
    // The door's own wait (a failed try's delay, a line to read): not the
    // caller's time, so the idle limit counts from its end. Returns at once
    // once the caller is gone.
    virtual void pause_seconds(int seconds) = 0;
    // The steady clock in milliseconds, for the login's time limit.
    virtual std::int64_t steady_ms() = 0;
    virtual bool caller_gone() = 0;
    // The wall clock, for the failure window and the locks.
    virtual std::time_t now() = 0;
    // One line for the sysop's system log ("Door : ...").
    virtual void log(std::string_view line) = 0;
    // True when the terminal's keys arrive as UTF-8 (a character then comes
    // as several keys); false for code page 437 bytes as they are.
    virtual bool utf8_keys() const = 0;
};

struct LoginSettings {
    std::string address;       // the caller's address for the counts, locks and log: "local" when none
    std::string board_name;    // shown in the banner, as the game screen shows it
    PasswordCost cost = PASSWORD_COST;  // of the hashes made
    // The play log: a name with games in it is a caller's of the board (or
    // of a removed account), so no new account takes his daily turns.
    std::string play_log_path;
    // Whether an unknown name may make an account (--no-sign-up: not).
    bool sign_up = true;
    // The whole login's time limit, the door's delays not counted; 0: none.
    int timeout_seconds = DEFAULT_LOGIN_TIMEOUT;
};

struct LoginOutcome {
    // The account's name as it was made: the caller plays under it. Empty
    // when no login came about (the caller is gone, failed too often, is
    // locked out, or the store failed).
    std::string name;
    bool created = false;  // the account was made now
    // Why the store could not be used, for the door's stop; empty when it could.
    std::string store_problem;
};

// Runs the login on terminal with the accounts of accounts. Lines for the
// sysop go to terminal.log: each lock, each account made, each login.
LoginOutcome run_login(LoginTerminal& terminal, const AccountStore& accounts, const LoginSettings& settings);

// Whether a new account may take name, as the login's sign-up decides it
// (and the sysop's --create-account): the name's rules, then no account,
// no deposits and no game in the play log at play_log_path under it.
struct NewAccountName {
    enum class Verdict {
        free,
        refused,       // problem: the rule it breaks, in the player's words
        taken,         // an account, or a board's caller, has it
        store_failed,  // the store's failure() and last_error() say why
    };
    Verdict verdict = Verdict::store_failed;
    std::string problem;
};
NewAccountName check_new_account_name(const AccountStore& accounts, const std::string& play_log_path,
                                      std::string_view name);

// The address failed logins from peer are counted and locked by: its text,
// and for IPv6 its /64 ("2001:db8::/64"), which one subscriber has whole
// to call from.
std::string counted_address(sockaddr_storage peer);
// The same for an address as the sysop types it: IPv4, IPv6 (with or
// without its "/64"), or "local"; nullopt for anything else.
std::optional<std::string> counted_address(std::string_view text);

// The delay after a failed try when the most failures counted in the
// window (for the name or the address) is count: 1, 2, 4 ... at most
// MOST_LOGIN_DELAY.
int login_delay_seconds(int count);

}  // namespace zm
