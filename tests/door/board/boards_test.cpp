// The boards' habits: which board wrote a file, what is corrected for it,
// the stdio-or-socket rule, and finding a drop file in a directory or the
// one a board wrote beside the file it named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "board/boards.h"
#include "board/dropfile.h"
#include "board/dropfile_raw.h"

namespace zm {
namespace {

namespace fs = std::filesystem;

// Builds a drop file in memory for the detection cases, as if a reader had already split it into
// lines; nothing here opens the path "DROP". The caller hands over its lines, and the type alone
// decides whether the software field is filled as well.
RawDrop text_drop(DropFileType type, std::vector<std::string> lines) {
    RawDrop raw;
    raw.type = type;
    raw.path = "DROP";
    raw.lines = std::move(lines);
    if (type == DropFileType::door32_sys && raw.lines.size() >= 4) {
        raw.software.value = raw.lines[3];
        raw.software.from = "line 4";
    }
    return raw;
}

// Takes the place of getenv, so that a variable set on the machine running the tests cannot decide
// a case.
const char* no_environment(const char*) { return nullptr; }
const char* synchronet_environment(const char* name) {
    // Wrapping the name in a string_view compares its characters; a bare == would compare two
    // pointers. The literal returned has static lifetime, so the caller may keep the pointer.
    return std::string_view(name) == "SBBSNODE" ? "/sbbs/node1/" : nullptr;
}

// Checks that option names and boards map to each other both ways. The boards are listed by hand,
// so a new enumerator is covered once it is added to this list.
TEST(Boards, EachOptionNameNamesOneBoard) {
    for (Board board : {Board::unknown, Board::synchronet, Board::wwiv, Board::mystic, Board::enigma, Board::magicka,
                        Board::elebbs, Board::talisman}) {
        SCOPED_TRACE(board_display_name(board));
        // Board::unknown makes the round trip too. It is a real answer, distinct from the empty
        // result that an unrecognised name gives further down.
        EXPECT_EQ(board_from_option_name(board_option_name(board)), board);
        EXPECT_NE(board_option_names().find(board_option_name(board)), std::string::npos);
    }
    EXPECT_EQ(board_from_option_name("WWIV"), Board::wwiv) << "any letter case";
    EXPECT_FALSE(board_from_option_name("pcboard"));
    EXPECT_FALSE(board_from_option_name(""));
}

TEST(Boards, DetectionFromTheSoftwareLineTheEnvironmentAndTheFile) {
    std::vector<std::string> door32 = {"2", "5", "38400", "", "1", "Real", "Alias", "10", "60", "1", "1"};
    auto door32_with = [&](std::string software) {
        // Works on a copy, because the base lines are shared by all the cases built this way.
        auto lines = door32;
        lines[3] = std::move(software);
        return text_drop(DropFileType::door32_sys, lines);
    };
    std::vector<std::string> door_sys(52, "0");
    door_sys[0] = "COM1:";
    auto door_sys_with = [&](std::size_t number, std::string text) {
        auto lines = door_sys;
        lines[number - 1] = std::move(text);
        return text_drop(DropFileType::door_sys, lines);
    };
    struct Case {
        const char* label;
        RawDrop raw;
        // A plain function pointer, so a case may also give a lambda in place, as long as it
        // captures nothing.
        const char* (*getenv)(const char*);
        Board board;
        // An empty text is found at position 0 of any string, so the cases with "" here check the
        // board and leave the reason open.
        const char* reason;  // a part of it
    } cases[] = {
        {"Synchronet by name", door32_with("Synchronet 3.20a"), no_environment, Board::synchronet, "line 4"},
        {"WWIV in any case", door32_with("wwiv 5.9.0"), no_environment, Board::wwiv, "\"wwiv 5.9.0\""},
        {"Mystic", door32_with("Mystic BBS 1.12 A48"), no_environment, Board::mystic, "line 4"},
        {"the name wins over the environment", door32_with("Mystic 1.10"), synchronet_environment, Board::mystic,
         "line 4"},
        {"the environment", door32_with("Harbor Lights"), synchronet_environment, Board::synchronet, "$SBBSNODE"},
        {"a board name on line 4 tells nothing", door32_with("Harbor Lights"), no_environment, Board::unknown, ""},
        {"nor one with a board's name inside", door32_with("The WWIV Archive"), no_environment, Board::unknown, ""},
        {"nor a longer word", door32_with("WWIVnet Hub"), no_environment, Board::unknown, ""},
        {"a program name with its version glued on", door32_with("Talisman/0.51"), no_environment, Board::talisman,
         "line 4"},
        {"fixed values outrank a board named like software",
         text_drop(DropFileType::door32_sys, {"2", "-1", "115200", "WWIV Heaven", "1", "A B", "A", "30", "546", "1", "2"}),
         no_environment, Board::enigma, "546"},
        {"the board's tools' variable is no sign", door32_with("Harbor Lights"),
         [](const char* name) -> const char* { return std::string_view(name) == "SBBSCTRL" ? "/sbbs/ctrl" : nullptr; },
         Board::unknown, ""},
        {"fixed values of one board",
         text_drop(DropFileType::door32_sys, {"2", "-1", "115200", "Harbor", "1", "A B", "A", "30", "546", "1", "2"}),
         no_environment, Board::enigma, "546"},
        {"DOOR.SYS password NOPE", door_sys_with(14, "NOPE"), no_environment, Board::enigma, "line 14"},
        {"DOOR.SYS password SECRET", door_sys_with(14, "SECRET"), no_environment, Board::magicka, "line 14"},
        {"DOOR.SYS port without colon", door_sys_with(1, "COM0"), no_environment, Board::wwiv, "colon"},
        {"DOOR.SYS as the format has it", door_sys_with(1, "COM0:"), no_environment, Board::unknown, ""},
        {"XTRN.DAT has one writer", text_drop(DropFileType::xtrn_dat, {"X"}), no_environment, Board::synchronet,
         "type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const BoardGuess guess = detect_board(c.raw, c.getenv);
        EXPECT_EQ(guess.board, c.board) << board_display_name(guess.board);
        EXPECT_NE(guess.reason.find(c.reason), std::string::npos) << guess.reason;
    }
}

// A correction hangs on the board and the file type together, and in one case on the value as
// well. Each correction is therefore paired with a drop that differs in one of these and must come
// through unchanged.
TEST(Boards, QuirksCorrectOnlyTheirBoardAndType) {
    auto raw_with = [](DropFileType type, std::int64_t time) {
        RawDrop raw;
        raw.type = type;
        raw.time_left.value = time;
        raw.time_left.from = "line 9";
        raw.real_name = {"Johan Dalberg", "line 10", ""};
        raw.alias = {"Johan", "line 36", ""};
        return raw;
    };

    // 3600 would be 60 minutes if read as seconds. The quirk is expected to change the unit and to
    // leave a word of explanation in the correction.
    RawDrop wwiv = raw_with(DropFileType::door32_sys, 3600);
    apply_board_quirks(Board::wwiv, wwiv);
    EXPECT_EQ(wwiv.time_unit, TimeUnit::seconds);
    EXPECT_NE(wwiv.time_left.correction.find("WWIV writes seconds"), std::string::npos);

    // The same type and the same 3600 under another board: the size of the number must not be what
    // switches the unit to seconds.
    RawDrop other = raw_with(DropFileType::door32_sys, 3600);
    apply_board_quirks(Board::synchronet, other);
    EXPECT_EQ(other.time_unit, TimeUnit::minutes) << "only WWIV writes seconds there";
    EXPECT_TRUE(other.time_left.correction.empty());

    RawDrop handle = raw_with(DropFileType::door_sys, 60);
    apply_board_quirks(Board::synchronet, handle);
    EXPECT_TRUE(handle.alias_untrusted) << "line 36 is the 8-character chat handle";
    EXPECT_NE(handle.alias.correction.find("line 10"), std::string::npos) << handle.alias.correction;

    // Board and type are the same in this pair, so the value decides: 546 is taken for a
    // placeholder and raises a doubt, while 45 passes as a real time with no correction and no
    // doubt.
    RawDrop fixed = raw_with(DropFileType::door32_sys, 546);
    apply_board_quirks(Board::enigma, fixed);
    EXPECT_NE(fixed.time_left.correction.find("546 for every caller"), std::string::npos)
        << fixed.time_left.correction;
    EXPECT_NE(fixed.time_doubt, "") << "the start says what to do about it";
    RawDrop real = raw_with(DropFileType::door32_sys, 45);
    apply_board_quirks(Board::enigma, real);
    EXPECT_EQ(real.time_left.correction, "") << "a real time is no placeholder";
    EXPECT_EQ(real.time_doubt, "");

    // The quirk also chooses how a letter in the file name is turned into a node number. By the
    // node test at the end of this file, DORINFOA.DEF is node 11 under NodeLetters::enigma's board
    // and node 10 where no board is given.
    RawDrop dorinfo = raw_with(DropFileType::dorinfo_def, 546);
    apply_board_quirks(Board::enigma, dorinfo);
    EXPECT_EQ(dorinfo.node_letters, NodeLetters::enigma);
    RawDrop hex = raw_with(DropFileType::dorinfo_def, 30);
    apply_board_quirks(Board::unknown, hex);
    EXPECT_EQ(hex.node_letters, NodeLetters::hex);
}

// Runs the connection rule over option, drop file, terminal and board. The option comes first,
// even over a terminal; then the file's handle, if it really is a socket; and a terminal made for
// the door turns that socket into one that is merely watched.
TEST(Boards, OneRuleForStdioOrSocket) {
    // Sets just the fields the rule is tested on, with an origin for the handle as a reader would
    // leave it.
    auto drop_naming = [](int handle, CommType comm) {
        DropInfo info;
        info.socket_handle = handle;
        info.comm_type = comm;
        info.origin(DropField::socket_handle).from = "line 2";
        return info;
    };
    // With the probe below, 5 is a live socket, 9 a stale handle, 0 means stdio and -1 means that
    // the file names none. The cases keep pointers to these objects, so they have to be declared
    // before the table and outlive it.
    const DropInfo named_5 = drop_naming(5, CommType::telnet);
    const DropInfo named_5_local = drop_naming(5, CommType::local);
    const DropInfo named_9 = drop_naming(9, CommType::telnet);
    const DropInfo named_0 = drop_naming(0, CommType::telnet);
    const DropInfo no_handle = drop_naming(-1, CommType::local);
    constexpr StdinTerminal NONE = StdinTerminal::none, OWN = StdinTerminal::doors_own,
                            ANOTHER = StdinTerminal::another_session;
    // SBBS is the relaying board of the table; OTHER is a board that does not relay.
    constexpr Board OTHER = Board::unknown, SBBS = Board::synchronet;
    struct Case {
        const char* label;
        // nullopt is a start without --socket, which is not the same as -1: that is an explicit
        // choice of stdio and silences the note. A value that is no socket, such as 9, does not
        // fall back to the file's handle 5; it ends in stdio with a note.
        std::optional<int> option;
        // nullptr means a start without a drop file; --socket must still work then, and relaying
        // still follows from the board.
        const DropInfo* drop;
        StdinTerminal terminal;
        Board board;
        // The socket the door talks through, or -1 for stdio.
        int fd;
        // The socket kept under watch while the talk goes over the terminal. No case expects this
        // and fd to be set together.
        int watched;
        // True where the relaying board's socket carries the talk, not where that socket is merely
        // watched.
        bool relayed;
        bool noted;
    } cases[] = {
        {"--socket wins", 7, &named_5, NONE, OTHER, 7, -1, false, false},
        {"--socket wins on a terminal too", 7, &named_5, OWN, OTHER, 7, -1, false, false},
        {"--socket that is no socket", 9, &named_5, NONE, OTHER, -1, -1, false, true},
        {"--socket -1: stdio as the sysop says, not a word", -1, &named_5, ANOTHER, OTHER, -1, -1, false, false},
        {"the file's socket, stdin no terminal", std::nullopt, &named_5, NONE, OTHER, 5, -1, false, false},
        {"whatever comm type the file says", std::nullopt, &named_5_local, NONE, OTHER, 5, -1, false, false},
        {"the terminal the board made for the door: the socket only watched", std::nullopt, &named_5, OWN,
         OTHER, -1, 5, false, false},
        {"a terminal of another session is no caller's: the socket, and a line", std::nullopt, &named_5,
         ANOTHER, OTHER, 5, -1, false, true},
        {"a relaying board's socket carries plain bytes", std::nullopt, &named_5, NONE, SBBS, 5, -1, true, false},
        {"and so does its --socket", 7, nullptr, NONE, SBBS, 7, -1, true, false},
        {"a relaying board's socket is only watched beside its terminal", std::nullopt, &named_5, OWN, SBBS,
         -1, 5, false, false},
        {"a stale handle off a terminal is worth a line", std::nullopt, &named_9, NONE, OTHER, -1, -1, false, true},
        {"a stale handle on a terminal is not", std::nullopt, &named_9, ANOTHER, OTHER, -1, -1, false,
         false},
        {"handle 0 is stdio", std::nullopt, &named_0, NONE, OTHER, -1, -1, false, false},
        {"no handle", std::nullopt, &no_handle, NONE, OTHER, -1, -1, false, false},
        {"no drop file", std::nullopt, nullptr, NONE, SBBS, -1, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Descriptors 5 and 7 are sockets here; nothing else is.
        ConnectionProbe probe;
        // The unary plus turns the lambda into a plain function pointer. Answering from a fixed
        // set means that the test needs no real sockets and does not depend on which descriptors
        // happen to be open.
        probe.is_socket = +[](int fd) { return fd == 5 || fd == 7; };
        probe.stdin_terminal = c.terminal;
        const ConnectionChoice choice = choose_connection(c.option, c.drop, c.board, probe);
        EXPECT_EQ(choice.socket_fd, c.fd) << choice.reason;
        EXPECT_EQ(choice.watch_fd, c.watched) << choice.reason;
        EXPECT_EQ(choice.relayed, c.relayed) << choice.reason;
        // A reason is due for every choice, plain stdio included, whereas the note on the next
        // line is kept for the cases marked as noted.
        EXPECT_FALSE(choice.reason.empty());
        EXPECT_EQ(!choice.note.empty(), c.noted) << choice.note;
    }
}

// Gives each test an empty directory of its own and takes it away afterwards. The helpers put "/"
// between dir_ and the name, so dir_ is kept without a closing slash.
class DropDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the name it made over
        // the six X characters.
        char pattern[] = "/tmp/zm_dropdir_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before touch_at sets its time.
    void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x\r\n"; }
    // A file last changed at the second mtime.
    void touch_at(const std::string& name, std::time_t mtime) {
        // Writing has to come first: a write after utimensat would move the modification time to
        // now again.
        touch(name);
        // utimensat takes the access time first and the modification time second; both get the
        // same whole second.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0), 0) << name;
    }
    // Used between the cases of one test, since SetUp runs once per test and a file left from the
    // case before would take part in the next search.
    void fresh_dir() {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
    // Reduces a search to the bare file name in the letter case it has on disk, or "" when nothing
    // was taken, so the tables can hold plain names.
    std::string found(std::optional<int> node) {
        const DropFileSearch search = find_drop_file(dir_, node);
        return search.path.empty() ? "" : fs::path(search.path).filename().string();
    }
    std::string dir_;
};

// The files are made moments apart, so age plays no part and the known order and the node decide.
// Node 11 matches DORINFOB.DEF, and node 10 matches the letter A or the digit 0. With node 3 and
// no file of its own, DORINFO1.DEF is accepted but DORINFO4.DEF is not; with the node unknown,
// DORINFO4.DEF will do.
TEST_F(DropDirectory, TheOrderAndTheNodeDecide) {
    struct Case {
        std::vector<const char*> files;
        std::optional<int> node;
        // An empty text means that no file may be taken. DOOR32.SYS.bak shows that a name has to
        // match as a whole, not by its beginning.
        const char* want;
    } cases[] = {
        {{"door.sys", "DOOR32.SYS", "chain.txt"}, std::nullopt, "DOOR32.SYS"},
        {{"chain.txt", "Door.Sys"}, std::nullopt, "Door.Sys"},
        {{"EXITINFO.BBS", "DORINFO1.DEF"}, std::nullopt, "DORINFO1.DEF"},
        {{"EXITINFO.BBS", "PCBOARD.SYS"}, std::nullopt, "PCBOARD.SYS"},
        {{"DORINFO1.DEF", "DORINFO3.DEF"}, 3, "DORINFO3.DEF"},
        {{"DORINFO1.DEF", "DORINFOB.DEF"}, 11, "DORINFOB.DEF"},
        {{"DORINFO1.DEF", "dorinfoa.def"}, 10, "dorinfoa.def"},
        {{"DORINFO1.DEF", "DORINFO0.DEF"}, 10, "DORINFO0.DEF"},
        {{"DORINFO1.DEF", "DORINFO12.DEF"}, 12, "DORINFO12.DEF"},
        // Node 16 as Synchronet names it, the whole node in hex.
        {{"DORINFO1.DEF", "DORINFO10.DEF"}, 16, "DORINFO10.DEF"},
        {{"DORINFO1.DEF", "DORINFO4.DEF"}, 3, "DORINFO1.DEF"},
        {{"DORINFO4.DEF"}, std::nullopt, "DORINFO4.DEF"},
        {{"DORINFO4.DEF"}, 3, ""},
        {{"README.TXT", "DOOR32.SYS.bak"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.front());
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        for (const char* file : c.files) touch(file);
        EXPECT_EQ(found(c.node), c.want);
    }
}

TEST_F(DropDirectory, NoneFoundNamesTheDirectoryAndTheNames) {
    touch("README.TXT");
    fs::create_directory(dir_ + "/DOOR32.SYS");  // a directory is no drop file
    // With node 3 given, the list of names in the error must include that node's own DORINFO3.DEF.
    DropFileSearch search = find_drop_file(dir_, 3);
    EXPECT_TRUE(search.path.empty());
    // rfind with position 0 can match nowhere but at the start, so this checks that the error
    // begins with the directory and the list in search order.
    EXPECT_EQ(search.error.rfind(dir_ + ": no drop file there (looked for DOOR32.SYS, DOOR.SYS,", 0), 0u)
        << search.error;
    EXPECT_NE(search.error.find("DORINFO3.DEF"), std::string::npos) << search.error;
    EXPECT_NE(search.error.find("EXITINFO.BBS in any letter case)"), std::string::npos) << search.error;

    // A directory that cannot be opened must be told apart from one that holds no drop file.
    search = find_drop_file(dir_ + "/missing", std::nullopt);
    EXPECT_TRUE(search.path.empty());
    EXPECT_NE(search.error.find("cannot open the directory"), std::string::npos) << search.error;
}

// The times of the files, as seconds before the newest's.
struct AgedFile {
    const char* name;
    // A negative age puts the file after T, which the cases about a clock running ahead make use
    // of.
    std::time_t age;
};
// A fixed second that all file times are counted from, so that the ages in a case come out exact
// whenever the test runs.
constexpr std::time_t T = 1'800'000'000;

// Boards that keep a node directory leave other types' files of earlier
// calls in it; the order decides only among the files of this call.
TEST_F(DropDirectory, AFileLeftFromAnEarlierCallIsPassedOver) {
    struct Case {
        const char* what;
        std::vector<AgedFile> files;
        std::optional<int> node;
        const char* want;
        // Holds the old files that stand before the taken one in the search order. An old file
        // that stands after it is never reached and gets no note.
        std::vector<const char*> stale;  // named, in the order passed over
    } cases[] = {
        {"a DOOR32.SYS 11 minutes older", {{"DOOR32.SYS", 660}, {"DOOR.SYS", 0}}, std::nullopt, "DOOR.SYS",
         {"DOOR32.SYS"}},
        {"10 minutes and a second", {{"DOOR32.SYS", 601}, {"DOOR.SYS", 0}}, std::nullopt, "DOOR.SYS", {"DOOR32.SYS"}},
        {"10 minutes are not stale", {{"DOOR32.SYS", 600}, {"DOOR.SYS", 0}}, std::nullopt, "DOOR32.SYS", {}},
        {"all of one age (WWIV)", {{"door32.sys", 0}, {"door.sys", 0}, {"chain.txt", 0}}, std::nullopt, "door32.sys",
         {}},
        {"written a second or two apart", {{"DOOR32.SYS", 0}, {"DOOR.SYS", 2}, {"CHAIN.TXT", 1}}, std::nullopt,
         "DOOR32.SYS", {}},
        {"the order among this call's files", {{"DOOR32.SYS", 700}, {"DOOR.SYS", 5}, {"CHAIN.TXT", 0}}, std::nullopt,
         "DOOR.SYS", {"DOOR32.SYS"}},
        {"two stale ones", {{"DOOR32.SYS", 3000}, {"DOOR.SYS", 2000}, {"CHAIN.TXT", 0}}, std::nullopt, "CHAIN.TXT",
         {"DOOR32.SYS", "DOOR.SYS"}},
        {"a stale one after the taken one is not named", {{"DOOR32.SYS", 0}, {"CHAIN.TXT", 5000}}, std::nullopt,
         "DOOR32.SYS", {}},
        {"another node's DORINFOn.DEF is no file of this call", {{"DOOR32.SYS", 700}, {"DORINFO4.DEF", 0}}, 3,
         "DOOR32.SYS", {}},
        {"the node's DORINFOn.DEF is", {{"DOOR32.SYS", 700}, {"DORINFO3.DEF", 0}}, 3, "DORINFO3.DEF", {"DOOR32.SYS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        for (const AgedFile& file : c.files) touch_at(file.name, T - file.age);
        const DropFileSearch search = find_drop_file(dir_, c.node);
        EXPECT_EQ(fs::path(search.path).filename(), c.want) << search.error;
        // An ASSERT, because the loop below uses the same index for both lists and must not run
        // past the end of the notes.
        ASSERT_EQ(search.notes.size(), c.stale.size());
        for (std::size_t i = 0; i < c.stale.size(); ++i)
            EXPECT_TRUE(search.notes[i].starts_with(dir_ + "/" + c.stale[i] + ": ")) << search.notes[i];
        // The closing words are added to the explanation only when something was passed over.
        EXPECT_EQ(search.how, "found in " + dir_ + ", the first of the known names there" +
                                  (c.stale.empty() ? "" : " not left from an earlier call"));
    }

    // The same choice by way of choose_drop_file, given a directory with its closing slash. The
    // slash stays in searched_dir and must not be doubled in the paths, and 660 seconds are told
    // as 11 minutes.
    fresh_dir();
    touch_at("DOOR32.SYS", T - 660);
    touch_at("DOOR.SYS", T);
    const DropFileSearch search = choose_drop_file(dir_ + "/", std::nullopt, T);
    EXPECT_EQ(search.path, dir_ + "/DOOR.SYS");
    EXPECT_EQ(search.searched_dir, dir_ + "/");
    ASSERT_EQ(search.notes.size(), 1u);
    EXPECT_EQ(search.notes[0], dir_ + "/DOOR32.SYS: 11 minutes older than " + dir_ +
                                   "/DOOR.SYS, left from an earlier call: " + dir_ + "/DOOR.SYS taken instead");

    // A link to nowhere has no time and no bytes: no file to take.
    fs::remove(dir_ + "/DOOR32.SYS");
    // DOOR.SYS from the block above is still here with time T. The dangling DOOR32.SYS comes
    // earlier in the order but is neither taken nor named as an old file.
    fs::create_symlink(dir_ + "/gone", dir_ + "/DOOR32.SYS");
    // An hour old and so stale, yet it comes after DOOR.SYS in the order; the notes must therefore
    // stay empty.
    touch_at("CHAIN.TXT", T - 3600);
    const DropFileSearch linked = find_drop_file(dir_, std::nullopt);
    EXPECT_EQ(linked.path, dir_ + "/DOOR.SYS");
    EXPECT_TRUE(linked.notes.empty());
}

// Synchronet's %f names XTRN.DAT for some types it writes as another: the
// file written at the start beside the missing one is the one meant.
TEST_F(DropDirectory, AMissingFileIsTakenForTheOneWrittenBesideItInTheLastMinute) {
    struct Case {
        const char* what;
        // The name the start was given. None of the cases creates it, in any letter case, so the
        // search for a substitute is always reached.
        const char* given;
        std::vector<AgedFile> files;  // ages before T, the start's second
        const char* want;             // nullptr: the start stops
        // The expected wording also fixes the units: 61 stays in seconds, 720 becomes 12 minutes,
        // and 3 * 86400 becomes 3 days.
        const char* said;             // in the note, or in the error
    } cases[] = {
        {"Synchronet's 31-line DOOR.SYS", "XTRN.DAT", {{"DOOR.SYS", 3}}, "DOOR.SYS",
         "/DOOR.SYS, written 3 seconds before the start, taken instead: Synchronet's %f names XTRN.DAT for its "
         "31-line DOOR.SYS type; give --dropfile %nDOOR.SYS"},
        {"its Spitfire type", "XTRN.DAT", {{"SFDOORS.DAT", 1}}, "SFDOORS.DAT",
         "Synchronet's %f names XTRN.DAT for its Spitfire type; give --dropfile %nSFDOORS.DAT"},
        {"in lower case", "xtrn.dat", {{"door.sys", 0}}, "door.sys", "give --dropfile %ndoor.sys"},
        {"another name", "DOOR32.SYS", {{"DOOR.SYS", 30}}, "DOOR.SYS",
         "taken instead: give --dropfile the file the board writes"},
        {"a minute is the last minute", "XTRN.DAT", {{"DOOR.SYS", 60}}, "DOOR.SYS", "written 60 seconds before"},
        {"a time a little ahead of the clock", "XTRN.DAT", {{"DOOR.SYS", -30}}, "DOOR.SYS", "written 0 seconds"},
        {"several of this call: the search's order", "XTRN.DAT", {{"DOOR.SYS", 1}, {"DOOR32.SYS", 10}}, "DOOR32.SYS",
         "/DOOR32.SYS, written 10 seconds"},
        {"an old one before a new one", "XTRN.DAT", {{"DOOR32.SYS", 3600}, {"DOOR.SYS", 2}}, "DOOR.SYS",
         "/DOOR.SYS, written 2 seconds"},
        {"61 seconds is too old", "XTRN.DAT", {{"DOOR.SYS", 61}}, nullptr,
         "/XTRN.DAT: no such file, and no drop file beside it was written in the last minute (DOOR.SYS 61 seconds "
         "old)"},
        {"each old one with its age", "XTRN.DAT", {{"DOOR32.SYS", 3 * 86400}, {"DOOR.SYS", 720}}, nullptr,
         "(DOOR32.SYS 3 days old, DOOR.SYS 12 minutes old)"},
        {"an hour ahead of the clock", "XTRN.DAT", {{"DOOR.SYS", -3600}}, nullptr, "(DOOR.SYS dated 60 minutes ahead of the clock)"},
        {"another node's DORINFO in a directory the nodes share", "DORINFO3.DEF", {{"DORINFO2.DEF", 1}}, nullptr,
         "/DORINFO3.DEF: no such file, nor any drop file beside it"},
        {"another node's beside XTRN.DAT, the node not known", "XTRN.DAT", {{"DORINFO2.DEF", 1}}, nullptr,
         "/XTRN.DAT: no such file, nor any drop file beside it"},
        {"none at all", "XTRN.DAT", {{"README.TXT", 0}}, nullptr,
         "/XTRN.DAT: no such file, nor any drop file beside it (looked for DOOR32.SYS, DOOR.SYS, XTRN.DAT,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_dir();
        for (const AgedFile& file : c.files) touch_at(file.name, T - file.age);
        const std::string given = dir_ + "/" + c.given;
        // T is passed as the moment of the start, the same second the file times were counted
        // from, so the 60 and 61 second cases fall exactly on either side of the limit.
        const DropFileSearch search = choose_drop_file(given, std::nullopt, T);
        // A refused start has no path and no notes; what was found, and how old it is, goes into
        // the error instead.
        if (!c.want) {
            EXPECT_EQ(search.path, "");
            EXPECT_TRUE(search.notes.empty());
            EXPECT_TRUE(search.error.starts_with(dir_ + "/")) << search.error;
            EXPECT_NE(search.error.find(c.said), std::string::npos) << search.error;
            continue;
        }
        EXPECT_EQ(search.path, dir_ + "/" + c.want) << search.error;
        // The path first asked for is kept beside the one taken, so a caller can tell a substitute
        // from the named file.
        EXPECT_EQ(search.taken_for, given);
        EXPECT_EQ(search.how, "taken for " + given + ", which is not there: the first of the known names beside it "
                                                     "written in the last minute");
        ASSERT_EQ(search.notes.size(), 1u);
        // The opening is the same for every substitute and is checked here; the part that differs
        // from case to case is looked for below.
        EXPECT_TRUE(search.notes[0].starts_with(given + ": no such file; " + dir_ + "/" + c.want + ", written "))
            << search.notes[0];
        EXPECT_NE(search.notes[0].find(c.said), std::string::npos) << search.notes[0];
    }
}

// The file named, there in another letter case, is the one meant whatever
// its age; a node's own DORINFOn.DEF stands in for a missing file once
// the node is known.
TEST_F(DropDirectory, TheNamedFileInAnotherCaseOrTheNodesOwnDorinfoIsTaken) {
    // A day old, and a newer DORINFO file lies beside it: a match by name that differs only in
    // letter case is settled before any age is looked at.
    touch_at("dorinfo3.def", T - 86400);
    touch_at("DORINFO2.DEF", T - 1);
    const DropFileSearch same = choose_drop_file(dir_ + "/DORINFO3.DEF", std::nullopt, T);
    EXPECT_EQ(same.path, dir_ + "/dorinfo3.def") << same.error;
    EXPECT_TRUE(same.notes.empty());
    // Empty, because this is the named file itself and not a substitute for it.
    EXPECT_EQ(same.taken_for, "");

    // Knowing the node makes DORINFO2.DEF a candidate, and at one second old it is inside the last
    // minute. The same request with node 4 finds no candidate.
    const DropFileSearch own = choose_drop_file(dir_ + "/XTRN.DAT", 2, T);
    EXPECT_EQ(own.path, dir_ + "/DORINFO2.DEF") << own.error;
    EXPECT_EQ(own.taken_for, dir_ + "/XTRN.DAT");
    const DropFileSearch other = choose_drop_file(dir_ + "/XTRN.DAT", 4, T);
    EXPECT_EQ(other.path, "") << "node 4 takes neither node 2's nor node 3's";
}

// Where the file named is there, or its directory is not, it is read as
// named and the reader says what is wrong with it.
TEST_F(DropDirectory, AFileThatIsThereOrHasNoDirectoryIsTakenAsNamed) {
    touch_at("DOOR.SYS", T);
    // An hour older than DOOR.SYS, which would rule it out in a search of the directory; named
    // outright, it is taken all the same.
    touch_at("DOOR32.SYS", T - 3600);
    for (const std::string& given : {dir_ + "/DOOR32.SYS", dir_ + "/missing/XTRN.DAT"}) {
        SCOPED_TRACE(given);
        const DropFileSearch search = choose_drop_file(given, std::nullopt, T);
        // For the path in the missing directory, too, the name comes back unchanged and without an
        // error, so an empty error here does not mean that the file exists.
        EXPECT_EQ(search.path, given);
        EXPECT_EQ(search.error, "");
        EXPECT_EQ(search.how, "");
        EXPECT_TRUE(search.notes.empty());
        EXPECT_EQ(search.taken_for, "");
    }
}

TEST_F(DropDirectory, DorinfoNodesPastNineByTheBoardsRule) {
    // The content is the same for every name, so a difference in the node can come only from the
    // file name and the board.
    const std::vector<std::string> lines = {"BBS", "A", "B", "COM0", "0", "0", "JOHAN", "DALBERG", "X", "1",
                                            "10", "30", "-1"};
    struct Case {
        const char* name;
        // The board changes how the name's ending is read. Without one, A is 10, Z is 36 and the
        // digits 12 are decimal. Board::synchronet reads the whole ending in hex, so 10 is 16 and
        // 1A is 26. Board::enigma gives 0 to node 10 and starts the letters at 11, so C is 13. An
        // ending left out means node 1.
        std::optional<Board> board;
        int node;
    } cases[] = {
        {"DORINFOA.DEF", std::nullopt, 10},
        {"DORINFOF.DEF", Board::synchronet, 15},
        {"DORINFOA.DEF", Board::enigma, 11},
        {"DORINFO0.DEF", Board::enigma, 10},
        {"dorinfoc.def", Board::enigma, 13},
        {"DORINFOZ.DEF", std::nullopt, 36},
        {"DORINFO12.DEF", std::nullopt, 12},
        // Synchronet writes the whole node in hex: nodes 16 and 26 on its board.
        {"DORINFO10.DEF", Board::synchronet, 16},
        {"DORINFO1A.DEF", Board::synchronet, 26},
        {"DORINFOA.DEF", Board::synchronet, 10},
        {"DORINFO3.DEF", Board::synchronet, 3},
        {"DORINFO.DEF", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ + "/" + c.name;
        {
            // Binary mode writes the CR LF as given, and the inner block closes the stream so that
            // the reader finds the whole file.
            std::ofstream out(path, std::ios::binary);
            for (const std::string& line : lines) out << line << "\r\n";
        }
        DropReadOptions options;
        options.board = c.board;
        const DropFileResult result = read_drop_file(path, options);
        // Has to stop the test on failure, since the next lines dereference info.
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->node, c.node);
        EXPECT_EQ(result.info->origin(DropField::node).from, "the file name");
        fs::remove(path);
    }
}

}  // namespace
}  // namespace zm
