// The binary drop files, PCBOARD.SYS and EXITINFO.BBS: each board's file
// read into the caller record, the layouts chosen by size, and the faults
// of the bytes themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "board/dropfile.h"

namespace zm {
namespace {

namespace fs = std::filesystem;

// These tests run read_drop_file over binary records and compare the DropInfo it fills, or the
// error it returns, with a table of expected values. One test reads the stored board files under
// BOARDS. The others use the BinaryDropWriter fixture: a builder makes a good record in memory,
// put and put_le16 overwrite fields at fixed offsets, and write stores the bytes in a temporary
// directory for the reader. The tables are walked in loops with a SCOPED_TRACE that names the
// failing case. A failed ASSERT leaves the whole test, so later cases don't run, while a failed
// EXPECT lets the loop go on.
const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards";

// An empty word is found in any text, at position 0. That is why the loops look at the first
// character of an expected note or correction before calling this, and check for emptiness
// separately when none is expected.
bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Joins the notes one to a line, for the failure message when their number is not the expected
// one.
std::string all_notes(const DropInfo& info) {
    std::string out;
    for (const std::string& note : info.notes) out += note + "\n";
    return out;
}

// Stands in for getenv through the function pointer in DropReadOptions, so a case never depends on
// the real environment of the test run. The name is compared as a string_view because comparing
// two char pointers would compare addresses. The "3" agrees with the node expected from the same
// file without an environment, so only the reason for the board differs between those two cases.
const char* synchronet_environment(const char* name) {
    return std::string_view(name) == "SBBSNODE" ? "3" : nullptr;
}

// Some files are read twice with different options, to show what the board changes. The WWIV file
// holds 3600 in its time field: recognised as WWIV it gives 3600 / 60 = 60 minutes and a
// correction, but with the board given as unknown it stays 3600 minutes, and node 0 then earns a
// note.
TEST(BinaryDropFile, ReadsEachBoardsFile) {
    struct Case {
        const char* file;
        const char* (*getenv)(const char*);
        // With nullopt the reader works out the board from the file or the environment.
        // Board::unknown is a real answer and not the same thing: it overrides what the bytes
        // suggest.
        std::optional<Board> board_option;
        DropFileType type;
        Board board;
        const char* reason;  // a word of it
        const char* user_name;
        const char* real_name;
        const char* alias;
        int minutes;
        int node;
        int baud;
        bool ansi;
        int rows;
        const char* name_from;  // where the name played under came from
        const char* time_from;
        const char* ansi_from;
        const char* time_correction;  // a word of it; empty: none
        const char* note;             // a word of the one note; empty: none
    } cases[] = {
        // 144 bytes, blank-padded, ANSI byte 1; its negative time used tells the board.
        {"synchronet/PCBOARD.SYS", nullptr, std::nullopt, DropFileType::pcboard_sys, Board::synchronet,
         "offset 54", "Sly Fox", "Sly Fox", "", 45, 3, 38400, true, 0, "offset 84", "offset 109", "offset 128", "",
         ""},
        // The board's environment is the stronger sign.
        {"synchronet/PCBOARD.SYS", synchronet_environment, std::nullopt, DropFileType::pcboard_sys,
         Board::synchronet, "$SBBSNODE", "Sly Fox", "Sly Fox", "", 45, 3, 38400, true, 0, "offset 84", "offset 109",
         "offset 128", "", ""},
        // NUL-ended strings, "Local", seconds where the minutes go, '1' for
        // ANSI, node 0 from a board running one instance (its habit, so no note).
        {"wwiv/pcboard.sys", nullptr, std::nullopt, DropFileType::pcboard_sys, Board::wwiv, "NUL", "WAVECREST",
         "WAVECREST", "", 60, 1, 0, true, 0, "offset 84", "offset 109", "offset 128",
         "3600 seconds taken as 60 minutes", ""},
        // Told it is another board, the door takes the field as written.
        {"wwiv/pcboard.sys", nullptr, Board::unknown, DropFileType::pcboard_sys, Board::unknown, "--board-type",
         "WAVECREST", "WAVECREST", "", 3600, 1, 0, true, 0, "offset 84", "offset 109", "offset 128", "",
         "node 0 raised to 1"},
        // An older board's 128 bytes: no ANSI byte, so the graphics letter;
        // "Local" is the format's own, no sign of a board.
        {"other/PCBOARD.SYS", nullptr, std::nullopt, DropFileType::pcboard_sys, Board::unknown, "",
         "JOHAN DALBERG", "JOHAN DALBERG", "", 25, 2, 0, false, 0, "offset 84", "offset 109", "offset 11", "", ""},
        // The older layout at 903 bytes, the call's whole limit in the time field.
        {"synchronet/EXITINFO.BBS", nullptr, std::nullopt, DropFileType::exitinfo_bbs, Board::synchronet,
         "903 bytes", "Sly Fox", "Sly Fox", "", 90, 1, 38400, true, 24, "offset 241", "offset 435", "",
         "whole time limit", ""},
        // The later layout: the handle is the alias.
        {"elebbs/EXITINFO.BBS", nullptr, std::nullopt, DropFileType::exitinfo_bbs, Board::elebbs, "2363",
         "Harbor Ghost", "JOHAN DALBERG", "Harbor Ghost", 75, 1, 19200, true, 25, "offset 507", "offset 1293", "",
         "", ""},
    };
    // Bound by reference, so the rows are not copied for each pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.getenv ? " with its environment" : "") +
                     (c.board_option ? " with --board-type" : ""));
        DropFileResult result = read_drop_file(BOARDS + "/" + c.file, DropReadOptions{c.board_option, c.getenv});
        // Must be fatal, since the next line dereferences the optional.
        ASSERT_TRUE(result.info) << result.error;
        const DropInfo& info = *result.info;
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.board, c.board);
        EXPECT_TRUE(contains(info.board_reason, c.reason)) << info.board_reason;
        EXPECT_EQ(info.user_name, c.user_name);
        EXPECT_EQ(info.real_name, c.real_name);
        EXPECT_EQ(info.alias, c.alias);
        EXPECT_EQ(info.time_left_minutes, c.minutes);
        EXPECT_EQ(info.node, c.node);
        EXPECT_EQ(info.node_error, "");
        EXPECT_EQ(info.baud, c.baud);
        EXPECT_EQ(info.ansi, c.ansi);
        EXPECT_EQ(info.screen_rows, c.rows);
        // Here -1 means that no socket was given.
        EXPECT_EQ(info.socket_handle, -1) << "no binary file names a socket";
        // The name played under is the alias when the file has one, otherwise the real name, and
        // each has its own recorded origin. The EleBBS case therefore looks up the alias and
        // expects offset 507, while a file without a handle looks up the real name.
        const DropField name_field = *c.alias ? DropField::alias : DropField::real_name;
        EXPECT_EQ(info.origin(name_field).from, c.name_from);
        EXPECT_EQ(info.origin(DropField::time_left).from, c.time_from);
        EXPECT_EQ(info.origin(DropField::ansi).from, c.ansi_from);
        // Only PCBOARD.SYS carries a node byte. For EXITINFO.BBS the node is still 1, but its
        // origin is empty because no field supplied it.
        EXPECT_EQ(info.origin(DropField::node).from, c.type == DropFileType::pcboard_sys ? "offset 111" : "");
        const std::string& correction = info.origin(DropField::time_left).correction;
        // A correction is kept with the field's origin, apart from the notes. The WWIV seconds
        // case shows the difference: it has a correction and an empty list of notes.
        if (*c.time_correction) EXPECT_TRUE(contains(correction, c.time_correction)) << correction;
        else EXPECT_EQ(correction, "");
        if (*c.note) {
            // The size check is fatal because notes[0] is read next and would be out of range on
            // an empty list. It also fails when the expected note comes with a second one.
            ASSERT_EQ(info.notes.size(), 1u) << all_notes(info);
            EXPECT_TRUE(contains(info.notes[0], c.note)) << info.notes[0];
        } else {
            EXPECT_TRUE(info.notes.empty()) << all_notes(info);
        }
    }
}

// Binary drop files written for one test, from bases that read cleanly.
class BinaryDropWriter : public ::testing::Test {
protected:
    // mkdtemp writes the unique name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal. gtest builds a new fixture object for each test, which
    // gives each test its own directory.
    void SetUp() override {
        char pattern[] = "/tmp/zm_binary_drop_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Overwrites in place and keeps the record's length as long as the field ends inside it. A
    // field running past the end would lengthen the string, and so change the size by which the
    // layout is chosen; an offset beyond the end throws.
    static void put(std::string& bytes, std::size_t offset, std::string_view field) {
        bytes.replace(offset, field.size(), field);
    }
    // Stores the low byte first. The cast to an unsigned 16-bit word gives negative values their
    // two's complement form: -5 becomes 0xFFFB, written as FB FF. Values outside 16 bits would
    // lose their upper bits.
    static void put_le16(std::string& bytes, std::size_t offset, int value) {
        const auto word = static_cast<std::uint16_t>(value);
        bytes[offset] = static_cast<char>(word & 0xff);
        bytes[offset + 1] = static_cast<char>(word >> 8);
    }
    // Text longer than size is cut, since resize works both ways. The pad character lets a case
    // choose blanks, NULs or visible junk after the text.
    static std::string padded(std::string_view text, std::size_t size, char pad = ' ') {
        std::string out(text);
        out.resize(size, pad);
        return out;
    }
    // Builds a length byte followed by the text, NUL-filled to size. The default 36 leaves room
    // for 35 characters. The length byte counts the text as passed in, even if resize then cuts
    // it, so cases that need a wrong length write the byte by hand.
    static std::string pascal(std::string_view text, std::size_t size = 36) {
        std::string out(1, static_cast<char>(text.size()));
        out += text;
        out.resize(size, '\0');
        return out;
    }

    // A 144-byte record with the ANSI byte, or a 128-byte one.
    static std::string pcboard(std::size_t size = 144) {
        // Starting from NULs leaves the unset fields zero. The size argument also picks the kind
        // of record, as only those longer than 128 bytes have an ANSI byte.
        std::string bytes(size, '\0');
        // The columns matter here: the graphics letter Y falls on offset 11, the open speed on 13
        // to 17 and the carrier speed on 18 to 22. The two speeds touch with no blank between
        // them.
        put(bytes, 0, "-1 0 0 0 -1Y 3840038400");
        // The name fills offsets 84 to 108, directly before the time at 109.
        put(bytes, 84, padded("KARL HOLM", 25));
        put_le16(bytes, 109, 30);
        bytes[111] = 2;
        // Offset 128 is the first byte past a 128-byte record, so it may be written only in the
        // longer one.
        if (size > 128) bytes[128] = 1;
        return bytes;
    }
    // Each layout's time field holds its own value: 30 in the older one,
    // 70 in the later; the handle only the later layout reads.
    static std::string exitinfo(std::size_t size) {
        std::string bytes(size, '\0');
        put_le16(bytes, 0, 2400);
        put(bytes, 241, pascal("KARL HOLM"));
        // Each guard is the field's offset plus its length, here 389 + 2 = 391, so a short record
        // is never written past its end. Screen rows differ between the layouts as the times do,
        // 24 here and 50 at offset 723, which shows which of the two was read.
        if (size >= 391) put_le16(bytes, 389, 24);
        if (size >= 437) put_le16(bytes, 435, 30);
        if (size >= 543) put(bytes, 507, pascal("Handle"));
        if (size >= 725) put_le16(bytes, 723, 50);
        if (size >= 1295) put_le16(bytes, 1293, 70);
        return bytes;
    }

    // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
    // closed before the path is returned and read. Binary mode keeps the bytes unchanged, and a
    // std::string is written by its size, so embedded NULs go out too. A second write under the
    // same name replaces the first.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Fixes the board as unknown so that nothing in the bytes can make the reader pick one and
    // apply its habits, such as WWIV's time in seconds. Tests that need another board call
    // read_drop_file themselves.
    DropFileResult read(const std::string& name, const std::string& bytes) {
        return read_drop_file(write(name, bytes), DropReadOptions{Board::unknown, nullptr});
    }

    std::string dir_;
};

// The sizes sit just under each format's minimum, 127 against 128 and 451 against 452, besides
// some far smaller. The name cases have a full-sized record, so only the missing name can stop
// them. Blanks, NULs, a Pascal string of three blanks and a zero length byte all count as no name.
TEST_F(BinaryDropWriter, AFileTooSmallOrWithoutANameStops) {
    std::string no_name = pcboard();
    put(no_name, 84, std::string(25, ' '));
    std::string nul_name = pcboard();
    put(nul_name, 84, std::string(25, '\0'));
    std::string blank_pascal = exitinfo(903);
    put(blank_pascal, 241, pascal("   "));
    // At 2363 bytes the later layout applies and either name would do, so both must be emptied to
    // get the error, which then gives both offsets.
    std::string no_name_nor_handle = exitinfo(2363);
    put(no_name_nor_handle, 241, pascal(""));
    put(no_name_nor_handle, 507, pascal(""));
    struct Case {
        const char* label;
        // The file name tells the reader the format: an empty file and a single byte are still
        // reported as a PCBOARD.SYS of the wrong size, and the lower-case spelling works as well.
        const char* name;
        std::string bytes;
        const char* error;  // after the path
    } cases[] = {
        {"empty", "PCBOARD.SYS", "", ": 0 bytes, a PCBOARD.SYS file needs at least 128"},
        {"one byte", "PCBOARD.SYS", "x", ": 1 byte, a PCBOARD.SYS file needs at least 128"},
        {"100 bytes", "PCBOARD.SYS", pcboard(144).substr(0, 100), ": 100 bytes, a PCBOARD.SYS file needs at least 128"},
        {"127 bytes", "pcboard.sys", pcboard(144).substr(0, 127), ": 127 bytes, a PCBOARD.SYS file needs at least 128"},
        {"451 bytes", "EXITINFO.BBS", exitinfo(451), ": 451 bytes, an EXITINFO.BBS file needs at least 452"},
        {"blank name", "PCBOARD.SYS", no_name, ": no caller name on offset 84"},
        {"NUL name", "PCBOARD.SYS", nul_name, ": no caller name on offset 84"},
        {"blank Pascal name", "EXITINFO.BBS", blank_pascal, ": no caller name on offset 241"},
        {"no name nor handle", "EXITINFO.BBS", no_name_nor_handle, ": no caller name on offset 507 or 241"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write(c.name, c.bytes);
        DropFileResult result = read_drop_file(path);
        EXPECT_FALSE(result.info);
        // The whole message is compared, with the path in front, so any change of wording in the
        // reader shows up here.
        EXPECT_EQ(result.error, path + c.error);
    }
}

// The boundary lies between 2362 and 2363 bytes, and larger files keep the later layout. The
// record builder fills the fields of both layouts wherever they fit, so at 2362 bytes the handle
// and the later time are present and only the size keeps them from being used.
TEST_F(BinaryDropWriter, TheSizeChoosesTheExitinfoLayout) {
    struct Case {
        std::size_t size;
        int minutes;
        const char* time_from;
        const char* user_name;
        int rows;
    } cases[] = {
        {452, 30, "offset 435", "KARL HOLM", 24},
        {903, 30, "offset 435", "KARL HOLM", 24},
        // Short of the later layout: its handle is not read, though there.
        {2362, 30, "offset 435", "KARL HOLM", 24},
        {2363, 70, "offset 1293", "Handle", 50},
        {4000, 70, "offset 1293", "Handle", 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        DropFileResult result = read("EXITINFO.BBS", exitinfo(c.size));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->time_left_minutes, c.minutes);
        EXPECT_EQ(result.info->origin(DropField::time_left).from, c.time_from);
        // The handle replaces only the name played under; the real name comes from offset 241 in
        // both layouts.
        EXPECT_EQ(result.info->user_name, c.user_name);
        EXPECT_EQ(result.info->real_name, "KARL HOLM");
        EXPECT_EQ(result.info->screen_rows, c.rows);
        EXPECT_EQ(result.info->baud, 2400);
        EXPECT_TRUE(result.info->notes.empty()) << all_notes(*result.info);
    }
}

// The two string forms end differently. In PCBOARD.SYS the first NUL ends the name, so "BOB", NUL,
// "SMITHJUNK" gives "BOB". In a Pascal string the length byte decides, so a NUL inside it is part
// of the name and is shown as "?", like other control bytes. Bytes above 127 that are letters in
// code page 437 pass unchanged.
TEST_F(BinaryDropWriter, NamesAsTheFieldsHoldThem) {
    struct Case {
        const char* label;
        const char* name;  // the file
        std::size_t offset;
        // Fills the whole field, 25 bytes for PCBOARD.SYS and 36 for EXITINFO.BBS, so nothing of
        // the base record's name is left behind it.
        std::string field;
        std::string want;
        const char* note;  // a word of the one note; empty: none
    } cases[] = {
        {"blank-padded", "PCBOARD.SYS", 84, padded("BOB SMITH", 25), "BOB SMITH", ""},
        {"NUL-padded", "PCBOARD.SYS", 84, padded("BOB SMITH", 25, '\0'), "BOB SMITH", ""},
        {"NUL-ended, junk after", "PCBOARD.SYS", 84, padded(std::string("BOB\0SMITHJUNK", 13), 25, 'Z'), "BOB", ""},
        {"blanks around", "PCBOARD.SYS", 84, padded("  BOB SMITH", 25), "BOB SMITH", ""},
        {"the whole field", "PCBOARD.SYS", 84, "ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY", ""},
        {"control bytes", "PCBOARD.SYS", 84, padded("BOB\x1b[2J\x07SMITH\x7f", 25), "BOB?[2J?SMITH?", ""},
        {"code page 437 kept", "PCBOARD.SYS", 84, padded("K\x8e" "RL", 25), "K\x8e" "RL", ""},
        {"Pascal, junk after", "EXITINFO.BBS", 241, padded(std::string("\x07Sly FoxJUNK"), 36, 'Z'), "Sly Fox", ""},
        {"Pascal, 35 characters", "EXITINFO.BBS", 241, pascal(std::string(35, 'N')), std::string(35, 'N'), ""},
        {"Pascal, control bytes", "EXITINFO.BBS", 241, pascal(std::string("Sly\x01\0Fox", 8)), "Sly??Fox", ""},
        // A length past the field: the padding shows where the name ends.
        {"Pascal length 200", "EXITINFO.BBS", 241, padded(std::string("\xc8Sly Fox"), 36, '\0'), "Sly Fox",
         "offset 241 (name) length byte 200 is more than the field's 35 characters"},
        {"Pascal length 36", "EXITINFO.BBS", 241, "\x24" + std::string(35, 'N'), std::string(35, 'N'),
         "length byte 36"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The 903-byte record has the older layout, where the name at offset 241 is also the name
        // played under.
        std::string bytes = std::string_view(c.name) == "PCBOARD.SYS" ? pcboard() : exitinfo(903);
        put(bytes, c.offset, c.field);
        DropFileResult result = read(c.name, bytes);
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->user_name, c.want);
        if (*c.note) {
            ASSERT_EQ(result.info->notes.size(), 1u) << all_notes(*result.info);
            EXPECT_TRUE(contains(result.info->notes[0], c.note)) << result.info->notes[0];
        } else {
            EXPECT_TRUE(result.info->notes.empty()) << all_notes(*result.info);
        }
    }

    // The later layout: an empty handle leaves the real name.
    std::string later = exitinfo(2363);
    put(later, 507, pascal(""));
    DropFileResult no_handle = read("EXITINFO.BBS", later);
    ASSERT_TRUE(no_handle.info) << no_handle.error;
    EXPECT_EQ(no_handle.info->user_name, "KARL HOLM");
    EXPECT_EQ(no_handle.info->alias, "");
}

// Time and node are raised to at least 1, and a note says so. For WWIV the division by 60 comes
// first and drops the remainder: 59 seconds become 0 minutes and are then raised to 1, 32767
// become 546, and -600 become -10, the figure the note quotes. Node 0 gets no note for WWIV, where
// it is normal.
TEST_F(BinaryDropWriter, TimeAndNodeAreClampedAndNoted) {
    struct Case {
        const char* name;
        int minutes;  // written as int16
        // Left unused for EXITINFO.BBS, which has no such byte; those rows expect node 1.
        int node;     // PCBOARD.SYS byte 111
        std::optional<Board> board;
        int want_minutes;
        int want_node;
        const char* note;  // a word of the one note; empty: none
    } cases[] = {
        {"PCBOARD.SYS", 45, 255, Board::unknown, 45, 255, ""},
        {"PCBOARD.SYS", 32767, 1, Board::unknown, 32767, 1, ""},
        {"PCBOARD.SYS", 0, 2, Board::unknown, 1, 2, "time left 0 minutes raised to 1"},
        {"PCBOARD.SYS", -5, 2, Board::unknown, 1, 2, "time left -5 minutes raised to 1"},
        {"PCBOARD.SYS", 45, 0, Board::unknown, 45, 1, "node 0 raised to 1"},
        {"PCBOARD.SYS", 2700, 0, Board::wwiv, 45, 1, ""},
        // Seconds: under a minute is no minute.
        {"PCBOARD.SYS", 59, 2, Board::wwiv, 1, 2, "time left 0 minutes raised to 1"},
        {"PCBOARD.SYS", 32767, 2, Board::wwiv, 546, 2, ""},
        {"PCBOARD.SYS", -600, 2, Board::wwiv, 1, 2, "time left -10 minutes raised to 1"},
        {"EXITINFO.BBS", -1, 0, Board::unknown, 1, 1, "time left -1 minutes raised to 1"},
        {"EXITINFO.BBS", 32767, 0, Board::synchronet, 32767, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.minutes) + " min, node " + std::to_string(c.node));
        const bool pcb = std::string_view(c.name) == "PCBOARD.SYS";
        std::string bytes = pcb ? pcboard() : exitinfo(903);
        put_le16(bytes, pcb ? 109 : 435, c.minutes);
        // Node 255 does not fit a signed char and is stored as the byte 0xFF. Expecting 255 back
        // checks that the reader treats the byte as unsigned.
        if (pcb) bytes[111] = static_cast<char>(c.node);
        // The board is passed on from the case, since it decides whether the time is in minutes or
        // seconds.
        DropFileResult result = read_drop_file(write(c.name, bytes), DropReadOptions{c.board, nullptr});
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->time_left_minutes, c.want_minutes);
        EXPECT_EQ(result.info->node, c.want_node);
        if (*c.note) {
            ASSERT_EQ(result.info->notes.size(), 1u) << all_notes(*result.info);
            EXPECT_TRUE(contains(result.info->notes[0], c.note)) << result.info->notes[0];
        } else {
            EXPECT_TRUE(result.info->notes.empty()) << all_notes(*result.info);
        }
    }
}

// Each value has a first source and a fallback. An ANSI byte that is neither 0 nor 1, in binary or
// as a digit, gives way to the graphics letter; if that is unknown too, ANSI is assumed and the
// origin stays at offset 128. An unreadable carrier speed gives way to the open speed; if both
// fail, the speed is 0 and the origin stays at offset 18. LOCAL is a valid carrier value meaning
// 0, so it leaves no note.
TEST_F(BinaryDropWriter, PcboardGraphicsAndSpeed) {
    struct Case {
        const char* label;
        std::size_t size;    // 128 or 144
        char graphics;       // offset 11
        char ansi_byte;      // offset 128, in 144-byte records
        const char* carrier; // offset 18, five bytes
        const char* open;    // offset 13, five bytes
        bool ansi;
        const char* ansi_from;
        int baud;
        const char* baud_from;
        const char* note;  // the one note; empty: none
    } cases[] = {
        // The ANSI byte, binary or a digit, over the graphics letter.
        {"byte 1", 144, 'N', 1, "38400", "38400", true, "offset 128", 38400, "offset 18", ""},
        {"byte 0", 144, 'Y', 0, "38400", "38400", false, "offset 128", 38400, "offset 18", ""},
        {"digit 1", 144, 'N', '1', "38400", "38400", true, "offset 128", 38400, "offset 18", ""},
        {"digit 0", 144, 'Y', '0', "38400", "38400", false, "offset 128", 38400, "offset 18", ""},
        {"byte unknown", 144, 'N', ' ', "38400", "38400", false, "offset 11", 38400, "offset 18",
         "offset 128 (ANSI) byte 32, taken from offset 11 (graphics)"},
        {"both unknown", 144, 'X', 9, "38400", "38400", true, "offset 128", 38400, "offset 18",
         "offset 128 (ANSI) byte 9 taken as ANSI"},
        // No ANSI byte in the older record: the graphics letter alone.
        {"Y", 128, 'Y', 0, "38400", "38400", true, "offset 11", 38400, "offset 18", ""},
        {"N", 128, 'N', 0, "38400", "38400", false, "offset 11", 38400, "offset 18", ""},
        {"seven bits", 128, '7', 0, "38400", "38400", false, "offset 11", 38400, "offset 18", ""},
        {"letter unknown", 128, 'X', 0, "38400", "38400", true, "offset 11", 38400, "offset 18",
         "offset 11 (graphics) \"X\" taken as ANSI"},
        // The carrier speed, else the open speed.
        {"padded", 144, 'Y', 1, " 9600", "38400", true, "offset 128", 9600, "offset 18", ""},
        {"NUL-ended", 144, 'Y', 1, "2400\0", "38400", true, "offset 128", 2400, "offset 18", ""},
        {"local", 144, 'Y', 1, "LOCAL", "38400", true, "offset 128", 0, "offset 18", ""},
        {"carrier garbled", 144, 'Y', 1, "fast!", "19200", true, "offset 128", 19200, "offset 13",
         "offset 18 (carrier speed) \"fast!\", taken from offset 13 (open speed)"},
        {"carrier blank", 144, 'Y', 1, "     ", "19200", true, "offset 128", 19200, "offset 13",
         "offset 18 (carrier speed) \"\", taken from offset 13"},
        {"both garbled", 144, 'Y', 1, "\x01\x02\x03\x04\x05", "-1   ", true, "offset 128", 0, "offset 18",
         "offset 18 (carrier speed) \"?????\" taken as 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = pcboard(c.size);
        bytes[11] = c.graphics;
        // The older record ends before this offset, so the case's ansi_byte is ignored there.
        if (c.size > 128) bytes[128] = c.ansi_byte;
        // The explicit length of 5 carries the NUL in "2400\0" into the record; built from the
        // pointer alone, the view would stop at four bytes and leave the base record's last digit
        // in place. It also means that each speed in the table must have five bytes.
        put(bytes, 18, std::string_view(c.carrier, 5));
        put(bytes, 13, std::string_view(c.open, 5));
        DropFileResult result = read("PCBOARD.SYS", bytes);
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->ansi, c.ansi);
        EXPECT_EQ(result.info->origin(DropField::ansi).from, c.ansi_from);
        EXPECT_EQ(result.info->baud, c.baud);
        // The origin tells apart cases with the same speed: 0 from LOCAL and 0 from two garbled
        // fields both point to offset 18, while 19200 points to offset 13.
        EXPECT_EQ(result.info->origin(DropField::baud).from, c.baud_from);
        if (*c.note) {
            ASSERT_EQ(result.info->notes.size(), 1u) << all_notes(*result.info);
            EXPECT_TRUE(contains(result.info->notes[0], c.note)) << result.info->notes[0];
        } else {
            EXPECT_TRUE(result.info->notes.empty()) << all_notes(*result.info);
        }
    }
}

}  // namespace
}  // namespace zm
