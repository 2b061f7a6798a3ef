// What a board reads back after a game, through the real door launched as
// each board launches it: the board's own drop files copied into a drop
// directory, its environment and its node directory, one pull with a known
// result, and the drop directory afterwards compared byte for byte with
// what the board should find there.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/write_back.h"
#include "play/door_host.h"
#include "store/user_store.h"
#include "support/door_process.h"
#include "support/door_run.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards/";

// A pair of ORANGE pays 6 stakes: a stake of 1 comes back with 5 more.
constexpr ReelSymbol ORANGE = 3;
constexpr int ORANGE_PAIR_NET = 5;

constexpr std::string_view WON = "Congratulations You Won";
constexpr std::string_view LOST = "Sorry You Lost";
constexpr std::string_view FORFEITED = "loose your life";
constexpr std::string_view PULL_PROMPT = "PULL HANDLE";
constexpr std::string_view GAME_OVER = "To Continue.";

// Where EXITINFO.BBS of the later layout (the one EleBBS writes) holds the
// caller's time limit in minutes, a little-endian 16-bit number.
constexpr std::size_t EXITINFO_TIME_LIMIT = 1293;

// The files of a directory by name, with their bytes.
using Files = std::map<std::string, std::string>;

Files files_in(const std::string& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "(not a file)";
    return files;
}

// MODUSER.DAT as the board reads it: eight empty lines (no change), then
// the minute bank's change on line 9.
std::string moduser(int minutes) { return std::string(8, '\n') + std::to_string(minutes) + "\n"; }

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string with_le16(std::string bytes, std::size_t offset, int value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    return bytes;
}

bool has_log_line(const std::string& log, const std::string& line) {
    return log.find("  Door : " + line + "\n") != std::string::npos;
}

// A board's launch: its drop files in <tmp>/drop/, its node directory
// <tmp>/node/ (Synchronet's $SBBSNODE), the door's system directory
// <tmp>/zm/ with a stake of `stake` minutes a pull.
struct BoardLaunch {
    TempDir dir;
    std::string drop_dir = dir.path() + "drop/";
    std::string node_dir = dir.path() + "node/";
    std::string system_dir = dir.path() + "zm/";
    std::string drop;  // the drop file the door is given
    bool synchronet;

    // files are copied from the board's fixture folder, the first being
    // the drop file; crlf gives the drop file CR LF line ends.
    BoardLaunch(const std::string& board, const std::vector<std::string>& files, int stake = 1, bool crlf = false)
        : synchronet(board == "synchronet") {
        for (const std::string& d : {drop_dir, node_dir, system_dir}) fs::create_directory(d);
        for (const std::string& name : files) fs::copy_file(BOARDS + board + "/" + name, drop_dir + name);
        drop = drop_dir + files.front();
        if (crlf) {
            const std::string lf = read_file(drop);
            std::ofstream(drop, std::ios::binary) << with_crlf(lf);
        }
        set_stake(stake);
        std::ofstream(system_dir + "HZWSLOTS.LOG");
    }
    // The game's settings: the stake a pull, and the animation's delay.
    void set_stake(int minutes, int animspd = 1) const {
        std::ofstream(system_dir + "HZWSLOTS.INI")
            << "CREDITS = " << minutes << "\nMAXTURN = 50\nMAXWINS = 999\nANIMSPD = " << animspd << "\n";
    }
    std::vector<std::string> args(const std::vector<std::string>& more = {}, bool by_directory = false) const {
        std::vector<std::string> all{"--dropfile", by_directory ? drop_dir : drop, "--system-dir", system_dir,
                                     "--idle-timeout", "60"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    // Synchronet names the node directory in $SBBSNODE; no other board
    // sets it (nor inherits it here from the test's own environment).
    std::string sbbsnode() const { return "SBBSNODE=" + (synchronet ? node_dir : std::string()); }
    std::string system_log() const { return read_file(system_dir + SYSTEM_LOG_NAME); }
    std::string play_log() const { return read_file(system_dir + "HZWSLOTS.LOG"); }
    BankCounters stored(const std::string& caller) const {
        return UserStore(system_dir + USER_STORE_NAME).load(caller).value_or(BankCounters{});
    }
};

// One pull that ends in result (WON or LOST), then Q and the game's end:
// the door's exit status once its input is closed.
std::optional<int> pull_and_quit(DoorProcess& door, std::string_view result) {
    if (!door.wait_until(game_screen_drawn)) return std::nullopt;
    door.send("p");
    const std::optional<std::size_t> shown =
        door.wait_until([result](const ScreenMoment& m) { return m.shows(result); });
    if (!shown) return std::nullopt;
    // The prompt back after a loss; after a win, the fields it paid into. A
    // loss that takes the last minute ends the game at once instead: the
    // prompt, drawn in the same flush as the game's end, never shows.
    const auto over = [result](const ScreenMoment& m) {
        return result == WON ? paid_turn_done(m) : m.row_shows(16, PULL_PROMPT) || m.shows(GAME_OVER);
    };
    if (!door.wait_until(over, *shown + 1)) return std::nullopt;
    if (door.screen().now().shows(GAME_OVER)) {
        door.close_input();
        return door.wait_exit();
    }
    door.send("q");
    if (!door.wait_for(GAME_OVER)) return std::nullopt;
    door.close_input();
    return door.wait_exit();
}

// ---- Each board's file, byte for byte ------------------------------------------------

enum class Pull { orange_pair, loss };

// How the drop directory differs after the game.
enum class Change {
    none,
    moduser,        // MODUSER.DAT appears, line 9 holding value
    line_42,        // the drop file's line 42 holds value
    exitinfo_time,  // EXITINFO.BBS's time limit holds value
};

// The drop directory as the board should find it after the game: as it
// was before, with change made to file.
Files expected_after(const Files& before, Change change, const std::string& file, int value) {
    Files after = before;
    switch (change) {
        case Change::none:
            break;
        case Change::moduser:
            after[file] = moduser(value);
            break;
        case Change::line_42:
            after[file] = with_line(before.at(file), 42, std::to_string(value));
            break;
        case Change::exitinfo_time:
            after[file] = with_le16(before.at(file), EXITINFO_TIME_LIMIT, value);
            break;
    }
    return after;
}

// A rewritten file keeps the owner and group the board gave it. As root
// the door could set any, and a board running as root leaves the file to a
// user other than the door's; otherwise a group of the test's own other
// than its first, where it has one, is what the door may still keep (else
// the door's own, which shows nothing but is still the path that copies).
uid_t owner_to_keep() { return ::geteuid() == 0 ? 1000 : static_cast<uid_t>(-1); }
gid_t group_to_keep() {
    if (::geteuid() == 0) return 1001;
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid()) return groups[i];
    return static_cast<gid_t>(-1);
}

struct ResultCase {
    const char* name;
    const char* board;               // the fixture folder under boards/
    std::vector<std::string> files;  // copied into the drop directory; the first is the drop file
    bool crlf;                       // the drop file given CR LF line ends
    bool by_directory;               // --dropfile names the drop directory, not the file
    std::vector<std::string> options;
    int stake;
    Pull pull;
    Change change;
    const char* changed_file;  // where the change is; "" for none
    int value;
    const char* caller;
    // The write-back's line in SYSTEM.LOG after "Door : ", the drop
    // directory for %s; nullptr: no line of it.
    const char* log;
    std::int64_t debt;  // the caller's debt in the user store after the game
};

// The fixtures as the boards write them: Synchronet's DOOR.SYS holds a
// minute bank of 15 on line 42, its other files no bank (--bank-minutes
// gives it, as the board's %m would); EleBBS's DOOR32.SYS gives 25 minutes
// left, its EXITINFO.BBS 75.
const ResultCase RESULT_CASES[] = {
    {"SynchronetDoor32AWin", "synchronet", {"DOOR32.SYS"}, false, false, {"--bank-minutes", "10"}, 1,
     Pull::orange_pair, Change::moduser, "MODUSER.DAT", ORANGE_PAIR_NET, "Wavecrester",
     "written back for Wavecrester: MODUSER.DAT line 9 +5 to the minute bank (%sMODUSER.DAT)", 0},
    {"SynchronetXtrnDatALossSmallerThanTheBank", "synchronet", {"XTRN.DAT"}, false, false,
     {"--bank-minutes", "10"}, 1, Pull::loss, Change::moduser, "MODUSER.DAT", -1, "Wavecrester",
     "written back for Wavecrester: MODUSER.DAT line 9 -1 to the minute bank (%sMODUSER.DAT)", 0},
    {"SynchronetChainTxtByItsDirectoryALossLargerThanTheBank", "synchronet", {"CHAIN.TXT"}, false, true,
     {"--bank-minutes", "3"}, 5, Pull::loss, Change::moduser, "MODUSER.DAT", -3, "WAVECRESTER",
     "written back for WAVECRESTER: MODUSER.DAT line 9 -3 to the minute bank (%sMODUSER.DAT); 2 minutes of the loss "
     "beyond the bank kept as debt, debt now 2 minutes",
     2},
    {"SynchronetDoor32ALossWithTheBankNotKnown", "synchronet", {"DOOR32.SYS"}, false, false, {}, 1, Pull::loss,
     Change::none, "", 0, "Wavecrester",
     "nothing written back for Wavecrester; 1 minute of the loss beyond the bank kept as debt, debt now 1 minute", 1},
    {"SynchronetDoorSysLfAWin", "synchronet", {"DOOR.SYS"}, false, false, {}, 1, Pull::orange_pair,
     Change::line_42, "DOOR.SYS", 15 + ORANGE_PAIR_NET, "Wavecrester",
     "written back for Wavecrester: DOOR.SYS line 42 minute bank 15 -> 20 (%sDOOR.SYS)", 0},
    {"SynchronetDoorSysCrLfALossLargerThanItsBank", "synchronet", {"DOOR.SYS"}, true, false, {}, 20,
     Pull::loss, Change::line_42, "DOOR.SYS", 0, "Wavecrester",
     "written back for Wavecrester: DOOR.SYS line 42 minute bank 15 -> 0 (%sDOOR.SYS); 5 minutes of the loss beyond "
     "the bank kept as debt, debt now 5 minutes",
     5},
    {"EleBbsDoor32BesideExitinfoAWin", "elebbs", {"DOOR32.SYS", "EXITINFO.BBS"}, false, false, {}, 1,
     Pull::orange_pair, Change::exitinfo_time, "EXITINFO.BBS", 25 + ORANGE_PAIR_NET, "Eva",
     "written back for Eva: EXITINFO.BBS time limit 30 minutes left (%sEXITINFO.BBS)", 0},
    // Its DOOR.SYS and DORINFO1.DEF tell no board: the EXITINFO.BBS beside them does.
    {"EleBbsDoorSysBesideExitinfoAWin", "elebbs", {"DOOR.SYS", "EXITINFO.BBS"}, false, false, {}, 1,
     Pull::orange_pair, Change::exitinfo_time, "EXITINFO.BBS", 25 + ORANGE_PAIR_NET, "Eva",
     "written back for Eva: EXITINFO.BBS time limit 30 minutes left (%sEXITINFO.BBS)", 0},
    {"EleBbsDorinfoBesideExitinfoALoss", "elebbs", {"DORINFO1.DEF", "EXITINFO.BBS"}, false, false, {}, 1,
     Pull::loss, Change::exitinfo_time, "EXITINFO.BBS", 25 - 1, "EVA STRAND",
     "written back for EVA STRAND: EXITINFO.BBS time limit 24 minutes left (%sEXITINFO.BBS)", 0},
    {"EleBbsExitinfoAsTheDropFileALoss", "elebbs", {"EXITINFO.BBS"}, false, false, {}, 1, Pull::loss,
     Change::exitinfo_time, "EXITINFO.BBS", 75 - 1, "Harbor Ghost",
     "written back for Harbor Ghost: EXITINFO.BBS time limit 74 minutes left (%sEXITINFO.BBS)", 0},
    {"WwivDoor32AWin", "wwiv", {"door32.sys"}, false, false, {}, 1, Pull::orange_pair,
     Change::none, "", 0, "SLY FOX", nullptr, 0},
    {"SynchronetNoWriteBackAWin", "synchronet", {"DOOR32.SYS"}, false, false,
     {"--bank-minutes", "10", "--no-write-back"}, 1, Pull::orange_pair, Change::none, "", 0, "Wavecrester",
     nullptr, 0},
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class DoorWriteBackResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(DoorWriteBackResult, TheBoardFindsTheGamesResultInItsOwnFile) {
    const ResultCase& c = GetParam();
    const bool win = c.pull == Pull::orange_pair;
    const std::optional<std::time_t> second =
        win ? pair_second(std::time(nullptr), ORANGE) : losing_second(std::time(nullptr));
    ASSERT_TRUE(second);
    BoardLaunch board(c.board, c.files, c.stake, c.crlf);
    // A file the door rewrites keeps the mode the board gave it.
    const bool rewritten = c.change == Change::line_42 || c.change == Change::exitinfo_time;
    struct stat old {};
    if (rewritten) {
        const std::string path = board.drop_dir + c.changed_file;
        fs::permissions(path, fs::perms(0640));
        ASSERT_EQ(::chown(path.c_str(), owner_to_keep(), group_to_keep()), 0) << std::strerror(errno);
        ASSERT_EQ(::stat(path.c_str(), &old), 0);
    }
    const Files before = files_in(board.drop_dir);

    DoorProcess door(board.args(c.options, c.by_directory),
                     {.frozen_second = *second, .environment = {board.sbbsnode()}});
    ASSERT_TRUE(door.started());
    EXPECT_EQ(pull_and_quit(door, win ? WON : LOST), 0) << door.picture() << door.errors();

    EXPECT_EQ(files_in(board.drop_dir), expected_after(before, c.change, c.changed_file, c.value));
    EXPECT_EQ(files_in(board.node_dir), Files{}) << "no hang-up asked for";
    const std::string log = board.system_log();
    if (c.log) {
        EXPECT_TRUE(has_log_line(log, format_text(c.log, board.drop_dir.c_str()))) << log;
    } else {
        EXPECT_EQ(log.find("written back"), std::string::npos) << log;
    }
    EXPECT_EQ(board.stored(c.caller).debt_minutes, c.debt);
    if (rewritten) {
        struct stat now {};
        ASSERT_EQ(::stat((board.drop_dir + c.changed_file).c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0640u);
        EXPECT_EQ(now.st_uid, old.st_uid) << "the owner the board gave it";
        EXPECT_EQ(now.st_gid, old.st_gid) << "the group the board gave it";
        // A board of the EXITINFO family adopts the file only when its time
        // stamp moved, compared in two-second steps.
        if (c.change == Change::exitinfo_time) {
            EXPECT_GE(now.st_mtim.tv_sec, old.st_mtim.tv_sec + 2);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, DoorWriteBackResult, ::testing::ValuesIn(RESULT_CASES),
                         [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// A loss beyond the bank is kept as debt, and the next game's winnings pay
// it before the board is given the rest.
TEST(DoorWriteBack, TheDebtOfALossBeyondTheBankIsPaidFromTheNextWinnings) {
    BoardLaunch board("synchronet", {"DOOR32.SYS"}, 4);
    const std::optional<std::time_t> loss = losing_second(std::time(nullptr));
    ASSERT_TRUE(loss);
    {
        DoorProcess door(board.args({"--bank-minutes", "3"}),
                         {.frozen_second = *loss, .environment = {board.sbbsnode()}});
        ASSERT_TRUE(door.started());
        ASSERT_EQ(pull_and_quit(door, LOST), 0) << door.picture();
    }
    EXPECT_EQ(read_file(board.drop_dir + "MODUSER.DAT"), moduser(-3));
    EXPECT_EQ(board.stored("Wavecrester").debt_minutes, 1);
    // The board takes the file in and removes it; the caller's bank is 0 now.
    fs::remove(board.drop_dir + "MODUSER.DAT");

    board.set_stake(1);
    const std::optional<std::time_t> orange = pair_second(*loss + 1, ORANGE);
    ASSERT_TRUE(orange);
    DoorProcess door(board.args({"--bank-minutes", "0"}),
                     {.frozen_second = *orange, .environment = {board.sbbsnode()}});
    ASSERT_TRUE(door.started());
    ASSERT_EQ(pull_and_quit(door, WON), 0) << door.picture();
    EXPECT_EQ(read_file(board.drop_dir + "MODUSER.DAT"), moduser(ORANGE_PAIR_NET - 1));
    EXPECT_EQ(board.stored("Wavecrester").debt_minutes, 0);
    EXPECT_TRUE(has_log_line(board.system_log(),
                             "written back for Wavecrester: MODUSER.DAT line 9 +4 to the minute bank (" +
                                 board.drop_dir + "MODUSER.DAT); 1 minute of winnings paid debt, debt now 0 minutes"))
        << board.system_log();
}

// The winnings deposited (T, then Enter for the whole offer): the user
// store keeps them, and the board is given what each board reads.
TEST(DoorWriteBack, ADepositedWinReachesTheBoardAsItReadsTime) {
    struct Case {
        const char* what;
        const char* board;
        std::vector<std::string> files;
        const char* caller;
        Change change;
        const char* changed_file;
        int value;
        std::vector<std::string> options;
        const char* log;  // after "Door : ", %s for the drop directory
    };
    const Case cases[] = {
        // The minute bank is where a Synchronet caller keeps time: the
        // winnings go there, deposited or not.
        {"Synchronet", "synchronet", {"DOOR32.SYS"}, "Wavecrester", Change::moduser, "MODUSER.DAT", ORANGE_PAIR_NET,
         {"--bank-minutes", "10"},
         "written back for Wavecrester: MODUSER.DAT line 9 +5 to the minute bank (%sMODUSER.DAT)"},
        // Time left is all EleBBS reads: the deposit has taken the winnings
        // out of it.
        {"EleBBS", "elebbs", {"DOOR32.SYS", "EXITINFO.BBS"}, "Eva", Change::exitinfo_time, "EXITINFO.BBS", 25, {},
         "written back for Eva: EXITINFO.BBS time limit 25 minutes left (%sEXITINFO.BBS)"},
    };
    const std::optional<std::time_t> orange = pair_second(std::time(nullptr), ORANGE);
    ASSERT_TRUE(orange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardLaunch board(c.board, c.files);
        const Files before = files_in(board.drop_dir);
        DoorProcess door(board.args(c.options), {.frozen_second = *orange, .environment = {board.sbbsnode()}});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.send("p");
        ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
        const std::size_t typed_at = door.screen().mark();
        door.send("t");
        ASSERT_TRUE(open_deposit_prompt(door, typed_at)) << door.picture();
        door.send("\r");
        const std::optional<std::size_t> deposited =
            door.wait_until([](const ScreenMoment& m) { return m.shows("You've deposited"); });
        ASSERT_TRUE(deposited) << door.picture();
        ASSERT_TRUE(door.wait_until(game_screen_drawn, *deposited + 1)) << door.picture();
        door.send("q");
        ASSERT_TRUE(door.wait_for(GAME_OVER)) << door.picture();
        door.close_input();
        EXPECT_EQ(door.wait_exit(), 0);

        EXPECT_EQ(files_in(board.drop_dir), expected_after(before, c.change, c.changed_file, c.value));
        EXPECT_EQ(board.stored(c.caller).minutes_1, ORANGE_PAIR_NET);
        const std::string log = board.system_log();
        EXPECT_NE(log.find(format_text("HzW SLOT : %s Deposited %d Minutes\n", c.caller, ORANGE_PAIR_NET)),
                  std::string::npos)
            << log;
        EXPECT_TRUE(has_log_line(log, format_text(c.log, board.drop_dir.c_str()))) << log;
    }
}

// The caller gone in the middle of the game, after a win: the game ends
// through its own end, and the board is given the win.
TEST(DoorWriteBack, AHangUpAfterAWinStillGivesTheBoardTheWin) {
    struct Case {
        const char* what;
        bool mid_spin;  // gone while the reels of the winning pull turn, else once it has paid
        bool signal;    // SIGHUP, else the end of input
        const char* note;
    };
    const Case cases[] = {
        {"SIGHUP after the win", false, true, "caller gone: SIGHUP"},
        {"end of input after the win", false, false, "caller gone: end of input"},
        // The pull the caller saw begin is played out and paid.
        {"SIGHUP while the reels turn", true, true, "caller gone: SIGHUP"},
    };
    const std::optional<std::time_t> orange = pair_second(std::time(nullptr), ORANGE);
    ASSERT_TRUE(orange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardLaunch board("synchronet", {"DOOR32.SYS"});
        // A second a reel, for a hang-up while they turn.
        if (c.mid_spin) board.set_stake(1, 250);
        DoorProcess door(board.args({"--bank-minutes", "10"}),
                         {.frozen_second = *orange, .environment = {board.sbbsnode()}});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        door.send("p");
        if (c.mid_spin) {
            ASSERT_TRUE(door.wait_until(pull_started)) << door.picture();
        } else {
            ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
        }
        if (c.signal) {
            ASSERT_EQ(kill(door.pid(), SIGHUP), 0);
        } else {
            door.close_input();
        }
        EXPECT_EQ(door.wait_exit(), 0);

        EXPECT_EQ(read_file(board.drop_dir + "MODUSER.DAT"), moduser(ORANGE_PAIR_NET));
        const std::string log = board.system_log();
        EXPECT_TRUE(has_log_line(log, c.note)) << log;
        EXPECT_TRUE(has_log_line(log, "written back for Wavecrester: MODUSER.DAT line 9 +5 to the minute bank (" +
                                          board.drop_dir + "MODUSER.DAT)"))
            << log;
        EXPECT_EQ(board.play_log(), format_text("%s 001 %03d Wavecrester\r\n", play_log_date(*orange).c_str(),
                                                ORANGE_PAIR_NET));
    }
}

// ---- A forfeit ends the call -----------------------------------------------------------

// The caller's end of the socket a board hands the door. The board's own
// handle on it (the door's end here) stays open as long as this does: only
// the door's shutdown can take the caller off the line.
struct CallerSocket : ScreenReader {
    int fds[2] = {-1, -1};  // the caller's end, the door's end
    std::string seen;       // what the door sent, telnet and all
    CallerSocket() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fds[0] = fds[1] = -1;
    }
    ~CallerSocket() override {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    CallerSocket(const CallerSocket&) = delete;
    CallerSocket& operator=(const CallerSocket&) = delete;

    void send(std::string_view bytes) const { ::send(fds[0], bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Reads until the door's side is closed (true), or up to the guard.
    bool closed_within() {
        return read_until([this] { return closed_; });
    }
    // What came within timeout_ms; the screen gets it with the telnet
    // commands taken out (this caller answers none). False once closed.
    bool read_some(int timeout_ms) override {
        if (closed_) return false;
        pollfd ready{fds[0], POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = recv(fds[0], buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
        std::string shown;
        for (ssize_t i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(buffer[i]);
            if (telnet_ == 0 && byte == 0xFF) telnet_ = 1;
            else if (telnet_ == 0) shown += static_cast<char>(byte);
            else if (telnet_ == 1 && byte == 0xFF) shown += static_cast<char>(byte), telnet_ = 0;
            else if (telnet_ == 1) telnet_ = byte == 250 ? 3 : byte >= 251 ? 2 : 0;  // SB, WILL..DONT
            else if (telnet_ == 2) telnet_ = 0;                                       // the option
            else if (telnet_ == 3 && byte == 240) telnet_ = 0;                        // SE
        }
        screen_.feed(shown);
        return true;
    }

private:
    int telnet_ = 0;  // 0 data, 1 after IAC, 2 before an option, 3 in a subnegotiation
    bool closed_ = false;
};

TEST(DoorWriteBack, AForfeitAsksTheBoardToDropTheCallAndIsNoLossForIt) {
    struct Case {
        const char* what;
        const char* board;
        const char* file;
        bool socket;      // the caller on a socket named by DOOR32.SYS, else on the pipes
        bool sbbsnode;    // $SBBSNODE set, else set empty
        std::vector<std::string> options;
        const char* caller;
        bool hangup_now;  // hangup.now in the node directory
        bool moduser;     // MODUSER.DAT with the stake's loss alone
        const char* log;  // after "Door : NAME forfeited the call"; %s for the node directory
    };
    const Case cases[] = {
        {"Synchronet, on a socket", "synchronet", "DOOR32.SYS", true, true, {"--bank-minutes", "10"}, "Wavecrester",
         true, true, ": the connection is shut down and hangup.now written in %s for the board"},
        {"Synchronet, on the pipes, with --no-write-back", "synchronet", "DOOR32.SYS", false, true,
         {"--bank-minutes", "10", "--no-write-back"}, "Wavecrester", true, false,
         ": hangup.now written in %s for the board"},
        {"Synchronet, on the pipes, no $SBBSNODE", "synchronet", "DOOR32.SYS", false, false, {"--bank-minutes", "10"},
         "Wavecrester", false, true,
         ", but the board could not be asked to drop it ($SBBSNODE is not set, so the node directory for hangup.now "
         "is not known); the door ends"},
        // No hang-up file: the shut-down socket alone ends the call, and says so.
        {"WWIV, on a socket", "wwiv", "door32.sys", true, false, {}, "SLY FOX", false, false,
         ": the connection is shut down"},
        {"WWIV, on the pipes", "wwiv", "door32.sys", false, false, {}, "SLY FOX", false, false,
         ", but the board could not be asked to drop it (WWIV reads no hang-up file); the door ends"},
    };
    const std::optional<std::time_t> skulls = forfeit_second(std::time(nullptr));
    ASSERT_TRUE(skulls) << "no second's first pull forfeits";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardLaunch board(c.board, {c.file});
        if (c.socket) {
            // As the board names the socket it hands over.
            std::string drop = read_file(board.drop);
            drop = with_line(with_line(drop, 1, "2"), 2, std::to_string(DOOR_SOCKET_FD));
            std::ofstream(board.drop, std::ios::binary) << drop;
        }
        const Files before = files_in(board.drop_dir);
        CallerSocket caller;
        ASSERT_GE(caller.fds[0], 0);
        DoorProcess door(board.args(c.options),
                         {.socket = c.socket ? caller.fds[1] : -1,
                          .frozen_second = *skulls,
                          .environment = {c.sbbsnode ? board.sbbsnode() : std::string("SBBSNODE=")}});
        ASSERT_TRUE(door.started());
        if (c.socket) {
            ASSERT_TRUE(caller.wait_until(game_screen_drawn)) << caller.picture();
            caller.send("p");
            ASSERT_TRUE(caller.wait_for(FORFEITED)) << caller.picture();
            caller.send(std::string_view("\r\0", 2));
            EXPECT_TRUE(caller.closed_within()) << "the caller is still on the line";
        } else {
            ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
            door.send("p");
            ASSERT_TRUE(door.wait_for(FORFEITED)) << door.picture();
            door.send("\r");
        }
        EXPECT_EQ(door.wait_exit(), 0) << door.errors();

        Files node_expected;
        if (c.hangup_now) node_expected[HANGUP_NAME] = "";
        EXPECT_EQ(files_in(board.node_dir), node_expected);
        // Only the stake: the time the forfeit took goes with the call.
        Files expected = before;
        if (c.moduser) expected[MODUSER_NAME] = moduser(-1);
        EXPECT_EQ(files_in(board.drop_dir), expected);
        const std::string log = board.system_log();
        EXPECT_TRUE(has_log_line(log, std::string(c.caller) + " forfeited the call" +
                                          format_text(c.log, board.node_dir.c_str())))
            << log;
        EXPECT_NE(log.find(format_text("HzW SLOT : %s Has been Skulled !!!\n", c.caller)), std::string::npos) << log;
        EXPECT_EQ(board.stored(c.caller).debt_minutes, 0) << "the forfeit is no debt";
    }
}

// ---- A drop directory the door cannot write ------------------------------------------

// Whether the door can be started as user: this process may change to it
// (root may, unless denied that right), and the user can then run the door
// with its preloaded clock (a build under a home directory closed to others
// cannot).
bool can_run_door_as(const RunAs& user) {
    const pid_t child = fork();
    if (child == 0) {
        const bool changed = setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
        _exit(changed && access(ZM_DOOR_BINARY, X_OK) == 0 && access(ZM_FROZEN_CLOCK, R_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A board runs its doors as an ordinary user, to whom a directory of mode
// 0555 is closed. Root writes through any mode, so as root the door is
// started as nobody; the test is skipped where that cannot be done.
TEST(DoorWriteBack, ADropDirectoryTheDoorCannotWriteIsNamedAndTheRecordsAreStillWritten) {
    std::optional<RunAs> run_as;
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody || !can_run_door_as({nobody->pw_uid, nobody->pw_gid}))
            GTEST_SKIP() << "the door cannot be run as nobody here";
        run_as = RunAs{nobody->pw_uid, nobody->pw_gid};
    }
    struct Case {
        const char* file;     // the drop file
        const char* written;  // the file the door cannot write
    };
    const Case cases[] = {{"DOOR32.SYS", "MODUSER.DAT"}, {"DOOR.SYS", "DOOR.SYS"}};
    const std::optional<std::time_t> orange = pair_second(std::time(nullptr), ORANGE);
    ASSERT_TRUE(orange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        BoardLaunch board("synchronet", {c.file});
        // The door's own directory open to it; the drop directory not.
        fs::permissions(board.dir.path(), fs::perms(0755));
        fs::permissions(board.system_dir, fs::perms(0777));
        for (const auto& entry : fs::directory_iterator(board.system_dir))
            fs::permissions(entry.path(), fs::perms(0666));
        fs::permissions(board.drop_dir, fs::perms(0555));
        const Files before = files_in(board.drop_dir);

        DoorProcess door(board.args({"--bank-minutes", "10"}),
                         {.frozen_second = *orange, .environment = {board.sbbsnode()}, .run_as = run_as});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(pull_and_quit(door, WON), EXIT_RECORD_LOST) << door.picture() << door.errors();
        fs::permissions(board.drop_dir, fs::perms(0755));

        EXPECT_EQ(files_in(board.drop_dir), before) << "nothing written, no temporary file left";
        const std::string failure =
            "cannot write " + board.drop_dir + c.written + ": " + std::strerror(EACCES);
        const std::string log = board.system_log();
        EXPECT_TRUE(has_log_line(log, "Wavecrester's result not written back (+5 net): " + failure)) << log;
        EXPECT_NE(door.errors().find("zephyrmandolin: " + failure + "\n"), std::string::npos) << door.errors();
        EXPECT_EQ(board.play_log(), format_text("%s 001 %03d Wavecrester\r\n", play_log_date(*orange).c_str(),
                                                ORANGE_PAIR_NET));
        EXPECT_NE(log.find(format_text("HZW SLOT : %03d Minutes Won \n", ORANGE_PAIR_NET)), std::string::npos) << log;
    }
}

// ---- Values the board wrote, read and written back exactly ---------------------------

// --check with the launch's arguments: its report, its lines joined again
// where it cut them.
std::string check_report(const BoardLaunch& board, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"--check"};
    const std::vector<std::string> launch = board.args(more);
    args.insert(args.end(), launch.begin(), launch.end());
    DoorProcess check(args, {.environment = {board.sbbsnode()}});
    if (!check.started()) return {};
    check.wait_exit();
    return unwrapped(check.output());
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Synchronet's DOOR.SYS with line 42 holding the caller's minute bank as the
// board writes it: every bank it can write reaches it again exactly, and a
// line that holds no bank is left as it was, named once, and nothing is
// written over it.
TEST(DoorWriteBack, LineFortyTwoIsReadAndWrittenBackExactlyOrLeftAsItWas) {
    struct Case {
        const char* line_42;
        Pull pull;
        const char* after;  // line 42 after the game; nullptr: left as it was
        const char* why;    // the refusal's words, for a bank that is left
    };
    const Case cases[] = {
        {"3000000000", Pull::orange_pair, "3000000005", nullptr},
        {"3000000000", Pull::loss, "2999999999", nullptr},
        // The most Synchronet's unsigned 32-bit bank holds.
        {"4294967295", Pull::orange_pair, "4294967300", nullptr},
        {"4294967295", Pull::loss, "4294967294", nullptr},
        {"abc", Pull::orange_pair, nullptr, "is not a whole number"},
        {"-50", Pull::loss, nullptr, "is negative"},
        {"-50", Pull::orange_pair, nullptr, "is negative"},
        {"99999999999999999999", Pull::orange_pair, nullptr, "is beyond the 64 bits the door holds"},
    };
    const std::optional<std::time_t> orange = pair_second(std::time(nullptr), ORANGE);
    const std::optional<std::time_t> loss = losing_second(std::time(nullptr));
    ASSERT_TRUE(orange && loss);
    for (const Case& c : cases) {
        const bool win = c.pull == Pull::orange_pair;
        SCOPED_TRACE(std::string(c.line_42) + (win ? " and a win" : " and a loss"));
        BoardLaunch board("synchronet", {"DOOR.SYS"});
        const std::string written = with_line(read_file(board.drop), 42, c.line_42);
        std::ofstream(board.drop, std::ios::binary) << written;

        const std::string report = check_report(board);
        const std::string note = board.drop + ": line 42 (time credits) \"" + c.line_42 + "\" " +
                                 (c.why ? c.why : "") + ": left as it is, and the game's result is not written back";
        if (c.after) {
            EXPECT_NE(report.find("Minute bank: " + std::string(c.line_42) + " minutes (line 42)"), std::string::npos)
                << report;
        } else {
            EXPECT_NE(report.find("Write-back: none"), std::string::npos) << report;
            EXPECT_NE(report.find("Noted in SYSTEM.LOG at the start: " + note), std::string::npos) << report;
        }

        DoorProcess door(board.args(), {.frozen_second = win ? *orange : *loss, .environment = {board.sbbsnode()}});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(pull_and_quit(door, win ? WON : LOST), 0) << door.picture() << door.errors();
        const std::string log = board.system_log();
        if (c.after) {
            EXPECT_EQ(read_file(board.drop), with_line(written, 42, c.after));
            EXPECT_TRUE(has_log_line(log, "written back for Wavecrester: DOOR.SYS line 42 minute bank " +
                                              std::string(c.line_42) + " -> " + c.after + " (" + board.drop + ")"))
                << log;
        } else {
            EXPECT_EQ(read_file(board.drop), written) << "left exactly as it was";
            EXPECT_EQ(count_of(log, "line 42"), 1u) << log;
            EXPECT_TRUE(has_log_line(log, note)) << log;
            EXPECT_EQ(log.find("written back for"), std::string::npos) << log;
        }
    }
}

// The board's own --bank-minutes %m: Synchronet's unsigned 32-bit bank
// whole, to a loss as well, which a bank cut at 31 bits would leave as debt.
TEST(DoorWriteBack, TheMinuteBankOnTheCommandLineTakesWhatSynchronetWrites) {
    BoardLaunch board("synchronet", {"DOOR32.SYS"}, 3);
    EXPECT_NE(check_report(board, {"--bank-minutes", "4294967295"})
                  .find("Minute bank: 4294967295 minutes (--bank-minutes)"),
              std::string::npos);
    const std::optional<std::time_t> loss = losing_second(std::time(nullptr));
    ASSERT_TRUE(loss);
    DoorProcess door(board.args({"--bank-minutes", "4294967295"}),
                     {.frozen_second = *loss, .environment = {board.sbbsnode()}});
    ASSERT_TRUE(door.started());
    EXPECT_EQ(pull_and_quit(door, LOST), 0) << door.picture() << door.errors();
    EXPECT_EQ(read_file(board.drop_dir + "MODUSER.DAT"), moduser(-3));
    EXPECT_EQ(board.stored("Wavecrester").debt_minutes, 0);
}

// Synchronet reads line 42 back only from the 52-line DOOR.SYS (EleBBS's
// has one line more): every other form is left as it was, and so is a long
// form whose line 42 holds no bank without --bank-minutes; SYSTEM.LOG says
// why the win did not reach the board.
TEST(DoorWriteBack, ADoorSysThatCannotTakeTheResultIsNamedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::size_t lines;    // the fixture's first lines, or with empty lines added
        const char* line_42;  // nullptr: as the fixture has it
        bool last_two_blank;  // lines 51 and 52 emptied, as a board may leave them
        bool written;
        const char* log;  // after "Door : Wavecrester's result (+5 net) not written back: "; %s the drop file
    };
    const Case cases[] = {
        {"line 42 empty", 52, "", false, false, "no bank on line 42; give --bank-minutes"},
        {"45 lines", 45, nullptr, false, false,
         "%s has 45 lines, short of the 52-line DOOR.SYS whose line 42 Synchronet reads back"},
        {"51 lines", 51, nullptr, false, false,
         "%s has 51 lines, short of the 52-line DOOR.SYS whose line 42 Synchronet reads back"},
        {"31 lines", 31, nullptr, false, false,
         "%s has 31 lines, short of the 52-line DOOR.SYS whose line 42 Synchronet reads back"},
        {"60 lines", 60, nullptr, false, false,
         "%s has 60 lines, not the 52-line DOOR.SYS whose line 42 Synchronet reads back"},
        {"53 lines, the last empty", 53, nullptr, false, true, nullptr},
        {"52 lines, the last two empty", 52, nullptr, true, true, nullptr},
    };
    const std::optional<std::time_t> orange = pair_second(std::time(nullptr), ORANGE);
    ASSERT_TRUE(orange);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BoardLaunch board("synchronet", {"DOOR.SYS"});
        std::string text = read_file(board.drop);
        std::size_t at = 0;
        for (std::size_t n = 0; n < std::min<std::size_t>(c.lines, 52); ++n) at = text.find('\n', at) + 1;
        text = text.substr(0, at) + std::string(c.lines > 52 ? c.lines - 52 : 0, '\n');
        if (c.last_two_blank) text = with_line(with_line(text, 51, ""), 52, "");
        if (c.line_42) text = with_line(text, 42, c.line_42);
        std::ofstream(board.drop, std::ios::binary) << text;

        DoorProcess door(board.args(), {.frozen_second = *orange, .environment = {board.sbbsnode()}});
        ASSERT_TRUE(door.started());
        EXPECT_EQ(pull_and_quit(door, WON), 0) << door.picture() << door.errors();
        const std::string log = board.system_log();
        if (c.written) {
            EXPECT_EQ(read_file(board.drop), with_line(text, 42, std::to_string(15 + ORANGE_PAIR_NET)));
            EXPECT_TRUE(has_log_line(log, "written back for Wavecrester: DOOR.SYS line 42 minute bank 15 -> 20 (" +
                                              board.drop + ")"))
                << log;
        } else {
            EXPECT_EQ(read_file(board.drop), text) << "left exactly as it was";
            EXPECT_TRUE(has_log_line(log, "Wavecrester's result (+5 net) not written back: " +
                                              format_text(c.log, board.drop.c_str())))
                << log;
            EXPECT_EQ(log.find("written back for"), std::string::npos) << log;
            EXPECT_NE(check_report(board).find("Write-back: none"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zm::test
