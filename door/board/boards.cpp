#include "board/boards.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "records/files.h"

namespace zm {

namespace {

// ---- The boards ------------------------------------------------------------------

struct BoardName {
    Board board;
    const char* option;   // --board-type
    const char* display;  // --check and the system log
};

constexpr BoardName BOARD_NAMES[] = {
    {Board::synchronet, "synchronet", "Synchronet"},
    {Board::wwiv, "wwiv", "WWIV"},
    {Board::mystic, "mystic", "Mystic"},
    {Board::enigma, "enigma", "ENiGMA"},
    {Board::magicka, "magicka", "Magicka"},
    {Board::elebbs, "elebbs", "EleBBS"},
    {Board::talisman, "talisman", "Talisman"},
    {Board::unknown, "other", "another board"},
};

const BoardName& name_of(Board board) {
    for (const BoardName& name : BOARD_NAMES)
        if (name.board == board) return name;
    return BOARD_NAMES[std::size(BOARD_NAMES) - 1];
}

// The text begins with word as a word of its own: "WWIV 5.9" names WWIV,
// "WWIVnet Hub" and "The WWIV Archive" (a board's own name) do not.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size() || !equal_any_case(text.substr(0, word.size()), word)) return false;
    if (text.size() == word.size()) return true;
    const char next = text[word.size()];
    return !((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9'));
}

// Line number (from 1) of a text file, trimmed; empty past its end.
std::string_view line(const RawDrop& raw, std::size_t number) {
    return number >= 1 && number <= raw.lines.size() ? trim_blanks(raw.lines[number - 1]) : std::string_view();
}

// Control bytes and long texts are not for the sysop's screen.
std::string shown(std::string_view text) { return quoted(text, 32); }

// ---- Which board wrote the file ----------------------------------------------------

// The program's name on the software line (DOOR32.SYS line 4), in any case.
struct SoftwareSign {
    const char* word;
    Board board;
};
constexpr SoftwareSign SOFTWARE_SIGNS[] = {
    {"synchronet", Board::synchronet}, {"wwiv", Board::wwiv},       {"mystic", Board::mystic},
    {"enigma", Board::enigma},         {"magicka", Board::magicka}, {"elebbs", Board::elebbs},
    {"talisman", Board::talisman},
};

// A variable the board sets for every door it starts, and nothing else
// does. (Not SBBSCTRL: sysops export it in every shell for the board's
// tools, so a door run by another board on the same machine sees it too.)
struct EnvironmentSign {
    const char* variable;
    Board board;
};
constexpr EnvironmentSign ENVIRONMENT_SIGNS[] = {
    {"SBBSNODE", Board::synchronet},
};

// What only one board writes into a file of a type.
struct FileSign {
    DropFileType type;
    Board board;
    bool (*matches)(const RawDrop& raw);
    const char* reason;
    // Values only that board writes, and it writes its own name where the
    // software belongs: the sign comes before the software line, or a board
    // named after another board's software would be taken for it.
    bool before_software = false;
};

// "COM1" where the format has "COM1:".
bool port_without_colon(const RawDrop& raw) {
    std::string_view port = line(raw, 1);
    return port.size() > 3 && equal_any_case(port.substr(0, 3), "com") &&
           port.find_first_not_of("0123456789", 3) == std::string_view::npos;
}
bool password_is(const RawDrop& raw, std::string_view word) { return line(raw, 14) == word; }
bool password_nope(const RawDrop& raw) { return password_is(raw, "NOPE"); }
bool password_secret(const RawDrop& raw) { return password_is(raw, "SECRET"); }
bool password_x(const RawDrop& raw) { return password_is(raw, "X"); }
bool seconds_with_cents(const RawDrop& raw) { return line(raw, 16).ends_with(".00"); }
bool any_file(const RawDrop&) { return true; }
bool nineteen_lines(const RawDrop& raw) { return raw.lines.size() == 19; }
bool thirty_six_lines(const RawDrop& raw) { return raw.lines.size() >= 36; }
bool thirty_one_lines(const RawDrop& raw) { return raw.lines.size() == 31; }
// The fixed values of one board's DOOR32.SYS for every caller.
bool door32_fixed_values(const RawDrop& raw) {
    return line(raw, 1) == "2" && line(raw, 2) == "-1" && line(raw, 3) == "115200" && line(raw, 9) == "546";
}
// The first word of the name on both name lines and graphics 2, before and
// after that board wrote the real time on line 12.
bool dorinfo_name_twice(const RawDrop& raw) {
    return line(raw, 10) == "2" && !line(raw, 7).empty() && line(raw, 7) == line(raw, 8);
}
// An 8-character chat handle cut from the name on line 10 where the alias
// belongs, cut inside a word: an alias that is the first word of the real
// name ("Johannes" of "Johannes Berg") is the caller's own choice.
bool door_sys_handle_cut(const RawDrop& raw) {
    constexpr std::size_t HANDLE = 8;
    const std::string_view name = line(raw, 10), handle = line(raw, 36);
    return name.size() > HANDLE && handle.size() == HANDLE && name.starts_with(handle) && name[HANDLE] != ' ' &&
           name[HANDLE] != '\t';
}
// PCBOARD.SYS strings ended by NUL where the format pads with spaces. (Not
// "Local" for the speed: that is the format's own word for a local login.)
bool pcboard_nul_strings(const RawDrop& raw) {
    constexpr std::size_t FIRST_NAME = 25, FIRST_NAME_SIZE = 15, FULL_NAME = 84, FULL_NAME_SIZE = 25;
    if (raw.bytes.size() < FULL_NAME + FULL_NAME_SIZE) return false;
    return raw.bytes.substr(FIRST_NAME, FIRST_NAME_SIZE).find('\0') != std::string::npos ||
           raw.bytes.substr(FULL_NAME, FULL_NAME_SIZE).find('\0') != std::string::npos;
}
// PCBOARD.SYS minutes used before this call (offset 54, int16) below 0.
bool pcboard_time_used_negative(const RawDrop& raw) {
    constexpr std::size_t TIME_USED = 54;
    if (raw.bytes.size() < TIME_USED + 2) return false;
    return (static_cast<unsigned char>(raw.bytes[TIME_USED + 1]) & 0x80) != 0;
}
// EXITINFO.BBS sizes: the older layout at the one board's own size, and
// the later layout, which only one board here writes.
bool exitinfo_903_bytes(const RawDrop& raw) { return raw.bytes.size() == 903; }
bool exitinfo_later_layout(const RawDrop& raw) { return raw.bytes.size() >= 2363; }

constexpr FileSign FILE_SIGNS[] = {
    {DropFileType::door_sys, Board::enigma, password_nope, "line 14 \"NOPE\""},
    {DropFileType::door_sys, Board::magicka, password_secret, "line 14 \"SECRET\""},
    {DropFileType::door_sys, Board::wwiv, password_x, "line 14 \"X\""},
    {DropFileType::door_sys, Board::wwiv, port_without_colon, "line 1 without a colon"},
    {DropFileType::door32_sys, Board::enigma, door32_fixed_values, "lines 1 to 3 and 9 \"2\", \"-1\", \"115200\", \"546\"",
     true},
    {DropFileType::door_sys, Board::synchronet, door_sys_handle_cut, "line 36 is line 10 cut to 8 characters"},
    {DropFileType::dorinfo_def, Board::enigma, dorinfo_name_twice, "lines 7 and 8 alike, 10 \"2\""},
    {DropFileType::chain_txt, Board::wwiv, seconds_with_cents, "line 16 ends in \".00\""},
    {DropFileType::callinfo_bbs, Board::synchronet, thirty_six_lines, "36 lines"},
    {DropFileType::callinfo_bbs, Board::wwiv, thirty_one_lines, "31 lines"},
    {DropFileType::tribbs_sys, Board::synchronet, nineteen_lines, "19 lines"},
    {DropFileType::pcboard_sys, Board::wwiv, pcboard_nul_strings, "strings ended by NUL"},
    {DropFileType::pcboard_sys, Board::synchronet, pcboard_time_used_negative, "offset 54 (time used) below 0"},
    {DropFileType::exitinfo_bbs, Board::synchronet, exitinfo_903_bytes, "903 bytes"},
    {DropFileType::exitinfo_bbs, Board::elebbs, exitinfo_later_layout, "2363 bytes or more"},
    // Only one board writes these types.
    {DropFileType::xtrn_dat, Board::synchronet, any_file, "the file type"},
    {DropFileType::sfdoors_dat, Board::synchronet, any_file, "the file type"},
    {DropFileType::doorfile_sr, Board::synchronet, any_file, "the file type"},
};

// A file only one board writes beside a drop file of a type, at least
// min_bytes long: the drop file is that board's. (EleBBS writes the later
// EXITINFO.BBS layout beside whichever drop file the door asks for.)
struct BesideSign {
    DropFileType type;
    const char* file;
    std::int64_t min_bytes;
    Board board;
    const char* reason;
};
constexpr BesideSign BESIDE_SIGNS[] = {
    {DropFileType::door_sys, "EXITINFO.BBS", 2363, Board::elebbs, "EXITINFO.BBS of 2363 bytes or more beside it"},
    {DropFileType::dorinfo_def, "EXITINFO.BBS", 2363, Board::elebbs, "EXITINFO.BBS of 2363 bytes or more beside it"},
};

// Where a drop file without a board name finds it: a file of another type
// the board writes with it (Magicka's DORINFO1.DEF beside its DOOR32.SYS).
struct BoardNameBeside {
    const char* file;
    std::size_t line;
};
constexpr BoardNameBeside BOARD_NAME_BESIDE[] = {
    {"DORINFO1.DEF", 1},
};

bool regular_file(const std::string& path, struct stat& st) {
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- What each board writes differently ----------------------------------------------

// One board's habits in one type of file. Fields left at their defaults
// mean "as the format says".
struct BoardQuirk {
    Board board;
    DropFileType type;
    // The time field holds seconds where the format has minutes.
    bool seconds_for_minutes = false;
    // The alias field holds a short chat handle; the real-name field holds
    // the alias (or the real name where the board is set to use those).
    bool alias_is_handle = false;
    // A time the board writes for every caller (in the file's unit), and a
    // minute bank it writes for every caller; 0 for none.
    std::int64_t placeholder_time = 0;
    std::int64_t placeholder_bank = 0;
    // The screen length is the same for everybody: no hint at all.
    bool fixed_rows = false;
    // Node 0 stands for the one node of a board that runs one.
    bool node_zero_is_one = false;
    NodeLetters node_letters = NodeLetters::hex;
    // The software line holds the board's own name, not its program's.
    bool software_is_board_name = false;
    // What the time field means on that board, where not the time left.
    const char* time_note = nullptr;
    // What the comm type and handle pair really mean there.
    const char* comm_note = nullptr;
};

constexpr BoardQuirk QUIRKS[] = {
    {.board = Board::wwiv, .type = DropFileType::door32_sys, .seconds_for_minutes = true,
     .comm_note = "WWIV writes comm type 0 whatever the connection; the handle is its socket"},
    {.board = Board::wwiv, .type = DropFileType::pcboard_sys, .seconds_for_minutes = true, .node_zero_is_one = true},
    {.board = Board::synchronet, .type = DropFileType::door_sys, .alias_is_handle = true},
    {.board = Board::synchronet, .type = DropFileType::tribbs_sys, .alias_is_handle = true},
    {.board = Board::synchronet, .type = DropFileType::dorinfo_def, .node_letters = NodeLetters::hex_number},
    {.board = Board::synchronet, .type = DropFileType::exitinfo_bbs,
     .time_note = "Synchronet writes the call's whole time limit here, not the time left"},
    {.board = Board::enigma, .type = DropFileType::door32_sys, .placeholder_time = 546,
     .software_is_board_name = true,
     .comm_note = "ENiGMA writes comm type 2 and handle -1 (0 and 0 since its 2026 change) for a door on "
                  "standard input and output"},
    {.board = Board::enigma, .type = DropFileType::dorinfo_def, .placeholder_time = 546,
     .node_letters = NodeLetters::enigma},
    {.board = Board::enigma, .type = DropFileType::door_sys, .placeholder_time = 256, .placeholder_bank = 256},
    {.board = Board::mystic, .type = DropFileType::door32_sys,
     .comm_note = "Mystic writes handle 0 on Linux: the caller is on standard input and output"},
    {.board = Board::magicka, .type = DropFileType::door32_sys,
     .comm_note = "Magicka names the caller's socket even when the door runs on standard input and output"},
    {.board = Board::magicka, .type = DropFileType::door_sys, .fixed_rows = true},
};

const BoardQuirk* quirk_for(Board board, DropFileType type) {
    for (const BoardQuirk& quirk : QUIRKS)
        if (quirk.board == board && quirk.type == type) return &quirk;
    return nullptr;
}

// What a board does with the caller's socket when it hands one to a door:
// it relays it, speaking telnet (or SSH) to the caller itself, so that the
// door must send and read plain bytes there.
struct SocketHabit {
    Board board;
    const char* relay_note;
};
constexpr SocketHabit SOCKET_HABITS[] = {
    {Board::synchronet, "Synchronet relays it and speaks telnet to the caller itself: plain bytes, no telnet"},
};

void take_socket_habits(ConnectionChoice& choice, Board board) {
    if (choice.socket_fd < 0) return;
    for (const SocketHabit& habit : SOCKET_HABITS) {
        if (habit.board != board) continue;
        choice.relayed = true;
        choice.reason += std::string("; ") + habit.relay_note;
    }
}

// What standard input is while the drop file names an open socket: the
// caller is on whichever it says. A terminal passed over is worth a line:
// the game would have been drawn on the sysop's console.
struct TerminalWithSocket {
    StdinTerminal terminal;
    bool use_socket;
    const char* words;  // after "line 2 names handle 5"
    const char* note;   // for the system log; nullptr for none
};
constexpr TerminalWithSocket TERMINAL_WITH_SOCKET[] = {
    {StdinTerminal::none, true, ", an open socket, and standard input is no terminal", nullptr},
    {StdinTerminal::doors_own, false,
     ", but standard input is the controlling terminal of the door's own session, made for it by the board: the "
     "caller is there, and the socket is only watched for his hang-up",
     nullptr},
    {StdinTerminal::another_session, true,
     ", an open socket, and standard input is a terminal the board did not make for the door (its session is led "
     "by neither the door nor its parent: the console of whoever started the board), not the caller's",
     "standard input is a terminal not made for the door, not the caller's"},
};
static_assert(static_cast<std::size_t>(StdinTerminal::another_session) + 1 == std::size(TERMINAL_WITH_SOCKET));

// A value the file writes but does not know, and why.
RawNumber unknown(const std::string& why) {
    RawNumber number;
    number.correction = why;
    return number;
}

void add_correction(std::string& correction, const std::string& text) {
    if (!correction.empty()) correction += "; ";
    correction += text;
}

}  // namespace

const char* board_option_name(Board board) { return name_of(board).option; }
const char* board_display_name(Board board) { return name_of(board).display; }

std::optional<Board> board_from_option_name(std::string_view name) {
    for (const BoardName& entry : BOARD_NAMES)
        if (equal_any_case(name, entry.option)) return entry.board;
    return std::nullopt;
}

std::string board_option_names() {
    std::string names;
    for (const BoardName& entry : BOARD_NAMES) {
        if (!names.empty()) names += ", ";
        names += entry.option;
    }
    return names;
}

BoardGuess detect_board(const RawDrop& raw, const char* (*getenv)(const char*)) {
    for (const FileSign& sign : FILE_SIGNS)
        if (sign.before_software && sign.type == raw.type && sign.matches(raw)) return {sign.board, sign.reason};
    if (raw.software.given())
        for (const SoftwareSign& sign : SOFTWARE_SIGNS)
            if (starts_with_word(raw.software.value, sign.word))
                return {sign.board, raw.software.from + " " + shown(raw.software.value)};
    if (getenv)
        for (const EnvironmentSign& sign : ENVIRONMENT_SIGNS)
            if (const char* value = getenv(sign.variable); value && *value)
                return {sign.board, std::string("$") + sign.variable + " is set"};
    for (const FileSign& sign : FILE_SIGNS)
        if (!sign.before_software && sign.type == raw.type && sign.matches(raw)) return {sign.board, sign.reason};
    return {};
}

BoardGuess detect_board_beside(const RawDrop& raw, const std::string& dir) {
    for (const BesideSign& sign : BESIDE_SIGNS) {
        if (sign.type != raw.type) continue;
        struct stat st {};
        if (regular_file(find_file_any_case(dir, sign.file), st) && st.st_size >= sign.min_bytes)
            return {sign.board, sign.reason};
    }
    return {};
}

void take_board_name_beside(RawDrop& raw, const std::string& drop_path, const std::string& dir) {
    if (!trim_blanks(raw.board_name.value).empty()) return;
    struct stat drop {};
    if (!regular_file(drop_path, drop)) return;
    for (const BoardNameBeside& beside : BOARD_NAME_BESIDE) {
        const std::string path = find_file_any_case(dir, beside.file);
        struct stat st {};
        if (!regular_file(path, st) || (st.st_ino == drop.st_ino && st.st_dev == drop.st_dev)) continue;
        const long apart = static_cast<long>(st.st_mtim.tv_sec - drop.st_mtim.tv_sec);
        if (apart > SAME_TIME_SECONDS || apart < -SAME_TIME_SECONDS) continue;
        std::ifstream in(path, std::ios::binary);
        std::string text;
        for (std::size_t number = 1; number <= beside.line && std::getline(in, text); ++number) {
            if (number < beside.line) continue;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            const std::string_view name = trim_blanks(text);
            if (name.empty()) break;
            raw.board_name.value = std::string(name);
            raw.board_name.from = std::string(beside.file) + " line " + std::to_string(beside.line);
            raw.board_name.correction = "the board's name from the " + std::string(beside.file) +
                                        " written beside the drop file";
            return;
        }
    }
}

void apply_board_quirks(Board board, RawDrop& raw) {
    const BoardQuirk* quirk = quirk_for(board, raw.type);
    if (!quirk) return;
    const std::string who = board_display_name(board);
    if (quirk->seconds_for_minutes && raw.time_unit == TimeUnit::minutes) {
        raw.time_unit = TimeUnit::seconds;
        add_correction(raw.time_left.correction, who + " writes seconds here");
    }
    if (quirk->alias_is_handle && raw.alias.given()) {
        raw.alias_untrusted = true;
        add_correction(raw.alias.correction, who + " writes its short chat handle here; the caller's name is " +
                                                 (raw.real_name.given() ? raw.real_name.from : "elsewhere"));
    }
    // What the start does about a time that is not the caller's depends on
    // --minutes: the reader only says why.
    if (quirk->placeholder_time != 0 && raw.time_left.given() && raw.time_left.value == quirk->placeholder_time) {
        raw.time_doubt = who + " writes " + std::to_string(quirk->placeholder_time) + " for every caller";
        add_correction(raw.time_left.correction, raw.time_doubt);
    }
    if (quirk->placeholder_bank != 0 && raw.bank_minutes.given() &&
        raw.bank_minutes.value == quirk->placeholder_bank) {
        raw.bank_minutes = unknown(who + " writes " + std::to_string(quirk->placeholder_bank) + " on " +
                                   raw.bank_minutes.from + " for every caller: no bank known");
    }
    if (quirk->fixed_rows && raw.screen_rows.given())
        raw.screen_rows = unknown(who + " writes " + std::to_string(raw.screen_rows.value) + " on " +
                                  raw.screen_rows.from + " for every caller: no screen length known");
    if (quirk->software_is_board_name && raw.software.given() && !raw.board_name.given()) {
        raw.board_name.value = raw.software.value;
        raw.board_name.from = raw.software.from;
        raw.board_name.correction = who + " writes its board's name here, not its program's";
    }
    if (quirk->node_zero_is_one && raw.node.given() && raw.node.value == 0) {
        raw.node.value = 1;
        add_correction(raw.node.correction, who + " writes 0 on a board of one node: node 1");
    }
    raw.node_letters = quirk->node_letters;
    if (quirk->time_note) {
        raw.time_doubt = quirk->time_note;
        add_correction(raw.time_left.correction, quirk->time_note);
    }
    if (quirk->comm_note) add_correction(raw.socket_handle.correction, quirk->comm_note);
}

Board board_from_environment(const char* (*getenv)(const char*)) {
    if (getenv)
        for (const EnvironmentSign& sign : ENVIRONMENT_SIGNS)
            if (const char* value = getenv(sign.variable); value && *value) return sign.board;
    return Board::unknown;
}

ConnectionChoice choose_connection(std::optional<int> socket_option, const DropInfo* drop, Board board,
                                   const ConnectionProbe& probe) {
    ConnectionChoice choice;
    if (socket_option) {
        const int fd = *socket_option;
        // The sysop's word that the caller is on standard input and output,
        // where the door cannot tell (run under a wrapper that does not exec it).
        if (fd == -1) {
            choice.reason = "--socket -1: standard input and output";
            return choice;
        }
        if (fd >= 0 && probe.is_socket(fd)) {
            choice.socket_fd = fd;
            choice.reason = "--socket " + std::to_string(fd);
            take_socket_habits(choice, board);
            return choice;
        }
        choice.reason = "--socket " + std::to_string(fd) + " is no open socket";
        choice.note = "Door : handle " + std::to_string(fd) + " is no open socket, the caller is on stdio";
        return choice;
    }
    if (!drop || drop->socket_handle < 0) {
        choice.reason = drop ? "the drop file names no socket" : "no drop file and no --socket";
        return choice;
    }
    const int fd = drop->socket_handle;
    const std::string& from = drop->origin(DropField::socket_handle).from;
    const std::string where = from.empty() ? std::string("the drop file") : from;
    const std::string named = where + " names handle " + std::to_string(fd);
    const bool on_terminal = probe.stdin_terminal != StdinTerminal::none;
    if (probe.is_socket(fd)) {
        const TerminalWithSocket& terminal = TERMINAL_WITH_SOCKET[static_cast<std::size_t>(probe.stdin_terminal)];
        choice.reason = named + terminal.words;
        if (!terminal.use_socket) {
            choice.watch_fd = fd;
            return choice;
        }
        choice.socket_fd = fd;
        if (terminal.note)
            choice.note = std::string("Door : ") + terminal.note + ": the caller is on the socket " +
                          std::to_string(fd) + " that " + where + " names";
        take_socket_habits(choice, board);
        return choice;
    }
    choice.reason = named + ", which is no open socket";
    // A board that says telnet and names a socket the door did not get, with
    // nothing but a pipe on stdio, may have lost the caller: worth a line.
    // Boards write 0 for stdio, and a board running the door on a terminal
    // says whatever it says.
    if (drop->comm_type == CommType::telnet && fd > 0 && !on_terminal)
        choice.note = "Door : handle " + std::to_string(fd) + " is no open socket, the caller is on stdio";
    return choice;
}

}  // namespace zm
