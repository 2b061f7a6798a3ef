// A stress run of the real door (make stress): many nodes at once against
// one system directory, each node a board's line with its own drop file and
// pseudo-terminal, playing game after game with paced keys. A share of the
// games ends with Q, the others with the caller's line closed, SIGHUP,
// SIGTERM or SIGKILL, at the command prompt, in a spin, at the deposit
// prompt or in the log viewer. Afterwards every line of both logs must be
// whole and accounted for, the user store sound and every process gone;
// the tool prints what it found and exits 1 when anything is not so.
//
// zm_stress [--nodes N] [--games N] [--pulls N] [--maxturn N] [--seed N] [--keep]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "play/door_host.h"
#include "records/records.h"
#include "store/user_store.h"
#include "support/caller_screen.h"
#include "support/game_moments.h"

extern char** environ;

namespace zm::stress {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int MAX_NODES = 200;
constexpr int START_MINUTES = 600;
// By default far above what a caller plays or wins in a run, so that no
// daily limit ends a game; --maxturn lowers the turns.
constexpr int TURN_LIMIT = 999;
// No output and no key for this long: the game is stuck.
constexpr milliseconds STALL{20'000};
// A screen no bytes have changed for this long shows what the door waits for.
constexpr milliseconds QUIET{25};
// A door still running this long after its hang-up is left running.
constexpr milliseconds EXIT_LIMIT{10'000};

// ---- What the driver reads on the caller's screen -------------------------------

// The doors' output goes through a terminal emulator (tests/support/caller_screen.h)
// and the driver counts what comes to show there, each time it comes.
enum Mark {
    SCREEN_DRAWN,    // the last status field of a whole game screen, the cursor after it: the command prompt follows
    PULL_STARTED,    // a new number in the turn-number field, shown as a pull takes its stake
    PULL_PROMPT,     // once a turn, back after the result (the door draws it after the reels too, but the result
                     // overwrites it in the same flush, so it never reaches the caller's screen)
    TURN_PAID,       // a paying turn over: the prompt back, the cursor after the pulls field it wrote last
    ENTER_PROMPT,    // the [Enter] prompt in the bottom-right corner
    DEPOSIT_PROMPT,  // the deposit's entry of minutes
    DEPOSITED,
    NEXT_PAGE,       // the log viewer's pages
    CONTINUE,
    PRESS_ENTER,     // a pause inside a screen file
    VIEWER,          // the log viewer's header
    BANK_BROKEN,
    MAX_TURNS,
    GREEDY,
    SKULLED,
    SHORT_ON_TIME,
    MARKS
};

// How a mark comes to show: each moment it holds that did not hold the
// moment before counts once.
enum class Shown {
    Text,          // the text anywhere on the screen
    OnCursorRow,   // the text on the row the cursor stands on: a prompt that waits there
    AtEnterPrompt, // the text where the game's [Enter] prompt stands (73,25)
    TurnNumber,    // a number in the turn-number field other than the last one shown
    TurnPaid,      // the pull prompt on its line, the cursor after the pulls-affordable field (paid_turn_done)
    GameScreen,    // the game screen drawn, the cursor after its last field
};

struct Marker {
    Mark mark;
    std::string_view text;
    Shown shown;
    bool wants_enter;  // the door waits for Enter after it
    bool game_over;    // the game is ending, whatever the driver planned
};

constexpr std::array<Marker, MARKS> MARKERS{{
    {SCREEN_DRAWN, "", Shown::GameScreen, false, false},
    {PULL_STARTED, "", Shown::TurnNumber, false, false},
    {PULL_PROMPT, "PULL HANDLE", Shown::Text, false, false},
    {TURN_PAID, "PULL HANDLE", Shown::TurnPaid, false, false},
    {ENTER_PROMPT, "[Enter]", Shown::AtEnterPrompt, true, false},
    {DEPOSIT_PROMPT, "Minutes to Deposit (Enter = ", Shown::Text, true, false},
    {DEPOSITED, "You've deposited :", Shown::Text, false, false},
    {NEXT_PAGE, "For The Next Screen.", Shown::OnCursorRow, true, false},
    {CONTINUE, "To Continue.", Shown::OnCursorRow, true, false},
    {PRESS_ENTER, "Press Enter", Shown::OnCursorRow, true, false},
    {VIEWER, "PLAYERSNAME", Shown::Text, false, true},
    {BANK_BROKEN, "broke the bank", Shown::Text, false, true},
    {MAX_TURNS, "maximum turns", Shown::Text, false, true},
    {GREEDY, "Getting A Bit Greedy", Shown::Text, false, true},
    {SKULLED, "loose your life", Shown::Text, false, true},
    {SHORT_ON_TIME, "short on time", Shown::Text, false, true},
}};

bool holds(const Marker& marker, const zm::test::ScreenMoment& m, int last_turn) {
    switch (marker.shown) {
        case Shown::Text: return m.shows(marker.text);
        case Shown::OnCursorRow: return m.row_shows(m.cursor_row, marker.text);
        case Shown::AtEnterPrompt: return zm::test::enter_prompt_shown(m);
        case Shown::TurnNumber: {
            const std::optional<int> turn = m.number(19, 4, 3);
            return turn && *turn != last_turn;
        }
        case Shown::TurnPaid: return zm::test::paid_turn_done(m);
        case Shown::GameScreen: return zm::test::game_screen_drawn(m);
    }
    return false;
}
static_assert([] {
    for (std::size_t i = 0; i < MARKERS.size(); ++i)
        if (MARKERS[i].mark != static_cast<Mark>(i)) return false;
    return true;
}(), "markers in Mark order");

// The first number after at, past colour sequences and blanks; -1 for none.
int number_after(const std::string& text, std::size_t at) {
    while (at < text.size()) {
        if (text[at] == '\x1b') {
            std::size_t end = text.find('m', at);
            if (end == std::string::npos) return -1;
            at = end + 1;
        } else if (text[at] == ' ' || text[at] == ':') {
            ++at;
        } else {
            break;
        }
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
    int value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) value = value * 10 + (text[at] - '0');
    return value;
}

// CPU seconds a running process has used so far; -1 when it cannot be read.
double cpu_seconds_of(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// ---- How a game ends -------------------------------------------------------------

enum Ending { QUIT, CLOSED, SIGHUPPED, SIGTERMED, KILLED, BY_ITSELF, ENDINGS };

struct EndingRow {
    Ending ending;
    const char* name;
    int signal;  // sent to end it; 0 for none
};

constexpr std::array<EndingRow, ENDINGS> ENDING_ROWS{{
    {QUIT, "quit with Q", 0},
    {CLOSED, "pty closed", 0},
    {SIGHUPPED, "SIGHUP", SIGHUP},
    {SIGTERMED, "SIGTERM", SIGTERM},
    {KILLED, "SIGKILL", SIGKILL},
    {BY_ITSELF, "ended by the game", 0},
}};

// The planned endings in turn, so every way comes up in a short run: half
// the games quit, the rest are cut off one way or another.
constexpr std::array<Ending, 8> ENDING_CYCLE{QUIT, CLOSED, QUIT, SIGHUPPED, QUIT, SIGTERMED, KILLED, QUIT};

// Where a game that does not quit is cut off.
enum class Place {
    Start,          // before the game screen (SIGKILL only)
    Prompt,         // at the command prompt, no key on its way
    Spin,           // once a pull has taken its stake
    DepositPrompt,  // at the entry of the minutes to deposit
    AfterQuit,      // a few milliseconds after Q, racing the play-log line (SIGKILL only)
    Viewer,         // inside the log viewer, the game's line written
};

constexpr std::array<const char*, 6> PLACE_NAMES{"before the game screen", "at the prompt", "in a spin",
                                                 "at the deposit prompt", "just after Q", "in the viewer"};

constexpr std::array<Place, 4> HANG_UP_PLACES{Place::Prompt, Place::Spin, Place::DepositPrompt, Place::Viewer};
constexpr std::array<Place, 5> KILL_PLACES{Place::Start, Place::Prompt, Place::Spin, Place::AfterQuit, Place::Viewer};

enum class Step { Pull, Help, Prices, Deposit };

struct Plan {
    std::vector<Step> steps;  // at the command prompt, one after the other
    Ending ending = QUIT;
    Place place = Place::Prompt;
};

Plan make_plan(std::mt19937& random, Ending ending, int max_pulls) {
    Plan plan;
    plan.ending = ending;
    if (ending == KILLED) plan.place = KILL_PLACES[random() % KILL_PLACES.size()];
    else if (ending != QUIT) plan.place = HANG_UP_PLACES[random() % HANG_UP_PLACES.size()];
    // One game in ten pulls nothing: it must leave no play-log line.
    const int pulls = random() % 10 == 0 ? 0 : 1 + static_cast<int>(random() % static_cast<unsigned>(max_pulls));
    for (int i = 0; i < pulls; ++i) {
        plan.steps.push_back(Step::Pull);
        if (random() % 8 == 0) plan.steps.push_back(random() % 2 ? Step::Help : Step::Prices);
        // Taken only while the game has won something, which is seldom; a
        // caller to be cut off at the deposit prompt keeps his winnings for it.
        if (random() % 2 == 0 && plan.place != Place::DepositPrompt) plan.steps.push_back(Step::Deposit);
    }
    return plan;
}

// ---- One game: a door process on its own pseudo-terminal ------------------------

enum class Phase {
    Starting,         // until the game screen stands
    AtPrompt,         // the door waits for a command key; the next step is due at next_at
    Pulling,          // a pull on its way
    Redrawing,        // H, L or T: until the game screen stands again
    SpinThenEnd,      // a pull, ended once its stake is taken
    DepositThenEnd,   // T, ended at the entry of the minutes
    QuitThenEnd,      // Q, ended in the viewer
    EndDue,           // the end comes at end_at
    Quitting,         // Q: the viewer's pages until the door exits
    ByItself,         // the game ends on its own (a limit, the forfeit)
    Ended,            // hung up or killed: waiting for the exit
    Exited,
};

struct Game {
    int node = 0;
    int number = 0;  // of the node's games, from 0
    Plan plan;
    std::size_t step = 0;
    int extra_pulls = 0;  // beyond the plan, for winnings to deposit
    Phase phase = Phase::Starting;
    Ending ending = QUIT;  // as it happened

    pid_t pid = -1;
    int master = -1;
    int pidfd = -1;
    std::string out;
    zm::test::CallerScreen screen{80, 25, Charset::Cp437};  // drop files: code page 437
    std::array<int, MARKS> seen{};
    std::array<bool, MARKS> holding{};  // at the last moment looked at
    // The waits for Enter: the quiet screen last looked at, and for each
    // prompt whether it showed there and the rows where it last counted.
    zm::test::ScreenMoment waits_looked_at;
    std::array<bool, MARKS> waiting{};
    std::array<std::vector<std::string>, MARKS> wait_rows;
    Clock::time_point last_output{};
    int last_turn = -1;                 // the last turn number shown
    int paid_at_turn = 0;               // TURN_PAID's count when the last turn began
    int time_first = -1, time_last = -1;  // the time-left field: first and last value shown
    int offer_shown = -1;               // the deposit prompt's offer, as it last stood
    int deposit_shown = -1;             // the amount of the deposit line that stands
    int enters_sent = 0;
    int held_prompts = 0;  // deposit prompts left unanswered on purpose
    int base = 0;          // a mark's count when the last key was sent
    int base_prompts = 0;

    Clock::time_point started{};
    Clock::time_point next_at{};
    Clock::time_point reply_at{};
    bool reply_due = false;
    Clock::time_point end_at{};
    Clock::time_point end_sent{};
    bool end_done = false;
    Place cut_at = Place::Prompt;  // where the end came
    Clock::time_point exited_at{};
    Clock::time_point last_activity{};

    // The results, once exited.
    int status = -1;
    double cpu_seconds = 0;
    int pulls = 0;
    int deposited = 0;        // minutes the caller saw deposited
    int deposit_offered = 0;  // the offer standing when he was cut off at the prompt
    // CPU when the first game screen stood and when the last step was done,
    // and the pulls by then: what play costs, without start-up and ending.
    double cpu_at_screen = -1;
    double cpu_at_last_step = -1;
    int pulls_at_last_step = 0;
    std::string trouble;      // what went wrong with the process itself
    std::string last_words;   // the end of its output

    void take(const char* bytes, std::size_t n) {
        out.append(bytes, n);
        screen.feed(std::string_view(bytes, n));
        for (std::size_t at = 0; at < screen.mark(); ++at) look_at(screen.moment(at));
        screen.forget_past();
    }
    void look_at(const zm::test::ScreenMoment& m) {
        for (const Marker& marker : MARKERS) {
            const bool now = holds(marker, m, last_turn);
            if (now && !holding[marker.mark] && !marker.wants_enter) {
                ++seen[marker.mark];
                // The pulls field is written as the stake is taken too, before
                // the turn number: only a paid turn after it counts.
                if (marker.mark == PULL_STARTED) paid_at_turn = seen[TURN_PAID];
            }
            if (marker.mark == DEPOSITED && !now && holding[marker.mark]) take_deposit();
            holding[marker.mark] = now;
        }
        if (const std::optional<int> turn = m.number(19, 4, 3)) last_turn = *turn;
        if (const std::optional<int> left = m.number(7, 4, 4)) {  // a thousand minutes and up too
            if (time_first < 0) time_first = *left;
            time_last = *left;
        }
        if (holding[DEPOSIT_PROMPT]) offer_shown = number_in(m, MARKERS[DEPOSIT_PROMPT].text);
        if (holding[DEPOSITED]) deposit_shown = number_in(m, MARKERS[DEPOSITED].text);
    }
    // The door's waits for Enter, seen on a screen no bytes have changed
    // for a while: in the middle of a flush drawn in the encoder's order a
    // prompt may show, go and come back, and the encoder does not draw again
    // what stands already (the viewer's prompt, the same on every page).
    // A wait is a prompt that comes to show, or a prompt on the cursor's row
    // that stays while the rest of the screen changes (the next page).
    void look_for_waits() {
        const zm::test::ScreenMoment& m = screen.now();
        if (m.rows == waits_looked_at.rows && m.cursor_row == waits_looked_at.cursor_row &&
            m.cursor_column == waits_looked_at.cursor_column)
            return;
        waits_looked_at = m;
        for (const Marker& marker : MARKERS) {
            if (!marker.wants_enter) continue;
            const bool now = holds(marker, m, last_turn);
            const bool anew = marker.shown == Shown::OnCursorRow && m.rows != wait_rows[marker.mark];
            if (now && (!waiting[marker.mark] || anew)) {
                ++seen[marker.mark];
                wait_rows[marker.mark] = m.rows;
            }
            waiting[marker.mark] = now;
        }
    }
    // The number after text on the row that shows it; -1 for none.
    static int number_in(const zm::test::ScreenMoment& m, std::string_view text) {
        for (const std::string& row : m.rows)
            if (const std::size_t at = row.find(text); at != std::string::npos) return number_after(row, at + text.size());
        return -1;
    }
    // The deposit line's amount, once it has stood whole.
    void take_deposit() {
        deposited += std::max(0, deposit_shown);
        deposit_shown = -1;
    }
    bool game_over() const {
        for (const Marker& marker : MARKERS)
            if (marker.game_over && seen[marker.mark] > 0) return true;
        return false;
    }
    // A game-over screen other than the log viewer, which a cut in the
    // viewer waits for.
    bool ended_by_game() const {
        for (const Marker& marker : MARKERS)
            if (marker.game_over && marker.mark != VIEWER && seen[marker.mark] > 0) return true;
        return false;
    }
    int enters_wanted() const {
        int wanted = -held_prompts;
        for (const Marker& marker : MARKERS)
            if (marker.wants_enter) wanted += seen[marker.mark];
        return wanted;
    }
    // The time-left field: first and last value shown.
    int time_shown(bool last) const { return last ? time_last : time_first; }
};

struct Node {
    int number = 0;
    std::string caller;
    std::string dropfile;
    int games_started = 0;
    Clock::time_point next_start{};
    bool running = false;
};

struct Options {
    int nodes = 64;
    int games = 3;
    int pulls = 6;
    int maxturn = TURN_LIMIT;
    unsigned seed = 0;
    bool keep = false;
};

// ---- The run ------------------------------------------------------------------------

class Run {
public:
    Run(const Options& options, std::string dir) : options_(options), dir_(std::move(dir)), random_(options.seed) {}

    void prepare() {
        write_file(dir_ + "HZWSLOTS.INI", "CREDITS = 1\nMAXTURN = " + std::to_string(options_.maxturn) +
                                              "\nMAXWINS = 999\nANIMSPD = 1\n");
        write_file(dir_ + PLAY_LOG_NAME, "");
        for (int n = 1; n <= options_.nodes; ++n) {
            Node node;
            node.number = n;
            char name[40];
            std::snprintf(name, sizeof name, "Stress Caller %03d", n);
            node.caller = name;
            const std::string node_dir = dir_ + "nodes/" + std::to_string(n) + "/";
            std::filesystem::create_directories(node_dir);
            node.dropfile = node_dir + "DOOR32.SYS";
            // Comm type local (the door on its terminal), 38400 bps, ANSI.
            write_file(node.dropfile, "0\n0\n38400\nStress Board\n" + std::to_string(n) + "\n" + node.caller + "\n" +
                                          node.caller + "\n10\n" + std::to_string(START_MINUTES) + "\n1\n" +
                                          std::to_string(n) + "\n");
            // Every node comes on within the first second.
            node.next_start = Clock::now() + milliseconds(jitter(0, 1000));
            nodes_.push_back(node);
        }
    }

    void play() {
        started_ = Clock::now();
        for (;;) {
            const auto now = Clock::now();
            bool busy = false;
            for (Node& node : nodes_) {
                if (!node.running && node.games_started < options_.games && now >= node.next_start) spawn(node);
                busy = busy || node.running || node.games_started < options_.games;
            }
            if (!busy) break;
            wait_and_read();
            for (Game& game : games_)
                if (game.phase != Phase::Exited) advance(game, Clock::now());
        }
        wall_seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
    }

    const std::vector<Game>& games() const { return games_; }
    const std::vector<Node>& nodes() const { return nodes_; }
    double wall_seconds() const { return wall_seconds_; }

private:
    int jitter(int from_ms, int to_ms) { return from_ms + static_cast<int>(random_() % (to_ms - from_ms + 1)); }

    static void write_file(const std::string& path, std::string_view bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    void spawn(Node& node) {
        Game game;
        game.node = node.number;
        game.number = node.games_started++;
        const auto index = static_cast<std::size_t>((node.number - 1) * options_.games + game.number);
        std::mt19937 plan_random(options_.seed * 7919u + static_cast<unsigned>(index));
        game.plan = make_plan(plan_random, ENDING_CYCLE[index % ENDING_CYCLE.size()], options_.pulls);
        game.ending = game.plan.ending;

        const std::vector<std::string> args{ZM_DOOR_BINARY, "--dropfile", node.dropfile, "--system-dir", dir_, "Q"};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        winsize size{25, 80, 0, 0};
        game.started = Clock::now();
        game.pid = forkpty(&game.master, nullptr, nullptr, &size);
        if (game.pid == 0) {
            // Only the terminal: none of the other nodes' descriptors.
            close_range(STDERR_FILENO + 1, ~0u, 0);
            execve(ZM_DOOR_BINARY, argv.data(), environ);
            // Why, on the terminal: the report shows the door's last output.
            const char* why = strerror(errno);
            [[maybe_unused]] ssize_t n = write(STDERR_FILENO, "execve: ", 8);
            n = write(STDERR_FILENO, why, strlen(why));
            _exit(127);
        }
        if (game.pid < 0) {
            game.trouble = std::string("forkpty: ") + std::strerror(errno);
            game.phase = Phase::Exited;
            node.next_start = Clock::now() + milliseconds(100);
            games_.push_back(std::move(game));
            return;
        }
        node.running = true;
        fcntl(game.master, F_SETFD, FD_CLOEXEC);
        fcntl(game.master, F_SETFL, fcntl(game.master, F_GETFL) | O_NONBLOCK);
        game.pidfd = static_cast<int>(syscall(SYS_pidfd_open, game.pid, 0));
        game.last_activity = game.started;
        if (game.plan.place == Place::Start) {
            game.phase = Phase::EndDue;
            game.end_at = game.started + milliseconds(jitter(0, 40));
        }
        games_.push_back(std::move(game));
    }

    void send(Game& game, std::string_view keys, Clock::time_point now) {
        if (game.master < 0) return;
        [[maybe_unused]] ssize_t n = write(game.master, keys.data(), keys.size());
        game.last_activity = now;
    }

    // The caller goes, the way the plan says.
    void end(Game& game, Clock::time_point now) {
        // What the door wrote since the last read first: it may have ended
        // the game itself (the forfeit ends the call at once) while the
        // driver was busy with other nodes, and a hang-up after its end is
        // none.
        if (game.master >= 0) read_output(game);
        note_game_over(game);
        if (game.phase == Phase::ByItself) return;
        if (game.held_prompts > 0) {
            // The deposit prompt he leaves standing: the door deposits its offer.
            game.deposit_offered = game.offer_shown;
        }
        if (game.held_prompts > 0) game.cut_at = Place::DepositPrompt;
        else if (game.phase == Phase::SpinThenEnd) game.cut_at = Place::Spin;
        else if (game.phase == Phase::EndDue) game.cut_at = game.plan.place;
        else game.cut_at = Place::Prompt;
        game.end_done = true;
        game.end_sent = now;
        game.phase = Phase::Ended;
        if (game.ending == CLOSED) {
            if (game.master >= 0) close(game.master);
            game.master = -1;
        } else {
            kill(game.pid, ENDING_ROWS[game.ending].signal);
        }
    }

    void begin_pull(Game& game, Phase phase, Clock::time_point now) {
        game.base = game.seen[PULL_STARTED];
        game.base_prompts = game.seen[PULL_PROMPT];
        game.phase = phase;
        send(game, "\r", now);
    }

    void begin_redraw(Game& game, std::string_view key, Phase phase, Clock::time_point now) {
        game.base = game.seen[SCREEN_DRAWN];
        game.base_prompts = game.seen[DEPOSIT_PROMPT];
        game.phase = phase;
        send(game, key, now);
    }

    bool has_winnings(const Game& game) const {
        const int first = game.time_shown(false);
        return first >= 0 && game.time_shown(true) > first;
    }

    // The next step at the command prompt.
    void next_step(Game& game, Clock::time_point now) {
        while (game.step < game.plan.steps.size()) {
            switch (game.plan.steps[game.step++]) {
                case Step::Pull: begin_pull(game, Phase::Pulling, now); return;
                case Step::Help: begin_redraw(game, "H", Phase::Redrawing, now); return;
                case Step::Prices: begin_redraw(game, "L", Phase::Redrawing, now); return;
                case Step::Deposit:
                    if (!has_winnings(game)) continue;
                    begin_redraw(game, "T", Phase::Redrawing, now);
                    return;
            }
        }
        game.cpu_at_last_step = cpu_seconds_of(game.pid);
        game.pulls_at_last_step = game.seen[PULL_STARTED];
        if (game.ending == QUIT) {
            game.phase = Phase::Quitting;
            send(game, "Q", now);
            return;
        }
        switch (game.plan.place) {
            case Place::Start:
            case Place::Prompt: end(game, now); return;
            case Place::Spin: begin_pull(game, Phase::SpinThenEnd, now); return;
            case Place::DepositPrompt:
                // He plays on a little for something to deposit.
                if (!has_winnings(game) && game.extra_pulls < 10) {
                    ++game.extra_pulls;
                    begin_pull(game, Phase::Pulling, now);
                    return;
                }
                if (!has_winnings(game)) {
                    end(game, now);
                    return;
                }
                game.held_prompts = 0;
                begin_redraw(game, "T", Phase::DepositThenEnd, now);
                return;
            case Place::AfterQuit:
                send(game, "Q", now);
                game.phase = Phase::EndDue;
                game.end_at = now + milliseconds(jitter(0, 15));
                return;
            case Place::Viewer:
                send(game, "Q", now);
                game.phase = Phase::QuitThenEnd;
                return;
        }
    }

    void at_prompt(Game& game, Clock::time_point now) {
        game.phase = Phase::AtPrompt;
        game.next_at = now + milliseconds(jitter(50, 300));  // the caller reads the screen
    }

    // A limit or the forfeit ends the game on its own: no more steps.
    // A cut still due is called off once the game has ended itself (the
    // forfeit ends the call at once): the door, not the driver, ended it,
    // and it logs no caller gone.
    static void note_game_over(Game& game) {
        if (game.phase == Phase::ByItself || game.phase == Phase::Ended) return;
        const bool expects_viewer = game.phase == Phase::Quitting || game.phase == Phase::QuitThenEnd;
        const bool over = game.phase == Phase::EndDue ? game.ended_by_game() : game.game_over();
        if (!expects_viewer && over) {
            game.phase = Phase::ByItself;
            game.ending = BY_ITSELF;
        }
    }

    void advance(Game& game, Clock::time_point now) {
        if (game.phase == Phase::Ended) {
            if (now - game.end_sent <= EXIT_LIMIT) return;
            if (game.trouble.empty()) give_up(game, "still running 10 s after it was cut off");
            else abandon(game, now);
            return;
        }
        if (now - game.last_activity > STALL) {
            give_up(game, "stalled: no output for 20 s");
            return;
        }
        note_game_over(game);
        if (now - game.last_output >= QUIET) game.look_for_waits();

        switch (game.phase) {
            case Phase::Starting:
                if (game.seen[SCREEN_DRAWN] > 0) {
                    game.cpu_at_screen = cpu_seconds_of(game.pid);
                    at_prompt(game, now);
                }
                break;
            case Phase::AtPrompt:
                if (now >= game.next_at) next_step(game, now);
                break;
            case Phase::Pulling:
                if (game.seen[PULL_STARTED] > game.base &&
                    (game.seen[PULL_PROMPT] >= game.base_prompts + 1 || game.seen[TURN_PAID] > game.paid_at_turn))
                    at_prompt(game, now);
                break;
            case Phase::Redrawing:
                if (game.seen[SCREEN_DRAWN] > game.base) at_prompt(game, now);
                break;
            case Phase::SpinThenEnd:
                if (game.seen[PULL_STARTED] > game.base) end(game, now);
                break;
            case Phase::DepositThenEnd:
                if (game.seen[DEPOSIT_PROMPT] > game.base_prompts) {
                    // No Enter for the entry: the caller goes while it stands.
                    game.held_prompts = game.seen[DEPOSIT_PROMPT] - game.base_prompts;
                    game.phase = Phase::EndDue;
                    game.end_at = now + milliseconds(jitter(0, 500));
                } else if (game.seen[SCREEN_DRAWN] > game.base) {
                    end(game, now);  // nothing to deposit after all
                }
                break;
            case Phase::QuitThenEnd:
                if (game.seen[VIEWER] > 0) {
                    game.phase = Phase::EndDue;
                    game.end_at = now + milliseconds(jitter(0, 300));
                }
                break;
            case Phase::EndDue:
                if (now >= game.end_at) end(game, now);
                break;
            case Phase::Quitting:
            case Phase::ByItself:
            case Phase::Ended:
            case Phase::Exited:
                break;
        }

        // Every wait for Enter gets one, a moment after it shows; a caller
        // who is to be cut off in the viewer stops paging there.
        const bool paging = !game.end_done && !(game.phase == Phase::QuitThenEnd && game.seen[VIEWER] > 0) &&
                            !(game.phase == Phase::EndDue && game.plan.place == Place::Viewer);
        if (paging && game.enters_wanted() > game.enters_sent) {
            if (!game.reply_due) {
                game.reply_due = true;
                game.reply_at = now + milliseconds(jitter(10, 60));
            } else if (now >= game.reply_at) {
                game.reply_due = false;
                ++game.enters_sent;
                send(game, "\r", now);
            }
        }
    }

    void give_up(Game& game, const char* why) {
        if (game.trouble.empty()) game.trouble = why;
        kill(game.pid, SIGKILL);
        game.last_activity = Clock::now();
        game.end_sent = Clock::now();
        game.phase = Phase::Ended;
    }

    // Not even SIGKILL ended it: the run goes on without it, and the check
    // of the processes reports it.
    void abandon(Game& game, Clock::time_point now) {
        if (game.master >= 0) close(game.master);
        if (game.pidfd >= 0) close(game.pidfd);
        game.master = game.pidfd = -1;
        game.phase = Phase::Exited;
        Node& node = nodes_[static_cast<std::size_t>(game.node - 1)];
        node.running = false;
        node.next_start = now;
    }

    void read_output(Game& game) {
        char buffer[65536];
        for (;;) {
            ssize_t n = read(game.master, buffer, sizeof buffer);
            if (n > 0) {
                game.take(buffer, static_cast<std::size_t>(n));
                game.last_activity = game.last_output = Clock::now();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // EIO: the door's side of the terminal is closed.
            close(game.master);
            game.master = -1;
            return;
        }
    }

    void reap(Game& game) {
        int status = 0;
        rusage usage{};
        if (wait4(game.pid, &status, WNOHANG, &usage) != game.pid) return;
        game.exited_at = Clock::now();
        if (game.master >= 0) read_output(game);
        // The door may say why it ends and exit before the driver's next look.
        note_game_over(game);
        if (game.master >= 0) close(game.master);
        game.master = -1;
        if (game.pidfd >= 0) close(game.pidfd);
        game.pidfd = -1;
        game.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What the door said last, for a report of an exit that was not expected.
        game.last_words = game.out.substr(game.out.size() > 100 ? game.out.size() - 100 : 0);
        game.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        game.pulls = game.seen[PULL_STARTED];
        if (game.holding[DEPOSITED]) game.take_deposit();
        game.out = std::string();
        game.screen = zm::test::CallerScreen(1, 1);
        game.phase = Phase::Exited;
        Node& node = nodes_[static_cast<std::size_t>(game.node - 1)];
        node.running = false;
        node.next_start = game.exited_at + milliseconds(jitter(0, 200));
    }

    // One poll over every terminal and every process, then what is ready.
    void wait_and_read() {
        std::vector<pollfd> fds;
        std::vector<std::size_t> owner;
        for (std::size_t i = 0; i < games_.size(); ++i) {
            Game& game = games_[i];
            if (game.phase == Phase::Exited) continue;
            if (game.master >= 0) {
                fds.push_back({game.master, POLLIN, 0});
                owner.push_back(i);
            }
            if (game.pidfd >= 0) {
                fds.push_back({game.pidfd, POLLIN, 0});
                owner.push_back(i);
            }
        }
        // Short enough for the keys' pacing; the doors' output wakes it anyway.
        const int ready = poll(fds.data(), fds.size(), 10);
        // Without process descriptors (an old kernel) each exit is looked for.
        for (Game& game : games_)
            if (game.phase != Phase::Exited && game.pidfd < 0) reap(game);
        if (ready <= 0) return;
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            Game& game = games_[owner[k]];
            if (fds[k].fd == game.master) read_output(game);
            else if (fds[k].fd == game.pidfd) reap(game);
        }
    }

    Options options_;
    std::string dir_;
    std::mt19937 random_;
    std::vector<Node> nodes_;
    std::vector<Game> games_;
    Clock::time_point started_{};
    double wall_seconds_ = 0;
};

// ---- The checks ------------------------------------------------------------------

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The lines of text, each without its LF; a last piece without one is torn.
std::vector<std::string> split_lines(const std::string& text, std::string& unterminated) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    unterminated = text.substr(at);
    return lines;
}

std::string play_log_date(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char date[40];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", local.tm_mday, local.tm_mon + 1, local.tm_year % 100);
    return date;
}

std::string shown(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) out += '?';
        else out += static_cast<char>(c);
    }
    return out.size() > 100 ? out.substr(0, 100) + "..." : out;
}

// What one game must have left in the play log.
enum class Expect { None, Required, Optional };

struct Expected {
    Expect kind;
    int turns;
};

// Whether the caller's lines, in file order, are exactly his games' lines in
// the order the games ended: every required one, any optional one, no other.
bool lines_match(const std::vector<Expected>& games, const std::vector<int>& turns) {
    std::vector<char> reach(turns.size() + 1, 0);
    reach[0] = 1;
    for (const Expected& game : games) {
        std::vector<char> next(reach.size(), 0);
        for (std::size_t j = 0; j < reach.size(); ++j) {
            if (!reach[j]) continue;
            if (game.kind != Expect::Required) next[j] = 1;
            if (game.kind != Expect::None && j < turns.size() && turns[j] == game.turns) next[j + 1] = 1;
        }
        reach.swap(next);
    }
    return reach[turns.size()] != 0;
}

struct Report {
    int failures = 0;
    void fail(const std::string& what) {
        if (++failures <= 20) std::printf("  FAIL %s\n", what.c_str());
    }
};

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void print_times(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("  %-12s none\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-12s n=%-4zu min %7.1f  median %7.1f  p95 %7.1f  max %7.1f ms\n", what, ms.size(), ms.front(),
                percentile(ms, 0.5), percentile(ms, 0.95), ms.back());
}

int check_and_print(const Run& run, const Options& options, const std::string& dir, std::time_t began) {
    Report report;
    const std::vector<Game>& games = run.games();
    std::map<std::string, int> node_of;
    for (const Node& node : run.nodes()) node_of[node.caller] = node.number;

    // The games and their processes.
    std::array<int, ENDINGS> by_ending{};
    int pulls = 0, deposits = 0, exits_ok = 0;
    double cpu = 0;
    for (const Game& game : games) {
        ++by_ending[game.ending];
        pulls += game.pulls;
        deposits += game.deposited + std::max(0, game.deposit_offered);
        cpu += game.cpu_seconds;
        const std::string which = "node " + std::to_string(game.node) + " game " + std::to_string(game.number + 1);
        if (!game.trouble.empty()) report.fail(which + ": " + game.trouble);
        // A door that was not killed ends with status 0, also after a hang-up.
        const bool ok = game.ending == KILLED ? (game.status == 0 || game.status == 128 + SIGKILL) : game.status == 0;
        if (ok) ++exits_ok;
        else if (game.trouble.empty())
            report.fail(which + " (" + ENDING_ROWS[game.ending].name + "): exit status " + std::to_string(game.status) +
                        ", last output: " + shown(game.last_words));
    }
    std::printf("games: %zu on %d nodes (", games.size(), options.nodes);
    for (const EndingRow& row : ENDING_ROWS) std::printf("%s%d %s", row.ending ? ", " : "", by_ending[row.ending], row.name);
    std::printf("); %d pulls, %d minutes deposited\n", pulls, deposits);
    std::array<int, PLACE_NAMES.size()> by_place{};
    for (const Game& game : games)
        if (game.end_done && game.trouble.empty()) ++by_place[static_cast<std::size_t>(game.cut_at)];
    std::printf("cut off:");
    for (std::size_t i = 0; i < PLACE_NAMES.size(); ++i) std::printf("%s %d %s", i ? "," : "", by_place[i], PLACE_NAMES[i]);
    std::printf("\nexit statuses: %d of %zu as expected\n", exits_ok, games.size());

    // HZWSLOTS.LOG: whole lines of known callers, each game's own.
    const std::string today = play_log_date(began);
    const std::string later = play_log_date(std::time(nullptr));
    const std::regex play_line(R"((\d\d/\d\d/\d\d) (\d{3,}) (\d{3,}) (.+)\r)");
    std::string rest;
    const std::vector<std::string> play_lines = split_lines(read_file(dir + PLAY_LOG_NAME), rest);
    std::map<std::string, std::vector<int>> turns_of;
    int torn = 0;
    if (!rest.empty()) {
        ++torn;
        report.fail("HZWSLOTS.LOG ends in a line without CR LF: " + shown(rest));
    }
    for (const std::string& line : play_lines) {
        std::smatch m;
        if (!std::regex_match(line, m, play_line) || (m[1] != today && m[1] != later) || !node_of.count(m[4])) {
            ++torn;
            report.fail("HZWSLOTS.LOG line torn, interleaved or foreign: " + shown(line));
            continue;
        }
        turns_of[m[4]].push_back(std::stoi(m[2]));
    }
    int required = 0, killed_written = 0, lost = 0, extra = 0, misordered = 0;
    for (const Node& node : run.nodes()) {
        std::vector<Expected> expected;
        std::map<int, std::array<int, 3>> count;  // turns: required, optional, present
        for (const Game& game : games) {
            if (game.node != node.number) continue;
            Expect kind = game.pulls == 0 ? Expect::None : game.ending == KILLED ? Expect::Optional : Expect::Required;
            expected.push_back({kind, game.pulls});
            if (kind == Expect::Required) ++count[game.pulls][0], ++required;
            if (kind == Expect::Optional) ++count[game.pulls][1];
        }
        const std::vector<int>& present = turns_of[node.caller];
        for (int turns : present) ++count[turns][2];
        int node_lost = 0, node_extra = 0;
        for (const auto& [turns, c] : count) {
            node_lost += std::max(0, c[0] - c[2]);
            node_extra += std::max(0, c[2] - c[0] - c[1]);
        }
        lost += node_lost;
        extra += node_extra;
        if (lines_match(expected, present)) {
            int node_required = 0;
            for (const Expected& e : expected) node_required += e.kind == Expect::Required;
            killed_written += static_cast<int>(present.size()) - node_required;
            continue;
        }
        if (node_lost == 0 && node_extra == 0) ++misordered;
        std::string want, have;
        for (const Expected& e : expected)
            want += " " + std::to_string(e.turns) + (e.kind == Expect::Required ? "" : e.kind == Expect::Optional ? "?" : "-");
        for (int turns : present) have += " " + std::to_string(turns);
        report.fail(node.caller + ": play-log turns" + (have.empty() ? " (none)" : have) + ", games' pulls" + want +
                    " (? killed, - no line)");
    }
    int killed_with_pulls = 0;
    for (const Game& game : games) killed_with_pulls += game.ending == KILLED && game.pulls > 0;
    std::printf("HZWSLOTS.LOG: %zu lines; %d of %d required lines present, %d of %d killed games with pulls wrote "
                "theirs; %d lost, %d torn, %d doubled or foreign, %d callers out of order\n",
                play_lines.size(), required - lost, required, killed_written, killed_with_pulls, lost,
                torn, extra, misordered);

    // SYSTEM.LOG: whole lines with the door's stamp, one caller-gone line for
    // every game cut off by its line or a hang-up signal.
    const std::regex stamp(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) node (\d+)  (.*))");
    const std::regex inner_stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node)");
    const std::vector<std::string> system_lines = split_lines(read_file(dir + SYSTEM_LOG_NAME), rest);
    int system_torn = 0;
    if (!rest.empty()) {
        ++system_torn;
        report.fail("SYSTEM.LOG ends in a line without LF: " + shown(rest));
    }
    std::vector<int> gone_lines(static_cast<std::size_t>(options.nodes) + 1, 0);
    for (const std::string& line : system_lines) {
        std::smatch m;
        bool whole = std::regex_match(line, m, stamp);
        int node = whole ? std::atoi(m[2].str().c_str()) : 0;
        const std::string text = whole ? m[3].str() : std::string();
        whole = whole && node >= 1 && node <= options.nodes && !std::regex_search(text, inner_stamp) &&
                text.find('\r') == std::string::npos &&
                (text.starts_with("HZW SLOT : ") || text.starts_with("HzW SLOT : ") || text.starts_with("Door : "));
        if (!whole) {
            ++system_torn;
            report.fail("SYSTEM.LOG line torn, interleaved or foreign: " + shown(line));
            continue;
        }
        if (text.starts_with("Door : caller gone")) ++gone_lines[static_cast<std::size_t>(node)];
    }
    int hung_up = 0, gone_missing = 0, gone_extra = 0;
    for (const Node& node : run.nodes()) {
        int expected = 0;
        for (const Game& game : games)
            expected += game.node == node.number &&
                        (game.ending == CLOSED || game.ending == SIGHUPPED || game.ending == SIGTERMED);
        hung_up += expected;
        const int got = gone_lines[static_cast<std::size_t>(node.number)];
        gone_missing += std::max(0, expected - got);
        gone_extra += std::max(0, got - expected);
        if (got != expected) {
            // Each game of the node, so a failure seen once in a long run can be read.
            std::string detail;
            for (const Game& game : games) {
                if (game.node != node.number) continue;
                detail += "\n      game " + std::to_string(game.number + 1) + ": " + ENDING_ROWS[game.ending].name +
                          (game.end_done ? std::string(", cut off ") + PLACE_NAMES[static_cast<std::size_t>(game.cut_at)]
                                         : std::string(", not cut off by the driver")) +
                          ", status " + std::to_string(game.status) + ", last output: " + shown(game.last_words);
            }
            report.fail("SYSTEM.LOG node " + std::to_string(node.number) + ": " + std::to_string(got) +
                        " caller-gone lines for " + std::to_string(expected) + " hung-up games" + detail);
        }
    }
    std::printf("SYSTEM.LOG: %zu lines; %d torn or foreign; caller-gone lines for %d of %d hung-up games, %d extra\n",
                system_lines.size(), system_torn, hung_up - gone_missing, hung_up, gone_extra);

    // users.db: sound, and holding every deposit the callers saw made.
    const std::string store_path = dir + USER_STORE_NAME;
    std::string integrity = "absent";
    if (std::filesystem::exists(store_path)) {
        sqlite3* db = nullptr;
        integrity.clear();
        if (sqlite3_open_v2(store_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            char* error = nullptr;
            auto row = [](void* out, int columns, char** values, char**) {
                auto& text = *static_cast<std::string*>(out);
                for (int i = 0; i < columns; ++i) text += (text.empty() ? "" : "; ") + std::string(values[i] ? values[i] : "");
                return 0;
            };
            if (sqlite3_exec(db, "PRAGMA integrity_check", row, &integrity, &error) != SQLITE_OK) {
                integrity = std::string("cannot check: ") + (error ? error : sqlite3_errmsg(db));
                sqlite3_free(error);
            }
        } else {
            integrity = std::string("cannot open: ") + sqlite3_errmsg(db);
        }
        sqlite3_close(db);
    }
    if (integrity != "ok" && !(integrity == "absent" && deposits == 0))
        report.fail("users.db integrity check: " + integrity);
    int stored_total = 0, deposit_mismatch = 0;
    const UserStore store(store_path);
    for (const Node& node : run.nodes()) {
        int least = 0, most = 0;
        for (const Game& game : games) {
            if (game.node != node.number) continue;
            const int minutes = game.deposited + std::max(0, game.deposit_offered);
            most += minutes;
            if (game.ending != KILLED) least += minutes;
        }
        if (most == 0 && integrity == "absent") continue;
        const std::optional<BankCounters> counters = store.load(node.caller);
        const int stored = counters ? static_cast<int>(counters->minutes_1) : -1;
        stored_total += std::max(0, stored);
        if (stored < least || stored > most) {
            ++deposit_mismatch;
            report.fail(node.caller + ": users.db holds " + std::to_string(stored) + " minutes, deposits seen " +
                        std::to_string(least) + (most > least ? " to " + std::to_string(most) : ""));
        }
    }
    std::printf("users.db: integrity_check %s; %d minutes stored, %d callers' deposits not as seen\n",
                integrity.c_str(), stored_total, deposit_mismatch);

    // No door of this run still running.
    int left = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = read_file(entry.path().string() + "/cmdline");
        if (command.find(dir) != std::string::npos && command.find("--dropfile") != std::string::npos) {
            ++left;
            report.fail("process " + name + " still running: " + shown(command));
        }
    }
    std::printf("processes: %d left running\n", left);

    // How fast a cut-off door ends, and what a pull costs.
    std::array<std::vector<double>, ENDINGS> exit_ms;
    std::vector<double> all_hung_up;
    for (const Game& game : games) {
        if (!game.end_done || game.status < 0 || !game.trouble.empty()) continue;
        const double ms = std::chrono::duration<double, std::milli>(game.exited_at - game.end_sent).count();
        exit_ms[game.ending].push_back(ms);
        if (game.ending != KILLED) all_hung_up.push_back(ms);
    }
    std::printf("cut off to exit:\n");
    for (Ending ending : {CLOSED, SIGHUPPED, SIGTERMED, KILLED}) print_times(ENDING_ROWS[ending].name, exit_ms[ending]);
    print_times("all but kill", all_hung_up);
    double play_cpu = 0;
    int play_pulls = 0;
    std::vector<double> start_up_ms;
    for (const Game& game : games) {
        if (game.cpu_at_screen >= 0) start_up_ms.push_back(game.cpu_at_screen * 1000);
        if (game.cpu_at_screen < 0 || game.cpu_at_last_step < 0) continue;
        play_cpu += game.cpu_at_last_step - game.cpu_at_screen;
        play_pulls += game.pulls_at_last_step;
    }
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    const double driver = static_cast<double>(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                          static_cast<double>(own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
    std::printf("CPU:\n  per pull     %.3f ms in play (%d pulls, from the first game screen to the last step), "
                "%.3f ms with start-up and ending\n",
                play_pulls ? play_cpu * 1000 / play_pulls : 0.0, play_pulls, pulls ? cpu * 1000 / pulls : 0.0);
    print_times("start-up", start_up_ms);
    std::printf("  all games    %.2f s, %.2f ms a game; the driver %.2f s\n", cpu,
                games.empty() ? 0.0 : cpu * 1000 / static_cast<double>(games.size()), driver);
    std::printf("wall: %.1f s\n", run.wall_seconds());

    if (report.failures == 0) {
        std::printf("stress: OK: %d nodes, %zu games, 0 lines lost, torn or doubled, users.db ok, no process left\n",
                    options.nodes, games.size());
        return 0;
    }
    std::printf("stress: FAILED: %d problems (%d lost, %d torn, %d doubled or foreign play-log lines; %d bad "
                "system-log lines; %d left running); files kept in %s\n",
                report.failures, lost, torn, extra, system_torn, left, dir.c_str());
    return 1;
}

bool parse_count(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!end || *end || end == text || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// Any seed a run prints can be given back to repeat its plans.
bool parse_seed(const char* text, unsigned& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (!end || *end || end == text || *text == '-' || errno || value > std::numeric_limits<unsigned>::max())
        return false;
    out = static_cast<unsigned>(value);
    return true;
}

int usage(const char* why) {
    std::fprintf(stderr,
                 "zm_stress: %s\nusage: zm_stress [--nodes 1-%d] [--games N] [--pulls N] [--maxturn N] [--seed N] "
                 "[--keep]\n", why,
                 MAX_NODES);
    return 2;
}

}  // namespace
}  // namespace zm::stress

int main(int argc, char** argv) {
    using namespace zm::stress;
    Options options;
    options.seed = static_cast<unsigned>(std::time(nullptr));
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--keep") {
            options.keep = true;
            continue;
        }
        if (arg == "--nodes" && parse_count(value, 1, MAX_NODES, options.nodes)) {
        } else if (arg == "--games" && parse_count(value, 1, 1000, options.games)) {
        } else if (arg == "--pulls" && parse_count(value, 1, 50, options.pulls)) {
        } else if (arg == "--maxturn" && parse_count(value, 1, TURN_LIMIT, options.maxturn)) {
        } else if (arg == "--seed" && parse_seed(value, options.seed)) {
        } else {
            return usage(("bad option " + std::string(arg) + (i + 1 < argc ? " " + std::string(value) : "")).c_str());
        }
        ++i;
    }

    // Two descriptors a node, and a few to spare.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    char pattern[] = "/tmp/zm-stress-XXXXXX";
    if (!mkdtemp(pattern)) return usage("cannot make a system directory in /tmp");
    const std::string dir = std::string(pattern) + "/";
    std::printf("stress: %d nodes, %d games each, up to %d pulls a game, MAXTURN %d, seed %u, system directory %s\n",
                options.nodes, options.games, options.pulls, options.maxturn, options.seed, dir.c_str());
    std::fflush(stdout);

    const std::time_t began = std::time(nullptr);
    Run run(options, dir);
    run.prepare();
    run.play();
    const int status = check_and_print(run, options, dir, began);
    if (status == 0 && !options.keep) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return status;
}
