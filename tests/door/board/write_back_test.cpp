// The write-back: how a loss meets the board's minute bank, the files each
// board reads back as it would find them (byte for byte), which board gets
// which file, and what a write that fails leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/dropfile.h"
#include "board/write_back.h"
#include "support/door_test_support.h"

namespace zm::test {
namespace {

namespace fs = std::filesystem;

// Ends in a slash so that a board's directory and file name can be appended as they are. The
// planning test passes these paths straight in, while the tests that write first copy the files
// into a temporary directory, so the fixtures keep their bytes.
const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards/";
// Goes to write_back as the caller's name and comes back in its log line. The expected log lines
// below spell the name out, so they must change together with this value.
constexpr const char* CALLER = "JOHN DOE";
// The clock is an argument of write_back, so the tests can name exact time stamps instead of
// allowing for the time a run takes. The stamps in the EXITINFO.BBS test are written as distances
// from it.
constexpr std::time_t NOW = 1'800'000'000;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Returns a value, so it can only use EXPECT: gtest's ASSERT macros need a void function. If stat
// fails the test is marked failed and the zeroed struct gives 0.
std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

// Sets access and modification time to a whole second, so a later comparison in seconds is exact.
// A failed ASSERT here ends this helper only, not the test that called it.
void set_mtime(const std::string& path, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The mask drops the file type bits that st_mode also carries, so the result can be compared with
// a plain octal mode such as 0640.
int mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<int>(st.st_mode & 07777);
}

// text with its line number-th line (from 1) holding value, its line end kept.
std::string with_line(std::string text, int number, std::string_view value) {
    std::size_t start = 0;
    // Each step moves start just past the next line feed, so number - 1 steps reach the wanted
    // line. The text must have that many line feeds: a search that finds none gives npos, and
    // adding 1 wraps that round to 0.
    for (int line = 1; line < number; ++line) start = text.find('\n', start) + 1;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The carriage return belongs to the line end and stays. The test end > start keeps an empty
    // line from looking at the byte before it, which is the previous line's end.
    if (end > start && text[end - 1] == '\r') --end;
    return text.replace(start, end - start, value);
}

// ---- The minute bank ---------------------------------------------------------------------

TEST(SettleBank, ALossNeverTakesTheBankBelowZeroAndWinningsPayTheDebtFirst) {
    // The net, bank and debt go in, and written is the signed change to the bank. A net of 8
    // against a debt of 5 pays 5 and writes 3. A net of -15 with 10 in the bank and a debt of 3
    // writes -10 and adds the other 5, which makes the debt 8. A loss does not draw on or reduce
    // the old debt.
    struct Case {
        const char* label;
        std::int64_t net, bank, debt;
        std::int64_t written, debt_paid, debt_added, debt_after;
    } cases[] = {
        {"win, no debt", 5, 10, 0, 5, 0, 0, 0},
        {"win smaller than the debt", 3, 10, 5, 0, 3, 0, 2},
        {"win as large as the debt", 5, 0, 5, 0, 5, 0, 0},
        {"win larger than the debt", 8, 10, 5, 3, 5, 0, 0},
        {"loss within the bank", -4, 10, 0, -4, 0, 0, 0},
        {"loss of the whole bank", -10, 10, 0, -10, 0, 0, 0},
        {"loss beyond the bank", -15, 10, 0, -10, 0, 5, 5},
        {"loss, the bank unknown", -6, 0, 0, 0, 0, 6, 6},
        {"loss within the bank, with debt", -4, 10, 3, -4, 0, 0, 3},
        {"loss beyond the bank, with debt", -15, 10, 3, -10, 0, 5, 8},
        {"zero net, with debt", 0, 10, 3, 0, 0, 0, 3},
        {"negative bank counted as 0", -6, -20, 0, 0, 0, 6, 6},
        {"negative debt counted as 0", 5, 10, -7, 5, 0, 0, 0},
        {"both negative", -3, -1, -1, 0, 0, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const BankSettlement settled = settle_bank(c.net, c.bank, c.debt);
        EXPECT_EQ(settled.written, c.written);
        EXPECT_EQ(settled.debt_paid, c.debt_paid);
        EXPECT_EQ(settled.debt_added, c.debt_added);
        EXPECT_EQ(settled.debt_after, c.debt_after);
        // Every minute of the net is the board's or the debt's, none lost.
        EXPECT_EQ(settled.written + settled.debt_paid - settled.debt_added, c.net);
        // The bank is raised to 0 first, just as the settlement counts it. With a bank of -20 and
        // nothing written, the raw sum would be -20 and fail although no minute was taken.
        EXPECT_GE(std::max<std::int64_t>(c.bank, 0) + settled.written, 0);
    }
}

// ---- The files as the board reads them -----------------------------------------------------

// A 52-line DOOR.SYS, its minute bank on line 42.
std::string door_sys(std::string_view end, std::string_view bank, int lines = DOOR_SYS_LONG_LINES) {
    std::string out;
    // Every line but the bank's carries its own number, so a line that is dropped, moved or
    // changed shows up when whole files are compared. With 41 lines the loop ends before the
    // bank's line and the bank argument goes unused.
    for (int line = 1; line <= lines; ++line) {
        out += line == DOOR_SYS_BANK_LINE ? std::string(bank) : "value " + std::to_string(line);
        out += end;
    }
    return out;
}

TEST(DoorSysWithBank, OnlyLine42ChangesEveryOtherByteAsTheBoardWroteIt) {
    std::string no_end = door_sys("\n", "15");
    // door_sys ends its last line too, so the rows without a final line end cut it off afterwards:
    // one byte for LF here, two for CR LF below.
    no_end.pop_back();
    std::string no_end_crlf = door_sys("\r\n", "15");
    no_end_crlf.resize(no_end_crlf.size() - 2);
    std::string ends_on_42 = door_sys("\r\n", "15", 42);
    // Here the bank itself is the last thing in the file. The new value must run to the end of the
    // text, with no line end needed after it and none added: the result ends in a bare 3.
    ends_on_42.resize(ends_on_42.size() - 2);
    struct Case {
        const char* label;
        std::string original;
        std::int64_t bank;
        std::optional<std::string> want;
    } cases[] = {
        {"CR LF", door_sys("\r\n", "15"), 20, door_sys("\r\n", "20")},
        {"LF", door_sys("\n", "15"), 20, door_sys("\n", "20")},
        {"a longer bank", door_sys("\r\n", "5"), 12345, door_sys("\r\n", "12345")},
        {"a shorter bank", door_sys("\n", "12345"), 0, door_sys("\n", "0")},
        {"a DOS end-of-file mark", door_sys("\r\n", "15") + "\x1a", 7, door_sys("\r\n", "7") + "\x1a"},
        {"trailing blank lines", door_sys("\r\n", "15") + "\r\n\r\n", 7, door_sys("\r\n", "7") + "\r\n\r\n"},
        {"no line end on the last line", no_end, 20, with_line(no_end, 42, "20")},
        {"no line end on the last line, CR LF", no_end_crlf, 20, with_line(no_end_crlf, 42, "20")},
        {"line 42 the last, without a line end", ends_on_42, 3, with_line(ends_on_42, 42, "3")},
        {"blanks around the old bank", door_sys("\r\n", " 15 "), 9, door_sys("\r\n", "9")},
        {"a negative bank is 0", door_sys("\n", "15"), -4, door_sys("\n", "0")},
        {"41 lines", door_sys("\r\n", "15", 41), 20, std::nullopt},
        {"41 lines, no line end", door_sys("\n", "15", 41).substr(0, door_sys("\n", "15", 41).size() - 1), 20,
         std::nullopt},
        {"empty", "", 20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<std::string> got = door_sys_with_bank(c.original, c.bank);
        // Both sides must agree on whether there is a result before either is opened. Being an
        // ASSERT, it keeps the comparison below from reading an empty want.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// An EXITINFO.BBS of size bytes: every byte its own value, then the fields
// the reader needs (speed, name, screen length, the time limits).
std::string exitinfo(std::size_t size) {
    // The size must be at least 277, the end of the 36-byte name field at 241. Shorter inputs are
    // therefore made by cutting a 903-byte one, not by asking for a small size here.
    std::string bytes(size, '\0');
    // A step of 7 runs through all 256 byte values before it repeats, so neighbouring bytes differ
    // and a stray write is unlikely to match what was there. The bytes begin 3, 10, 17.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    // Stores the low byte first: 2400 is 0x0960 and goes in as 0x60, 0x09. A field that does not
    // fit in the size is skipped, so a 452-byte file gets the word at 435 but not those at 723 and
    // 1293.
    auto put_le16 = [&](std::size_t at, int value) {
        if (at + 2 > size) return;
        bytes[at] = static_cast<char>(value & 0xff);
        bytes[at + 1] = static_cast<char>((value >> 8) & 0xff);
    };
    put_le16(0, 2400);
    // A length byte comes first, 9 for the nine characters of the name, and zeros fill the rest of
    // the field. The handle below has the same form with a length of 6.
    std::string name = "\x09KARL HOLM";
    name.resize(36, '\0');
    bytes.replace(241, name.size(), name);
    put_le16(389, 24);
    put_le16(435, 30);
    // The handle's 36 bytes start at 507 and so end at 543. In a shorter file replace would either
    // throw or make the string longer than the size asked for.
    if (size >= 543) {
        std::string handle = "\x06Handle";
        handle.resize(36, '\0');
        bytes.replace(507, handle.size(), handle);
    }
    // The words at 435, 723 and 1293 hold 30, 50 and 70, so a value read from the wrong offset
    // gives itself away. The one at 723 is not a target in any row, and the byte-by-byte check
    // requires it to stay as it is.
    put_le16(723, 50);
    put_le16(1293, 70);
    return bytes;
}

// Sizes 2362 and 2363 sit on either side of the change of layout, which moves the field from 435
// to 1293. The minutes are held to 0 through 32767, the largest signed 16-bit value, so 32768 is
// stored as 32767 and -40000 as 0.
TEST(ExitinfoWithTimeLimit, TheTimeFieldOfTheFilesLayoutAndNothingElse) {
    struct Case {
        std::size_t size;
        std::int64_t minutes;
        std::size_t offset;  // the time field the reader takes
        int stored;          // what it holds after
    } cases[] = {
        // The older layout, from 452 bytes up to the later one's size.
        {452, 37, 435, 37},
        {903, 37, 435, 37},
        {2362, 37, 435, 37},
        // The later layout.
        {2363, 37, 1293, 37},
        {4000, 37, 1293, 37},
        // Clamped to what the board takes.
        {903, 0, 435, 0},
        {903, -2, 435, 0},
        {2363, -40000, 1293, 0},
        {903, 32767, 435, 32767},
        {2363, 32768, 1293, 32767},
        {903, 1'000'000, 435, 32767},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.minutes) + " minutes");
        const std::string original = exitinfo(c.size);
        const std::optional<std::string> got = exitinfo_with_time_limit(original, c.minutes);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), original.size());
        for (std::size_t i = 0; i < original.size(); ++i)
            if (i != c.offset && i != c.offset + 1) {
                ASSERT_EQ((*got)[i], original[i]) << "byte " << i;
            }
        // The casts matter where char is signed: 32767 is stored as 0xFF, 0x7F, and a low byte
        // taken as -1 would turn the whole OR into -1. The shift binds tighter than the OR, so
        // only the high byte moves.
        EXPECT_EQ(static_cast<unsigned char>((*got)[c.offset]) | static_cast<unsigned char>((*got)[c.offset + 1]) << 8,
                  c.stored);

        // The reader takes back what was written (it raises 0 to 1).
        dir.write("EXITINFO.BBS", *got);
        // Naming the board keeps this check on the layout alone, with no need for the reader to
        // work out which board wrote the file.
        const DropFileResult read = read_drop_file(dir.path() + "EXITINFO.BBS", DropReadOptions{Board::elebbs, nullptr});
        ASSERT_TRUE(read.info) << read.error;
        EXPECT_EQ(read.info->time_left_minutes, std::max(c.stored, 1));
        EXPECT_EQ(read.info->origin(DropField::time_left).from, "offset " + std::to_string(c.offset));
    }

    // Anything below 452 bytes is refused, the empty string included. At 436 bytes the cut falls
    // between the two bytes of the field at 435. At 451 the field is whole, but the file is still
    // one byte short of the older layout.
    for (std::size_t size : {0, 1, 436, 451}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        EXPECT_FALSE(exitinfo_with_time_limit(exitinfo(903).substr(0, size), 37));
    }
}

// ---- Which board reads what ---------------------------------------------------------------

TEST(PlanWriteBack, EachBoardAndDropTypeGetsTheFileThatBoardReads) {
    // Drop directories a board leaves as it does, where no fixture has them.
    TempDir made;
    fs::create_directories(made.path() + "sbbs31");
    {
        // A 31-line DOOR.SYS: the first 31 lines of the 52-line one.
        const std::string full = read_file(BOARDS + "synchronet/DOOR.SYS");
        std::size_t end = 0;
        for (int line = 0; line < 31; ++line) end = full.find('\n', end) + 1;
        write_file(made.path() + "sbbs31/DOOR.SYS", full.substr(0, end));
    }
    fs::create_directories(made.path() + "sbbs45");
    {
        // A 45-line DOOR.SYS: it has a line 42, but not the one of the 52-line form.
        const std::string full = read_file(BOARDS + "synchronet/DOOR.SYS");
        std::size_t end = 0;
        for (int line = 0; line < 45; ++line) end = full.find('\n', end) + 1;
        write_file(made.path() + "sbbs45/DOOR.SYS", full.substr(0, end));
    }
    fs::create_directories(made.path() + "sbbs-nobank");
    {
        // A 52-line DOOR.SYS whose line 42 is no number.
        const std::string full = read_file(BOARDS + "synchronet/DOOR.SYS");
        std::size_t begin = 0;
        for (int line = 1; line < 42; ++line) begin = full.find('\n', begin) + 1;
        std::size_t end = full.find_first_of("\r\n", begin);
        write_file(made.path() + "sbbs-nobank/DOOR.SYS", full.substr(0, begin) + "none" + full.substr(end));
    }
    // The EXITINFO.BBS is here under a lower-case name. The plan must give the name as it stands
    // in the directory, since on a case-sensitive file system the upper-case one would not open.
    fs::create_directories(made.path() + "ele-lower");
    fs::copy_file(BOARDS + "elebbs/DOOR32.SYS", made.path() + "ele-lower/DOOR32.SYS");
    fs::copy_file(BOARDS + "elebbs/EXITINFO.BBS", made.path() + "ele-lower/exitinfo.bbs");
    // The same EleBBS DOOR.SYS as in the fixture directory, but with an EXITINFO.BBS of the older
    // layout beside it. Only the neighbour differs, so the two rows show that it is the neighbour
    // that tells the board.
    fs::create_directories(made.path() + "ele-older");
    fs::copy_file(BOARDS + "elebbs/DOOR.SYS", made.path() + "ele-older/DOOR.SYS");
    fs::copy_file(BOARDS + "synchronet/EXITINFO.BBS", made.path() + "ele-older/EXITINFO.BBS");
    fs::create_directories(made.path() + "ele-alone");
    fs::copy_file(BOARDS + "elebbs/DOOR32.SYS", made.path() + "ele-alone/DOOR32.SYS");

    constexpr const char* SBBSNODE = "SBBSNODE=/sbbs/node3";
    struct Case {
        std::string file;  // the drop file; empty: none
        // A whole NAME=value setting, or null for none. It is put in row_environment, and
        // row_getenv goes to both the reader and the planner, so the two of them see the same
        // environment.
        const char* environment;
        std::optional<Board> board_option;
        std::optional<std::int64_t> bank_option;
        WriteBackKind kind;
        std::string path;    // the file written; empty: none
        const char* reason;  // a piece of it
        std::optional<std::int64_t> bank;
        const char* bank_from;
        // Expected with one slash at the end whether $SBBSNODE had one or not, and empty when
        // there is no node directory. It is separate from path: MODUSER.DAT goes beside the drop
        // file, not into this directory.
        const char* hangup_dir;
    };
    const std::string sbbs = BOARDS + "synchronet/";
    // The board decides as much as the file does. Synchronet's EXITINFO.BBS gives no write-back
    // when $SBBSNODE marks the board, yet the very same file gets its time limit written when the
    // board option says unknown, because then the file is all there is to go by.
    const std::vector<Case> cases = {
        // ---- Synchronet: MODUSER.DAT beside the drop file, or line 42 of a 52-line DOOR.SYS.
        {sbbs + "DOOR32.SYS", SBBSNODE, {}, {}, WriteBackKind::moduser_dat, sbbs + "MODUSER.DAT", "line 9",
         std::nullopt, "", "/sbbs/node3/"},
        {sbbs + "DOOR32.SYS", SBBSNODE, {}, 40, WriteBackKind::moduser_dat, sbbs + "MODUSER.DAT", "line 9", 40,
         "--bank-minutes", "/sbbs/node3/"},
        {sbbs + "XTRN.DAT", nullptr, {}, {}, WriteBackKind::moduser_dat, sbbs + "MODUSER.DAT", "line 9",
         std::nullopt, "", ""},
        {sbbs + "CHAIN.TXT", SBBSNODE, {}, {}, WriteBackKind::moduser_dat, sbbs + "MODUSER.DAT", "line 9",
         std::nullopt, "", "/sbbs/node3/"},
        {sbbs + "DOOR.SYS", "SBBSNODE=/sbbs/node3/", {}, {}, WriteBackKind::door_sys_bank, sbbs + "DOOR.SYS",
         "line 42", 15, "line 42", "/sbbs/node3/"},
        // The command line's bank over the file's, 0 too.
        {sbbs + "DOOR.SYS", SBBSNODE, {}, 40, WriteBackKind::door_sys_bank, sbbs + "DOOR.SYS", "line 42", 40,
         "--bank-minutes", "/sbbs/node3/"},
        {sbbs + "DOOR.SYS", SBBSNODE, {}, 0, WriteBackKind::door_sys_bank, sbbs + "DOOR.SYS", "line 42", 0,
         "--bank-minutes", "/sbbs/node3/"},
        // Line 42 is the whole bank: from an unknown one it would wipe the caller's.
        {made.path() + "sbbs-nobank/DOOR.SYS", SBBSNODE, {}, {}, WriteBackKind::none, "",
         "holds no minute bank", std::nullopt, "", "/sbbs/node3/"},
        // Nor is a line 42 that is no bank rewritten from --bank-minutes:
        // the board's line stays as it wrote it.
        {made.path() + "sbbs-nobank/DOOR.SYS", SBBSNODE, {}, 12, WriteBackKind::none, "",
         "left as the board wrote it", 12, "--bank-minutes", "/sbbs/node3/"},
        {made.path() + "sbbs31/DOOR.SYS", SBBSNODE, {}, {}, WriteBackKind::none, "",
         "a 31-line DOOR.SYS has no line 42", std::nullopt, "", "/sbbs/node3/"},
        {made.path() + "sbbs45/DOOR.SYS", SBBSNODE, {}, 12, WriteBackKind::none, "",
         "a 45-line DOOR.SYS is short of the 52-line form", 12, "--bank-minutes", "/sbbs/node3/"},
        {sbbs + "DORINFOA.DEF", "SBBSNODE=/sbbs/node10/", {}, {}, WriteBackKind::none, "", "DORINFO",
         std::nullopt, "", "/sbbs/node10/"},
        {sbbs + "PCBOARD.SYS", SBBSNODE, {}, {}, WriteBackKind::none, "", "PCBOARD.SYS", std::nullopt, "",
         "/sbbs/node3/"},
        {sbbs + "EXITINFO.BBS", SBBSNODE, {}, {}, WriteBackKind::none, "", "only flags and security",
         std::nullopt, "", "/sbbs/node3/"},

        // ---- EleBBS: its EXITINFO.BBS, beside the drop file or the drop file itself.
        {BOARDS + "elebbs/DOOR32.SYS", nullptr, {}, {}, WriteBackKind::exitinfo_time,
         BOARDS + "elebbs/EXITINFO.BBS", "time stamp", std::nullopt, "", ""},
        {BOARDS + "elebbs/DOOR.SYS", nullptr, Board::elebbs, {}, WriteBackKind::exitinfo_time,
         BOARDS + "elebbs/EXITINFO.BBS", "time stamp", 0, "line 42", ""},
        {BOARDS + "elebbs/EXITINFO.BBS", nullptr, {}, {}, WriteBackKind::exitinfo_time,
         BOARDS + "elebbs/EXITINFO.BBS", "time stamp", std::nullopt, "", ""},
        {made.path() + "ele-lower/DOOR32.SYS", nullptr, {}, {}, WriteBackKind::exitinfo_time,
         made.path() + "ele-lower/exitinfo.bbs", "time stamp", std::nullopt, "", ""},
        {made.path() + "ele-alone/DOOR32.SYS", nullptr, {}, {}, WriteBackKind::none, "",
         "EleBBS wrote no EXITINFO.BBS beside the drop file", std::nullopt, "", ""},
        // Its DOOR.SYS and DORINFO1.DEF are known by the later EXITINFO.BBS
        // beside them; the older layout beside a DOOR.SYS tells no board.
        {BOARDS + "elebbs/DOOR.SYS", nullptr, {}, {}, WriteBackKind::exitinfo_time,
         BOARDS + "elebbs/EXITINFO.BBS", "time stamp", 0, "line 42", ""},
        {BOARDS + "elebbs/DORINFO1.DEF", nullptr, {}, {}, WriteBackKind::exitinfo_time,
         BOARDS + "elebbs/EXITINFO.BBS", "time stamp", std::nullopt, "", ""},
        {made.path() + "ele-older/DOOR.SYS", nullptr, {}, {}, WriteBackKind::none, "", "the board is not known", 0,
         "line 42", ""},

        // ---- A board not known: its EXITINFO.BBS is all it may read.
        {sbbs + "EXITINFO.BBS", nullptr, Board::unknown, {}, WriteBackKind::exitinfo_time, sbbs + "EXITINFO.BBS",
         "time stamp", std::nullopt, "", ""},
        {BOARDS + "other/PCBOARD.SYS", nullptr, {}, {}, WriteBackKind::none, "", "the board is not known",
         std::nullopt, "", ""},

        // ---- Boards that read nothing back.
        {BOARDS + "wwiv/door32.sys", nullptr, {}, {}, WriteBackKind::none, "", "WWIV reads no drop file back",
         std::nullopt, "", ""},
        {BOARDS + "wwiv/door.sys", nullptr, {}, {}, WriteBackKind::none, "", "WWIV reads no drop file back", 20,
         "line 42", ""},
        {BOARDS + "mystic/door32.sys", nullptr, {}, {}, WriteBackKind::none, "", "Mystic reads no drop file back",
         std::nullopt, "", ""},
        {BOARDS + "enigma-before/DOOR.SYS", nullptr, {}, {}, WriteBackKind::none, "", "reads nothing back",
         std::nullopt, "", ""},
        {BOARDS + "enigma-after/DOOR.SYS", nullptr, {}, {}, WriteBackKind::none, "", "reads nothing back",
         std::nullopt, "", ""},
        {BOARDS + "magicka/door32.sys", nullptr, {}, {}, WriteBackKind::none, "", "Magicka reads nothing back",
         std::nullopt, "", ""},
        {BOARDS + "talisman/door32.sys", nullptr, {}, {}, WriteBackKind::none, "", "Talisman reads nothing back",
         std::nullopt, "", ""},

        // ---- No drop file: no board.
        {"", nullptr, {}, 25, WriteBackKind::none, "", "no drop file", 25, "--bank-minutes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + (c.environment ? std::string(" with ") + c.environment : "") +
                     (c.board_option ? " with --board-type" : "") +
                     (c.bank_option ? " with --bank-minutes " + std::to_string(*c.bank_option) : ""));
        // Must be set before the drop file is read, not just before the plan is made, because the
        // reader uses the environment to tell the board. It is cleared after the plan so that no
        // setting reaches the next row.
        row_environment = c.environment;
        // Lives outside the block below because the planner takes a pointer to it after the read
        // result is gone. A row without a file leaves it empty, and the planner then gets null.
        std::optional<DropInfo> drop;
        if (!c.file.empty()) {
            const DropFileResult read = read_drop_file(c.file, DropReadOptions{c.board_option, row_getenv});
            ASSERT_TRUE(read.info) << read.error;
            drop = read.info;
        }
        const WriteBackPlan plan = plan_write_back(drop ? &*drop : nullptr, c.file, c.bank_option, false, row_getenv);
        row_environment = nullptr;

        EXPECT_EQ(plan.kind, c.kind);
        EXPECT_EQ(plan.path, c.path);
        EXPECT_TRUE(contains(plan.reason, c.reason)) << plan.reason;
        EXPECT_EQ(plan.fields.empty(), c.kind == WriteBackKind::none) << plan.fields;
        // The sysop must switch the read-back on only on Synchronet.
        const bool synchronet_file = c.kind == WriteBackKind::moduser_dat || c.kind == WriteBackKind::door_sys_bank;
        // Compared both ways: the setting must be named for the two files Synchronet reads back,
        // and must be absent from every other plan, including those for a Synchronet drop file
        // that leads to no write.
        EXPECT_EQ(contains(plan.board_setting, "Modify User Data"), synchronet_file) << plan.board_setting;
        EXPECT_FALSE(plan.disabled);
        EXPECT_EQ(plan.bank_minutes, c.bank);
        EXPECT_EQ(plan.bank_from, c.bank_from);
        EXPECT_EQ(plan.hangup_dir, c.hangup_dir);
        // There is a reason in every row, with a directory or without one. Where Synchronet is
        // known but the directory is not, as for XTRN.DAT with no environment, the reason must
        // also name the missing variable.
        EXPECT_EQ(plan.hangup_reason.empty(), false);
        if (*c.hangup_dir == '\0' && drop && drop->board == Board::synchronet) {
            EXPECT_TRUE(contains(plan.hangup_reason, "$SBBSNODE is not set")) << plan.hangup_reason;
        }
    }

    // --no-write-back: the plan still says what would be written, and that it is not.
    row_environment = SBBSNODE;
    const DropFileResult read = read_drop_file(sbbs + "DOOR32.SYS", DropReadOptions{{}, row_getenv});
    ASSERT_TRUE(read.info) << read.error;
    const WriteBackPlan off = plan_write_back(&*read.info, sbbs + "DOOR32.SYS", std::nullopt, true, row_getenv);
    row_environment = nullptr;
    EXPECT_TRUE(off.disabled);
    EXPECT_EQ(off.path, sbbs + "MODUSER.DAT");
    EXPECT_EQ(off.hangup_dir, "/sbbs/node3/") << "ending a call is no result: it stays";
}

// ---- Writing it ---------------------------------------------------------------------------

// A drop directory with the board's files copied in, and the plan the door
// makes for it.
class WriteBackTest : public ::testing::Test {
protected:
    // Copies the fixture over any earlier one, so each table row starts from the board's own
    // bytes, then reads it as Synchronet's and plans from the copy. The environment is null, so
    // there is no node directory. Other files from earlier rows stay in the directory, and a test
    // that looks for them must remove them itself.
    WriteBackPlan plan_for(const std::string& board_file, std::optional<std::int64_t> bank_option = {},
                           bool no_write_back = false) {
        const std::string name = fs::path(board_file).filename();
        const std::string path = dir.path() + name;
        fs::copy_file(BOARDS + board_file, path, fs::copy_options::overwrite_existing);
        const DropFileResult read = read_drop_file(path, DropReadOptions{Board::synchronet, nullptr});
        EXPECT_TRUE(read.info) << read.error;
        return plan_write_back(&*read.info, path, bank_option, no_write_back, nullptr);
    }
    // Both files are needed: DOOR32.SYS is the drop file that is read, EXITINFO.BBS the one that
    // is written. The copies are made anew on each call, so a test must set the mode and the time
    // stamp after it, not before.
    WriteBackPlan elebbs_plan() {
        for (const char* name : {"DOOR32.SYS", "EXITINFO.BBS"})
            fs::copy_file(BOARDS + "elebbs/" + name, dir.path() + name, fs::copy_options::overwrite_existing);
        const DropFileResult read = read_drop_file(dir.path() + "DOOR32.SYS");
        EXPECT_TRUE(read.info) << read.error;
        return plan_write_back(&*read.info, dir.path() + "DOOR32.SYS", std::nullopt, false, nullptr);
    }
    // net_minutes is what the bank files are settled from, and minutes_left is what goes into
    // EXITINFO.BBS. The default of 50 serves the tests where the minutes left play no part.
    static GameResult net(std::int64_t minutes, std::int64_t left = 50) {
        GameResult result;
        result.net_minutes = minutes;
        result.minutes_left = left;
        return result;
    }

    TempDir dir;
};

TEST_F(WriteBackTest, ModuserDatCarriesTheSettledMinutesAndTheLogLineTellsOfTheDebt) {
    struct Case {
        const char* label;
        std::int64_t net;
        std::optional<std::int64_t> bank;  // --bank-minutes; none: unknown
        std::int64_t debt;
        // A settlement that leaves the bank unchanged makes no file, even when the debt moved. A
        // win of 2 against a debt of 5 goes wholly to the debt, and only the log line tells of it.
        std::optional<std::string> line_9;  // none: no MODUSER.DAT
        std::string log_line;
        std::int64_t debt_after;
    };
    const std::string path = dir.path() + "MODUSER.DAT";
    const std::vector<Case> cases = {
        {"a win", 5, 10, 0, "5", "Door : written back for JOHN DOE: MODUSER.DAT line 9 +5 to the minute bank (" +
                                     path + ")", 0},
        {"a win, the bank unknown", 1, std::nullopt, 0, "1",
         "Door : written back for JOHN DOE: MODUSER.DAT line 9 +1 to the minute bank (" + path + ")", 0},
        {"a win larger than the debt", 5, 10, 2, "3",
         "Door : written back for JOHN DOE: MODUSER.DAT line 9 +3 to the minute bank (" + path +
             "); 2 minutes of winnings paid debt, debt now 0 minutes",
         0},
        {"a win smaller than the debt", 2, 10, 5, std::nullopt,
         "Door : nothing written back for JOHN DOE; 2 minutes of winnings paid debt, debt now 3 minutes", 3},
        {"a loss within the bank", -4, 10, 0, "-4",
         "Door : written back for JOHN DOE: MODUSER.DAT line 9 -4 to the minute bank (" + path + ")", 0},
        {"a loss within the bank, with debt", -1, 10, 3, "-1",
         "Door : written back for JOHN DOE: MODUSER.DAT line 9 -1 to the minute bank (" + path +
             "), debt now 3 minutes",
         3},
        {"a loss beyond the bank", -8, 5, 0, "-5",
         "Door : written back for JOHN DOE: MODUSER.DAT line 9 -5 to the minute bank (" + path +
             "); 3 minutes of the loss beyond the bank kept as debt, debt now 3 minutes",
         3},
        {"a loss, the bank unknown", -6, std::nullopt, 1, std::nullopt,
         "Door : nothing written back for JOHN DOE; 6 minutes of the loss beyond the bank kept as debt, debt now "
         "7 minutes",
         7},
        {"a loss of one minute beyond an empty bank", -1, 0, 0, std::nullopt,
         "Door : nothing written back for JOHN DOE; 1 minute of the loss beyond the bank kept as debt, debt now "
         "1 minute",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A file left by the row before would make a row that should write nothing look as if it
        // had written.
        fs::remove(path);
        const WriteBackPlan plan = plan_for("synchronet/DOOR32.SYS", c.bank);
        ASSERT_EQ(plan.kind, WriteBackKind::moduser_dat);
        const WriteBackOutcome outcome = write_back(plan, net(c.net), c.debt, CALLER, NOW);
        if (c.line_9) {
            EXPECT_EQ(read_file(path), "\n\n\n\n\n\n\n\n" + *c.line_9 + "\n");
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(outcome.written, c.line_9.has_value());
        EXPECT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.log_line, c.log_line);
        EXPECT_EQ(outcome.settlement.debt_after, c.debt_after);
        // The content goes through a temporary file in the same directory, and none may be left
        // behind, whether or not the row wrote anything.
        EXPECT_FALSE(fs::exists(dir.path() + ".MODUSER.DAT.tmp"));
    }
}

TEST_F(WriteBackTest, DoorSysGetsTheNewBankOnLine42AndKeepsItsMode) {
    struct Case {
        const char* label;
        std::int64_t net;
        std::int64_t debt;
        const char* bank;      // line 42 after; null: the file as it was
        const char* log_tail;  // after "written back for JOHN DOE: ", the path put in for PATH
        std::int64_t debt_after;
    } cases[] = {
        {"a win", 5, 0, "20", "DOOR.SYS line 42 minute bank 15 -> 20 (PATH)", 0},
        {"a loss", -4, 0, "11", "DOOR.SYS line 42 minute bank 15 -> 11 (PATH)", 0},
        {"a loss of the whole bank", -15, 0, "0", "DOOR.SYS line 42 minute bank 15 -> 0 (PATH)", 0},
        {"a loss beyond the bank", -20, 0, "0",
         "DOOR.SYS line 42 minute bank 15 -> 0 (PATH); 5 minutes of the loss beyond the bank kept as debt, debt "
         "now 5 minutes",
         5},
        {"a win paying debt", 5, 3, "17",
         "DOOR.SYS line 42 minute bank 15 -> 17 (PATH); 3 minutes of winnings paid debt, debt now 0 minutes", 0},
        {"a win that all goes to the debt", 3, 5, nullptr, "3 minutes of winnings paid debt, debt now 2 minutes", 2},
    };
    const std::string path = dir.path() + "DOOR.SYS";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WriteBackPlan plan = plan_for("synchronet/DOOR.SYS");
        ASSERT_EQ(plan.kind, WriteBackKind::door_sys_bank);
        // A file that replaces another by way of a temporary one would otherwise come with its own
        // mode, so the test sets a particular one and expects to find it afterwards.
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
        const std::string before = read_file(path);
        const WriteBackOutcome outcome = write_back(plan, net(c.net), c.debt, CALLER, NOW);
        EXPECT_EQ(outcome.written, c.bank != nullptr);
        EXPECT_EQ(read_file(path), c.bank ? with_line(before, DOOR_SYS_BANK_LINE, c.bank) : before);
        EXPECT_EQ(mode_of(path), 0640);
        std::string log_tail = c.log_tail;
        // The temporary directory is known only at run time, so the table holds PATH in its place.
        // The row that writes nothing names no path, hence the check for npos before replacing.
        if (const std::size_t at = log_tail.find("PATH"); at != std::string::npos) log_tail.replace(at, 4, path);
        EXPECT_EQ(outcome.log_line, c.bank ? "Door : written back for JOHN DOE: " + log_tail
                                           : "Door : nothing written back for JOHN DOE; " + log_tail);
        EXPECT_EQ(outcome.settlement.debt_after, c.debt_after);
        EXPECT_FALSE(fs::exists(dir.path() + MODUSER_NAME)) << "one file for the board";
    }
}

TEST_F(WriteBackTest, ExitinfoGetsTheMinutesLeftAndATimeStampTheBoardSeesChanged) {
    struct Case {
        const char* label;
        std::int64_t left;
        int stored;
        // The expected new stamp is the later of NOW and the old stamp plus two seconds. An old
        // stamp of NOW - 3600 gives NOW, NOW - 1 gives NOW + 1, and one already at NOW + 60 moves
        // on to NOW + 62, so a stamp kept in two-second steps still comes out different.
        std::time_t old_mtime;
        std::time_t new_mtime;
    } cases[] = {
        {"an hour old", 37, 37, NOW - 3600, NOW},
        // A game inside one of the board's two-second time-stamp steps.
        {"written now", 37, 37, NOW, NOW + 2},
        {"written a second ago", 12, 12, NOW - 1, NOW + 1},
        {"stamped ahead of the clock", 12, 12, NOW + 60, NOW + 62},
        {"after a forfeit", -2, 0, NOW - 3600, NOW},
    };
    const std::string path = dir.path() + "EXITINFO.BBS";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const WriteBackPlan plan = elebbs_plan();
        ASSERT_EQ(plan.kind, WriteBackKind::exitinfo_time);
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        // Comes after elebbs_plan, whose copy gives the file a fresh time stamp and would undo
        // this one.
        set_mtime(path, c.old_mtime);
        const std::string before = read_file(path);
        // The net of -3 is the same in every row and appears nowhere in the expected file or log
        // line: only the minutes left are stored.
        const WriteBackOutcome outcome = write_back(plan, net(-3, c.left), 0, CALLER, NOW);
        EXPECT_TRUE(outcome.written);
        std::string want = before;
        // The fixture has the later layout, so the field is at 1293 with its low byte first. The
        // two bytes are patched into the old content, and the comparison then covers all the
        // others as well.
        want[1293] = static_cast<char>(c.stored & 0xff);
        want[1294] = static_cast<char>(c.stored >> 8);
        EXPECT_EQ(read_file(path), want);
        EXPECT_EQ(mtime_of(path), c.new_mtime);
        EXPECT_EQ(mode_of(path), 0600);
        EXPECT_EQ(outcome.log_line, "Door : written back for JOHN DOE: EXITINFO.BBS time limit " +
                                        std::to_string(c.stored) + " minutes left (" + path + ")");
        EXPECT_EQ(outcome.settlement.debt_after, 0) << "the minutes left are no bank: no debt";
    }
}

TEST_F(WriteBackTest, NothingIsWrittenWithoutAResultOrWithNoWriteBack) {
    // Both results leave net_minutes at its default and set only what a deposit or a forfeit
    // changes. They show that the bank files are driven by the net alone.
    GameResult deposit_only;
    deposit_only.deposited_minutes = 5;
    deposit_only.minutes_left = 40;
    GameResult forfeit_only;
    forfeit_only.forfeited = true;
    forfeit_only.minutes_left = -2;
    struct Case {
        const char* label;
        bool no_write_back;
        GameResult result;
    } cases[] = {
        {"nothing happened", false, net(0)},
        {"--no-write-back, a win", true, net(5)},
        {"--no-write-back, a loss beyond the bank", true, net(-40)},
        // Nothing changes the bank: a deposit or a forfeit alone leaves it.
        {"a deposit alone", false, deposit_only},
        {"a forfeit alone", false, forfeit_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const char* board_file : {"synchronet/DOOR32.SYS", "synchronet/DOOR.SYS"}) {
            SCOPED_TRACE(board_file);
            const WriteBackPlan plan = plan_for(board_file, std::nullopt, c.no_write_back);
            const std::string before = read_file(dir.path() + "DOOR.SYS");
            // The debt of 4 makes a settlement visible: the win of 5 would have paid it off and
            // the loss of 40 would have raised it. With the write-back switched off neither may
            // happen, or the debt would move for a result the board did not get.
            const WriteBackOutcome outcome = write_back(plan, c.result, 4, CALLER, NOW);
            EXPECT_FALSE(fs::exists(dir.path() + MODUSER_NAME));
            EXPECT_FALSE(outcome.written);
            EXPECT_EQ(outcome.log_line, "");
            EXPECT_EQ(read_file(dir.path() + "DOOR.SYS"), before) << "the bank as it was";
            EXPECT_EQ(outcome.failure, "");
            EXPECT_EQ(outcome.settlement.debt_after, 4) << "the debt as it was";
        }
    }

    // EXITINFO.BBS: untouched, so the board deducts the time itself.
    const WriteBackPlan elebbs = elebbs_plan();
    // A copy with only the flag changed, so the two plans name the same file and write_back must
    // act on the flag itself.
    WriteBackPlan disabled = elebbs;
    disabled.disabled = true;
    set_mtime(dir.path() + "EXITINFO.BBS", NOW - 3600);
    const std::string before = read_file(dir.path() + "EXITINFO.BBS");
    // Pointers let the loop tell the plans apart by address: the enabled plan gets an empty
    // result, the disabled one a real loss with 20 minutes left. Either one alone must be enough
    // to stop the write.
    for (const WriteBackPlan* plan : std::vector<const WriteBackPlan*>{&elebbs, &disabled}) {
        // Nothing happened; or --no-write-back after a loss.
        const WriteBackOutcome outcome = write_back(*plan, plan == &elebbs ? net(0) : net(-3, 20), 0, CALLER, NOW);
        EXPECT_EQ(outcome.log_line, "");
        EXPECT_EQ(read_file(dir.path() + "EXITINFO.BBS"), before);
        // Equal bytes are not proof enough, since rewriting the file with the same content would
        // still move its time stamp, and the stamp is what the board goes by.
        EXPECT_EQ(mtime_of(dir.path() + "EXITINFO.BBS"), NOW - 3600) << "the board deducts its time itself";
    }
}

TEST_F(WriteBackTest, AFileThatCannotBeWrittenIsNamedAndTheDebtStaysAsItWas) {
    struct Case {
        const char* label;
        const char* board_file;
        // Runs after the plan is made, so planning succeeds and the trouble first shows when the
        // file is written, as it would if the directory changed during a game.
        std::function<void(const std::string& dir)> block;
        const char* file;    // the file that cannot be written
        std::string reason;  // after "cannot write PATH: "
    };
    const std::string d = dir.path();
    const std::vector<Case> cases = {
        {"a directory where the temporary file goes", "synchronet/DOOR32.SYS",
         [](const std::string& at) { fs::create_directory(at + ".MODUSER.DAT.tmp"); }, "MODUSER.DAT",
         d + ".MODUSER.DAT.tmp is a directory"},
        {"a directory named MODUSER.DAT", "synchronet/DOOR32.SYS",
         [](const std::string& at) { fs::create_directory(at + "MODUSER.DAT"); }, "MODUSER.DAT",
         "is a directory"},
        {"a directory where DOOR.SYS's temporary file goes", "synchronet/DOOR.SYS",
         [](const std::string& at) { fs::create_directory(at + ".DOOR.SYS.tmp"); }, "DOOR.SYS",
         d + ".DOOR.SYS.tmp is a directory"},
        {"DOOR.SYS gone since the start", "synchronet/DOOR.SYS",
         [](const std::string& at) { fs::remove(at + "DOOR.SYS"); }, "DOOR.SYS", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears what the last row left. The obstacles are directories, so remove_all is used, and
        // a missing name is no error to it.
        for (const char* name : {"MODUSER.DAT", ".MODUSER.DAT.tmp", ".DOOR.SYS.tmp"}) fs::remove_all(d + name);
        // With 5 given as the bank, a net of -8 would write -5 and add 3 to the debt of 2. After
        // the failed write the debt must still be 2 and debt_added 0, so that no part of the loss
        // is recorded when the board has not received its share.
        const WriteBackPlan plan = plan_for(c.board_file, 5);
        c.block(d);
        // DOOR.SYS is absent in the first rows and removed by the last one, so it is read only
        // where it exists, and compared below under the same condition.
        const std::string before = fs::exists(d + "DOOR.SYS") ? read_file(d + "DOOR.SYS") : "";
        // A loss beyond the bank: the debt it would add is not kept either.
        const WriteBackOutcome outcome = write_back(plan, net(-8), 2, CALLER, NOW);
        const std::string failure = "cannot write " + d + c.file + ": " + c.reason;
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(outcome.failure, failure);
        EXPECT_EQ(outcome.failed_path, d + c.file);
        EXPECT_EQ(outcome.log_line, "Door : JOHN DOE's result not written back (-8 net): " + failure);
        EXPECT_EQ(outcome.settlement.debt_after, 2);
        EXPECT_EQ(outcome.settlement.debt_added, 0);
        if (fs::exists(d + "DOOR.SYS")) {
            EXPECT_EQ(read_file(d + "DOOR.SYS"), before);
        }
        // Asks for a regular file and not for mere existence, because one row puts a directory
        // there. It also shows that a failed DOOR.SYS is not replaced by a MODUSER.DAT.
        EXPECT_FALSE(fs::is_regular_file(d + "MODUSER.DAT"));
    }

    // EXITINFO.BBS gone: the board hangs up by itself; the door only names it.
    const WriteBackPlan plan = elebbs_plan();
    fs::remove(d + "EXITINFO.BBS");
    const WriteBackOutcome outcome = write_back(plan, net(3, 20), 0, CALLER, NOW);
    EXPECT_EQ(outcome.failure, "cannot write " + d + "EXITINFO.BBS: No such file or directory");
    EXPECT_FALSE(fs::exists(d + "EXITINFO.BBS")) << "not made anew";
}

TEST(HangupRequest, HangupNowInTheNodeDirectory) {
    TempDir dir;
    // An empty string means success and anything else is the message for the failure, so the
    // result is compared as text.
    EXPECT_EQ(write_hangup_request(dir.path()), "");
    EXPECT_TRUE(fs::is_regular_file(dir.path() + HANGUP_NAME));
    // The path from TempDir ends in a slash. Cutting it off shows that the request still lands
    // inside the directory, and removing the first file beforehand keeps it from passing for the
    // second.
    const std::string no_slash = dir.path().substr(0, dir.path().size() - 1);
    fs::remove(dir.path() + HANGUP_NAME);
    EXPECT_EQ(write_hangup_request(no_slash), "");
    EXPECT_TRUE(fs::is_regular_file(dir.path() + HANGUP_NAME));
    // A node directory that does not exist is reported and not created. The path in the message
    // shows the slash put in between the directory and the file name.
    EXPECT_EQ(write_hangup_request(dir.path() + "missing"),
              "cannot write " + dir.path() + "missing/hangup.now: No such file or directory");
}

}  // namespace
}  // namespace zm::test
