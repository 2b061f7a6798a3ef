#include "service/login.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "host/host_services.h"
#include "records/files.h"
#include "records/records.h"
#include "screen/screen.h"
#include "service/allow_list.h"
#include "terminal/cp437.h"

namespace zm {

namespace {

// Whether the play log at path has a game under name, letter case aside as
// account names compare. A log that cannot be read has none.
bool played_under(const std::string& path, std::string_view name) {
    if (path.empty()) return false;
    LineReader reader;
    if (!reader.open(path)) return false;
    std::string line;
    while (reader.next(line))
        if (same_player_name(cut_play_log_line(line).name, name)) return true;
    return false;
}

// ---- The screen's texts --------------------------------------------------------------

constexpr std::string_view INTRO = "\x03 Log in to play. A name nobody has yet makes you a new account.\x07\n";
constexpr std::string_view INTRO_WITHOUT_SIGN_UP = "\x03 Log in to play.\x07\n";
constexpr std::string_view NAME_PROMPT = "\x02 Name     : \x07";
constexpr std::string_view PASSWORD_PROMPT = "\x02 Password : \x07";
constexpr std::string_view NO_MATCH = "\x11 That name and password match no account.\x07\n";
constexpr std::string_view NAME_LOCKED = "\x11 Too many failed logins for that name: try again later.\x07\n";
constexpr std::string_view ADDRESS_LOCKED = "\x11 Too many failed logins from your address: try again later.\x07\n";
constexpr std::string_view GOODBYE = "\x11 Too many failed tries: goodbye.\x07\n";
constexpr std::string_view SYSOP_LOCKED = "\x11 This account is locked: ask the sysop.\x07\n";
constexpr std::string_view OFFER_START = "\x02 N: make a new account named ";
constexpr std::string_view OFFER_END = ", Enter: try again \x07";
constexpr std::string_view SHORT_PASSWORD = "\x11 A password needs at least 8 characters.\x07\n";
constexpr std::string_view NEW_PASSWORD_PROMPT = "\x02 New password   : \x07";
constexpr std::string_view AGAIN_PROMPT = "\x02 Password again : \x07";
constexpr std::string_view PASSWORDS_DIFFER = "\x11 The two passwords differ.\x07\n";
constexpr std::string_view NAME_TAKEN = "\x11 That name is taken: choose another.\x07\n";
constexpr std::string_view TIME_UP = "\x11 The time for the login is up: goodbye.\x07\n";
constexpr std::string_view ERASE = "\b \b";

// How long a closing or refusing line stays before the login goes on or ends.
constexpr int MESSAGE_PAUSE_SECONDS = 2;

// The banner's stretch for the configuration name: 26 columns from the
// 28th of its 77, as the game screen draws it.
constexpr std::size_t BANNER_NAME_OFFSET = 27;  // visible columns before it
constexpr std::size_t BANNER_NAME_WIDTH = 26;
constexpr std::size_t BANNER_WIDTH = 77;

// ---- Keys into fields -----------------------------------------------------------------

constexpr char KEY_BACKSPACE = '\b';
constexpr char KEY_DELETE = '\x7f';

// The bytes an eight-bit terminal may take for the start of a control
// sequence (DCS, CSI, ST, OSC, PM, APC): not echoed raw, so not taken from
// a code page 437 terminal.
constexpr bool is_c1_introducer(unsigned char byte) { return byte == 0x90 || (byte >= 0x9B && byte <= 0x9F); }

// Turns the caller's keys into code page 437 characters: printable ASCII
// as it is, bytes 0x80 and up from a code page 437 terminal, and from a
// UTF-8 terminal each sequence as its code page 437 character (none when
// code page 437 has no such character).
class CharacterReader {
public:
    explicit CharacterReader(bool utf8) : utf8_(utf8) {}
    ~CharacterReader() { sodium_memzero(pending_.data(), pending_.size()); }
    CharacterReader(const CharacterReader&) = delete;
    CharacterReader& operator=(const CharacterReader&) = delete;

    // The character key completes, if any.
    std::optional<char> take(char key) {
        const auto byte = static_cast<unsigned char>(key);
        if (utf8_ && need_ > 0) {
            if ((byte & 0xC0) == 0x80) {
                pending_[have_++] = key;
                if (have_ < need_) return std::nullopt;
                const std::string character = utf8_to_cp437(std::string_view(pending_.data(), have_));
                reset();
                // Anything below 0x80 is a control's glyph, DEL's or an
                // overlong ASCII; '?' is utf8_to_cp437's "none".
                if (character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80) return character[0];
                return std::nullopt;
            }
            reset();  // a broken sequence is dropped; this key starts afresh
        }
        if (byte >= 0x20 && byte < 0x7F) return key;
        if (byte < 0x80) return std::nullopt;
        if (!utf8_) return is_c1_introducer(byte) ? std::nullopt : std::optional<char>(key);
        if (byte >= 0xC2 && byte <= 0xDF) start(key, 2);
        else if (byte >= 0xE0 && byte <= 0xEF) start(key, 3);
        else if (byte >= 0xF0 && byte <= 0xF4) start(key, 4);
        return std::nullopt;
    }
    // Forgets a sequence begun (the caller erased or ended the field).
    void reset() {
        sodium_memzero(pending_.data(), pending_.size());
        have_ = need_ = 0;
    }

private:
    void start(char key, std::size_t need) {
        pending_[0] = key;
        have_ = 1;
        need_ = need;
    }

    bool utf8_;
    std::array<char, 4> pending_{};
    std::size_t have_ = 0;
    std::size_t need_ = 0;
};

// A field's text; wiped when it goes, as a password's must be. Its room is
// taken once, so growing it leaves no copy behind.
class FieldText {
public:
    FieldText() { text_.reserve(LONGEST_PASSWORD + 1); }
    ~FieldText() { wipe(); }
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;

    std::string& text() { return text_; }
    const std::string& text() const { return text_; }
    void wipe() {
        sodium_memzero(text_.data(), text_.size());
        text_.clear();
    }
private:
    std::string text_;
};

enum class Echo { shown, hidden };

// Reads one field into field (emptied first) until Enter: printable
// characters join it up to most bytes, Backspace and DEL erase one, every
// other key is ignored. Only the characters typed (and the erasing of one)
// go back to the caller, and with Echo::hidden nothing does. False when the
// caller is gone or the steady moment until_ms came first.
bool read_field(LoginTerminal& terminal, FieldText& field, std::size_t most, Echo echo, std::int64_t until_ms) {
    field.wipe();
    std::string& text = field.text();
    CharacterReader reader(terminal.utf8_keys());
    for (;;) {
        const char key = terminal.next_key(until_ms);
        if (key == 0) return false;
        if (key == KEY_ENTER) return true;
        if (key == KEY_BACKSPACE || key == KEY_DELETE) {
            reader.reset();
            if (text.empty()) continue;
            sodium_memzero(&text.back(), 1);
            text.pop_back();
            if (echo == Echo::shown) terminal.write_text(ERASE);
            continue;
        }
        const std::optional<char> character = reader.take(key);
        if (!character || text.size() >= most) continue;
        text += *character;
        if (echo == Echo::shown) terminal.write_text(std::string_view(&*character, 1));
    }
}

// A name typed as the sysop's log shows it: controls as '?'.
std::string logged(std::string_view name) { return shown_outside_text(name, false); }

// The frame and banner of the game screen, with the board's name in its
// stretch, then the caller's invitation and the name's prompt.
void draw_screen(LoginTerminal& terminal, const LoginSettings& settings, bool invite) {
    std::string screen = "\f";
    screen += frame_top_line();
    screen += FRAME_SIDE;
    const std::string_view fixed = BANNER_TEXT.substr(0, BANNER_TEXT.find_last_not_of(' ') + 1);
    screen += fixed;
    screen += ' ';
    std::string board = shown_outside_text(settings.board_name, false);
    board.resize(BANNER_NAME_WIDTH, ' ');
    screen += '\x01';
    screen += board;
    screen += '\x03';
    screen.append(BANNER_WIDTH - BANNER_NAME_OFFSET - BANNER_NAME_WIDTH, ' ');
    screen += FRAME_SIDE;
    screen += '\n';
    screen += frame_bottom_line();
    screen += '\n';
    if (invite) {
        screen += settings.sign_up ? INTRO : INTRO_WITHOUT_SIGN_UP;
        screen += '\n';
        screen += NAME_PROMPT;
    }
    terminal.write_text(screen);
}

// Why the login stops: the store could not be used.
std::string store_problem(const AccountStore& accounts) {
    return "the user store " + accounts.path() + " cannot be used (" + accounts.last_error() + ")";
}

enum class Try { logged_in, failed, ended };

struct Login {
    LoginTerminal& terminal;
    const AccountStore& accounts;
    const LoginSettings& settings;
    LoginOutcome outcome;
    // The steady moment the login's time is up (-1: never): moved on by
    // each of the door's own delays, which are not the caller's time.
    std::int64_t deadline_ms = -1;
    bool timed_out = false;

    // The door's own wait.
    void wait(int seconds) {
        const std::int64_t before = terminal.steady_ms();
        terminal.pause_seconds(seconds);
        if (deadline_ms >= 0) deadline_ms += terminal.steady_ms() - before;
    }
    // A line, then the pause that lets the caller read it.
    void tell(std::string_view line) {
        terminal.write_text(line);
        wait(MESSAGE_PAUSE_SECONDS);
    }
    // A field read within the login's time; false when the caller is gone
    // or the time is up (timed_out then).
    bool read(FieldText& field, std::size_t most, Echo echo) {
        if (read_field(terminal, field, most, echo, deadline_ms)) return true;
        timed_out = !terminal.caller_gone();
        return false;
    }
    // The next key within the login's time; 0 as for read.
    char key() {
        const char key = terminal.next_key(deadline_ms);
        if (key == 0) timed_out = !terminal.caller_gone();
        return key;
    }

    Try stop_for_store() {
        outcome = {};
        outcome.store_problem = store_problem(accounts);
        return Try::ended;
    }

    // Whether a lock of kind and key holds now; nullopt when the store failed.
    std::optional<bool> locked(LoginKey kind, std::string_view key) {
        const std::optional<std::time_t> until = accounts.locked_until(kind, key, terminal.now());
        if (!until && accounts.failure() != StoreFailure::none) return std::nullopt;
        return until.has_value();
    }

    // A try counted as failed for the name and the address before its
    // password is checked: tries checked at once on many nodes each see the
    // others' counts, so no more than the limit are ever checked. Taken
    // back when the password is right; left when the caller goes in the
    // middle. The counts, or nullopt when the store failed.
    struct Counts {
        int by_name = 0;
        int by_address = 0;
        std::time_t at = 0;
    };
    std::optional<Counts> count_try(std::string_view name) {
        Counts counts;
        counts.at = terminal.now();
        counts.by_name = accounts.count_failure(LoginKey::name, name, counts.at);
        if (counts.by_name == 0) return std::nullopt;
        counts.by_address = accounts.count_failure(LoginKey::address, settings.address, counts.at);
        if (counts.by_address == 0) return std::nullopt;
        return counts;
    }

    // The try failed: a lock for each key that reached the limit, then the
    // delay. False when the store failed.
    bool fail_try(std::string_view name, const Counts& counts) {
        const std::time_t until = counts.at + LOGIN_LOCK_SECONDS;
        if (counts.by_name >= LOGIN_FAILURES_TO_LOCK) {
            if (!accounts.lock_logins(LoginKey::name, name, until)) return false;
            terminal.log("Door : logins for the name \"" + logged(name) +
                         "\" locked for 15 minutes after 10 failed in 10 minutes, the last from " + settings.address);
        }
        if (counts.by_address >= LOGIN_FAILURES_TO_LOCK) {
            if (!accounts.lock_logins(LoginKey::address, settings.address, until)) return false;
            terminal.log("Door : logins from " + settings.address + " locked for 15 minutes after 10 failed in 10 "
                         "minutes");
        }
        wait(login_delay_seconds(std::max(counts.by_name, counts.by_address)));
        return true;
    }

    // The counts of the last try that failed on its password (or its
    // unknown name), which the offer of an account follows; nullopt after
    // a try the offer does not follow (a locked name).
    std::optional<Counts> offered{};

    // One try: the screen, the name and the password, and their check.
    Try attempt(FieldText& name, FieldText& password) {
        offered.reset();
        draw_screen(terminal, settings, true);
        do {
            if (!read(name, LONGEST_ACCOUNT_NAME, Echo::shown)) return Try::ended;
        } while (name.text().empty());
        terminal.write_text("\n");
        terminal.write_text(PASSWORD_PROMPT);
        if (!read(password, LONGEST_PASSWORD, Echo::hidden)) return Try::ended;
        terminal.write_text("\n\n");

        // A lock of the address set while this caller typed (another
        // connection's tenth failure) holds for this try too: a connection
        // kept open at the prompt gets no guess past it.
        const std::optional<bool> address_locked = locked(LoginKey::address, settings.address);
        if (!address_locked) return stop_for_store();
        if (*address_locked) {
            tell(ADDRESS_LOCKED);
            return Try::ended;
        }
        const std::optional<bool> name_locked = locked(LoginKey::name, name.text());
        if (!name_locked) return stop_for_store();
        if (*name_locked) {
            // Not counted, and no password check spent: the lock's own delay.
            wait(login_delay_seconds(LOGIN_FAILURES_TO_LOCK));
            terminal.write_text(NAME_LOCKED);
            return Try::failed;
        }
        const std::optional<Counts> counts = count_try(name.text());
        if (!counts) return stop_for_store();
        if (counts->by_name > LOGIN_FAILURES_TO_LOCK || counts->by_address > LOGIN_FAILURES_TO_LOCK) {
            // Tries on other nodes took the last ones before the lock: this
            // one is refused as the lock would refuse it.
            wait(login_delay_seconds(LOGIN_FAILURES_TO_LOCK));
            if (counts->by_address > LOGIN_FAILURES_TO_LOCK) {
                tell(ADDRESS_LOCKED);
                return Try::ended;
            }
            terminal.write_text(NAME_LOCKED);
            return Try::failed;
        }
        const std::optional<Account> account = accounts.find(name.text());
        if (!account && accounts.failure() != StoreFailure::none) return stop_for_store();
        bool matches = false;
        if (account) matches = password_matches(account->password_hash, password.text());
        else spend_a_password_check(password.text());
        if (!matches) {
            if (!fail_try(name.text(), *counts)) return stop_for_store();
            terminal.write_text(NO_MATCH);
            // The try that locked the name or the address makes no account.
            if (counts->by_name < LOGIN_FAILURES_TO_LOCK && counts->by_address < LOGIN_FAILURES_TO_LOCK)
                offered = counts;
            else
                offered.reset();
            return Try::failed;
        }
        if (!accounts.forget_failure(LoginKey::name, name.text(), counts->at) ||
            !accounts.forget_failure(LoginKey::address, settings.address, counts->at))
            return stop_for_store();
        if (account->locked) {
            terminal.log("Door : " + logged(account->name) + " refused from " + settings.address +
                         ": the account is locked by the sysop");
            tell(SYSOP_LOCKED);
            return Try::ended;
        }
        if (password_needs_rehash(account->password_hash, settings.cost)) {
            // Without the memory for it the old hash serves on.
            if (const std::optional<std::string> hash = hash_password(password.text(), settings.cost)) {
                if (accounts.renew_password_hash(account->name, account->password_hash, *hash) ==
                    AccountStore::Change::failed)
                    return stop_for_store();
            }
        }
        terminal.log("Door : " + logged(account->name) + " logged in from " + settings.address);
        outcome.name = account->name;
        return Try::logged_in;
    }

    // The account named name, made when the caller asks for it after a
    // failed try. Try::failed: not made, the screen comes again.
    Try offer_account(const std::string& name, FieldText& password) {
        terminal.write_text(std::string(OFFER_START) + name + std::string(OFFER_END));
        for (;;) {
            const char typed = key();
            if (typed == 0) return Try::ended;
            if (typed == KEY_ENTER || typed == KEY_ESC) return Try::failed;
            if (typed == 'N' || typed == 'n') break;
        }
        terminal.write_text("\n");
        const NewAccountName check = check_new_account_name(accounts, settings.play_log_path, name);
        if (check.verdict == NewAccountName::Verdict::refused) {
            tell("\x11 " + check.problem + "\x07\n");
            return Try::failed;
        }
        const int made_here = accounts.sign_ups_from(settings.address, terminal.now());
        if (made_here < 0) return stop_for_store();
        if (made_here >= SIGN_UPS_PER_ADDRESS) return refuse_sign_up();
        switch (check.verdict) {
        case NewAccountName::Verdict::free:
        case NewAccountName::Verdict::refused:
            break;
        case NewAccountName::Verdict::taken:
            tell(NAME_TAKEN);
            return Try::failed;
        case NewAccountName::Verdict::store_failed:
            return stop_for_store();
        }
        while (password.text().size() < SHORTEST_PASSWORD) {
            terminal.write_text(SHORT_PASSWORD);
            terminal.write_text(NEW_PASSWORD_PROMPT);
            if (!read(password, LONGEST_PASSWORD, Echo::hidden)) return Try::ended;
            terminal.write_text("\n");
        }
        FieldText again;
        terminal.write_text(AGAIN_PROMPT);
        if (!read(again, LONGEST_PASSWORD, Echo::hidden)) return Try::ended;
        terminal.write_text("\n");
        if (again.text() != password.text()) {
            tell(PASSWORDS_DIFFER);
            return Try::failed;
        }
        const std::optional<std::string> hash = hash_password(password.text(), settings.cost);
        if (!hash) {
            outcome = {};
            outcome.store_problem = "a password cannot be hashed (no memory for it, or libsodium cannot start)";
            return Try::ended;
        }
        // Taken again as the account is made: another node of this address
        // may have made one since the look above.
        const std::time_t signed_up = terminal.now();
        const std::optional<bool> taken = accounts.take_sign_up(settings.address, signed_up);
        if (!taken) return stop_for_store();
        if (!*taken) return refuse_sign_up();
        switch (accounts.create(name, *hash, signed_up)) {
        case AccountStore::Change::done:
            break;
        case AccountStore::Change::name_taken:
            if (!accounts.give_back_sign_up(settings.address, signed_up)) return stop_for_store();
            tell(NAME_TAKEN);
            return Try::failed;
        case AccountStore::Change::no_account:
        case AccountStore::Change::failed:
            return stop_for_store();
        }
        // The try that led here was a sign-up, not a failure: its counts go,
        // so that the new name and the address answer as before it.
        if (offered && (!accounts.forget_failure(LoginKey::name, name, offered->at) ||
                        !accounts.forget_failure(LoginKey::address, settings.address, offered->at)))
            return stop_for_store();
        terminal.log("Door : account " + logged(name) + " made from " + settings.address);
        tell("\x03 Account made. Welcome, " + name + "!\x07\n");
        outcome.name = name;
        outcome.created = true;
        return Try::logged_in;
    }

    // The caller over the sign-ups' limit is told it in his own words.
    static_assert(SIGN_UP_WINDOW_SECONDS == 60 * 60, "the refusal says \"in the last hour\"");
    Try refuse_sign_up() {
        terminal.log("Door : a new account refused from " + settings.address + ": " +
                     std::to_string(SIGN_UPS_PER_ADDRESS) + " made from there in the last hour");
        tell("\x11 " + std::to_string(SIGN_UPS_PER_ADDRESS) +
             " accounts were made from your address in the last hour: try again later.\x07\n");
        return Try::failed;
    }

    // The login's time ran out: the caller is told, the sysop too.
    void end_for_time() {
        outcome = {};
        terminal.log("Door : a login from " + settings.address + " ended: its time limit (" +
                     std::to_string(settings.timeout_seconds) + " s) was up");
        terminal.write_text("\n\n");
        tell(TIME_UP);
    }

    void run() {
        if (settings.timeout_seconds > 0)
            deadline_ms = terminal.steady_ms() + std::int64_t{settings.timeout_seconds} * 1000;
        int failed = 0;
        FieldText name;
        FieldText password;
        for (;;) {
            const std::optional<bool> address_locked = locked(LoginKey::address, settings.address);
            if (!address_locked) {
                stop_for_store();
                return;
            }
            if (*address_locked) {
                draw_screen(terminal, settings, false);
                tell(ADDRESS_LOCKED);
                return;
            }
            Try tried = attempt(name, password);
            if (tried == Try::failed && ++failed >= LOGIN_TRIES_PER_CONNECTION) {
                terminal.log("Door : a login from " + settings.address + " ended after 3 failed tries");
                tell(GOODBYE);
                return;
            }
            if (tried == Try::failed) {
                if (settings.sign_up && offered) {
                    // The name typed is the one offered: kept apart from the
                    // field the next try reads into.
                    const std::string typed = name.text();
                    tried = offer_account(typed, password);
                } else {
                    // The line stays to be read before the screen comes again.
                    wait(MESSAGE_PAUSE_SECONDS);
                }
            }
            if (tried == Try::ended && timed_out) end_for_time();
            if (tried != Try::failed) return;
        }
    }
};

}  // namespace

LoginOutcome run_login(LoginTerminal& terminal, const AccountStore& accounts, const LoginSettings& settings) {
    Login login{terminal, accounts, settings, {}};
    login.run();
    return login.outcome;
}

int login_delay_seconds(int count) {
    int delay = 1;
    for (int counted = 1; counted < count && delay < MOST_LOGIN_DELAY; ++counted) delay *= 2;
    return std::min(delay, MOST_LOGIN_DELAY);
}

NewAccountName check_new_account_name(const AccountStore& accounts, const std::string& play_log_path,
                                      std::string_view name) {
    if (std::string problem = account_name_problem(name); !problem.empty())
        return {NewAccountName::Verdict::refused, std::move(problem)};
    const std::optional<bool> free = accounts.name_free(name);
    if (!free) return {NewAccountName::Verdict::store_failed, {}};
    if (!*free || played_under(play_log_path, name)) return {NewAccountName::Verdict::taken, {}};
    return {NewAccountName::Verdict::free, {}};
}

std::string counted_address(sockaddr_storage peer) {
    if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &peer, sizeof in6);
        if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memset(in6.sin6_addr.s6_addr + 8, 0, 8);
            std::memcpy(&peer, &in6, sizeof in6);
            return peer_text(peer) + "/64";
        }
    }
    return peer_text(peer);
}

std::optional<std::string> counted_address(std::string_view text) {
    if (text == LOCAL_ADDRESS) return std::string(LOCAL_ADDRESS);
    std::string address(text);
    sockaddr_storage peer{};
    sockaddr_in in{};
    if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        std::memcpy(&peer, &in, sizeof in);
        return counted_address(peer);
    }
    if (address.ends_with("/64")) address.resize(address.size() - 3);
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        std::memcpy(&peer, &in6, sizeof in6);
        return counted_address(peer);
    }
    return std::nullopt;
}

}  // namespace zm
