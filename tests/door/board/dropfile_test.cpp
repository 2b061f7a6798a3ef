// The drop-file reader: every type from fixture files, the errors that stop
// the door, and the values it corrects.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board/dropfile.h"

namespace zm {
namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = ZM_DROPFILE_FIXTURES;

bool has_note_containing(const DropInfo& info, std::string_view text) {
    for (const std::string& note : info.notes)
        if (note.find(text) != std::string::npos) return true;
    return false;
}

TEST(DropFile, ReadsEachTypeFromFixtures) {
    struct Case {
        const char* file;
        DropFileType type;
        const char* name;
        int minutes;
        int node;
        int baud;
        bool ansi;
        CommType comm;
        int handle;
        const char* board;
    } cases[] = {
        // CR LF, upper-case name, trailing blank lines; the alias wins.
        {"door32_crlf/DOOR32.SYS", DropFileType::door32_sys, "Sly Fox", 45, 3, 38400, true,
         CommType::telnet, 5, ""},
        // LF only, lower case; no alias, so the real name; stdio quirk kept as written.
        {"door32_lf/door32.sys", DropFileType::door32_sys, "Anna Ek", 546, 7, 0, false,
         CommType::telnet, -1, ""},
        // All 52 lines with the alias on line 36.
        {"door_sys_crlf/DOOR.SYS", DropFileType::door_sys, "Wavecrest", 60, 2, 19200, true,
         CommType::serial, -1, ""},
        // The older 31 lines, local, no graphics.
        {"door_sys_lf/door.sys", DropFileType::door_sys, "EVA STRAND", 25, 4, 0, false,
         CommType::local, -1, ""},
        {"dorinfo_crlf/DORINFO1.DEF", DropFileType::dorinfo_def, "JOHAN DALBERG", 42, 1, 38400, true,
         CommType::serial, -1, "HARBOR LIGHTS BBS"},
        // Graphics 2 is ANSI on some boards; the node comes from the name.
        {"dorinfo_lf/dorinfo3.def", DropFileType::dorinfo_def, "LARS", 15, 3, 0, true, CommType::local,
         -1, "NIGHT OWL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        DropFileResult result = read_drop_file(FIXTURES + "/" + c.file);
        ASSERT_TRUE(result.info) << result.error;
        const DropInfo& info = *result.info;
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.user_name, c.name);
        EXPECT_EQ(info.time_left_minutes, c.minutes);
        EXPECT_EQ(info.node, c.node);
        EXPECT_EQ(info.baud, c.baud);
        EXPECT_EQ(info.ansi, c.ansi);
        EXPECT_EQ(info.comm_type, c.comm);
        EXPECT_EQ(info.socket_handle, c.handle);
        EXPECT_EQ(info.board_name, c.board);
        EXPECT_TRUE(info.notes.empty()) << info.notes.front();
    }
}

TEST(DropFile, TypeComesFromTheNameInAnyCase) {
    struct Case {
        const char* path;
        std::optional<DropFileType> type;
    } cases[] = {
        {"DOOR32.SYS", DropFileType::door32_sys},
        {"/bbs/node3/door32.sys", DropFileType::door32_sys},
        {"Door.Sys", DropFileType::door_sys},
        {"DORINFO1.DEF", DropFileType::dorinfo_def},
        {"temp/dorinfo12.def", DropFileType::dorinfo_def},
        {"DORINFO.DEF", DropFileType::dorinfo_def},
        {"DOOR32.SYS.bak", std::nullopt},
        {"CHAIN.TXT", DropFileType::chain_txt},
        {"chain.txt", DropFileType::chain_txt},
        {"ExitInfo.Bbs", DropFileType::exitinfo_bbs},
        {"CHAIN.TXT.1", std::nullopt},
        {"DORINFO1.TXT", std::nullopt},
        {"door32.sys/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(drop_file_type(c.path), c.type);
    }
}

// Drop files written for one test, from a base that reads cleanly.
class DropFileWriter : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zm_dropfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<std::string> door32() {
        return {"2", "5", "38400", "Harbor BBS 2.1", "17", "Johan Dalberg", "Sly Fox",
                "30", "45", "1", "3"};
    }
    static std::vector<std::string> door_sys() {
        std::vector<std::string> lines(52, "0");
        lines[0] = "COM1:";
        lines[1] = "19200";
        lines[3] = "2";
        lines[9] = "KARL HOLM";
        lines[17] = "3600";
        lines[18] = "60";
        lines[19] = "GR";
        lines[35] = "";
        return lines;
    }
    static std::vector<std::string> dorinfo() {
        return {"HARBOR LIGHTS BBS", "ERIK", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "JOHAN",
                "DALBERG", "GOTEBORG", "1", "100", "42", "-1"};
    }

    // A board's fixture as lines, without their line ends.
    static std::vector<std::string> fixture_lines(const std::string& file) {
        std::ifstream in(FIXTURES + "/boards/" + file, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // The clean base of the drop-file type that a file of this name has.
    static std::vector<std::string> base_for(const std::string& file_name) {
        switch (*drop_file_type(file_name)) {
            case DropFileType::door32_sys: return door32();
            case DropFileType::door_sys: return door_sys();
            case DropFileType::dorinfo_def: return dorinfo();
            case DropFileType::chain_txt: return fixture_lines("wwiv/chain.txt");
            case DropFileType::callinfo_bbs: return fixture_lines("synchronet/CALLINFO.BBS");
            case DropFileType::sfdoors_dat: return fixture_lines("synchronet/SFDOORS.DAT");
            case DropFileType::doorfile_sr: return fixture_lines("synchronet/DOORFILE.SR");
            case DropFileType::xtrn_dat: return fixture_lines("synchronet/XTRN.DAT");
            case DropFileType::tribbs_sys: return fixture_lines("synchronet/TRIBBS.SYS");
            default: return {};
        }
    }

    std::string write(const std::string& name, const std::vector<std::string>& lines) {
        std::string path = dir_ + "/" + name;
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : lines) out << line << "\r\n";
        return path;
    }

    std::string dir_;
};

TEST_F(DropFileWriter, ErrorsNameTheFileAndTheFault) {
    struct Case {
        const char* label;
        const char* name;
        std::vector<std::string> lines;
        const char* fault;
    } cases[] = {
        {"DOOR32 short", "DOOR32.SYS", {"2", "5", "38400"}, "3 lines"},
        {"DOOR.SYS short", "DOOR.SYS", {"COM1:", "19200", "8", "2"}, "4 lines"},
        {"DORINFO short", "DORINFO1.DEF", {"BBS", "A", "B", "COM1", "2400 BAUD,N,8,1", "0", "X", "Y"},
         "8 lines"},
        {"blank lines only", "door32.sys", {"", "", ""}, "0 lines"},
        {"DOOR32 time", "DOOR32.SYS", {}, "line 9 (time left) is not a number: \"lots\""},
        {"DOOR32 node", "DOOR32.SYS", {}, "line 11 (node)"},
        {"DOOR32 handle", "DOOR32.SYS", {}, "line 2 (comm handle)"},
        {"DOOR32 no name", "DOOR32.SYS", {}, "no caller name on line 7 or 6"},
        {"DOOR.SYS node", "DOOR.SYS", {}, "line 4 (node)"},
        {"DOOR.SYS time", "DOOR.SYS", {}, "line 19 (minutes left)"},
        {"DORINFO time", "DORINFO1.DEF", {}, "line 12 (minutes left)"},
        {"DORINFO no name", "DORINFO1.DEF", {}, "no caller name on lines 7 and 8"},
        {"CHAIN.TXT short", "chain.txt", {}, "15 lines, a CHAIN.TXT file needs at least 16"},
        {"CHAIN.TXT time", "CHAIN.TXT", {}, "line 16 (time left) is not a number: \"3600,00\""},
        {"CHAIN.TXT no name", "CHAIN.TXT", {}, "no caller name on line 2 or 3"},
        {"CALLINFO time", "CALLINFO.BBS", {}, "line 5 (time left) is not a number: \"45 min\""},
        {"CALLINFO node", "CALLINFO.BBS", {}, "line 35 (node) is not a number: \"\""},
        {"SFDOORS short", "SFDOORS.DAT", {}, "23 lines, a SFDOORS.DAT file needs at least 24"},
        // A blank last line is no line: only line 1 is left to name.
        {"DOORFILE.SR no name", "DOORFILE.SR", {}, "no caller name on line 1"},
        {"XTRN.DAT time", "XTRN.DAT", {}, "line 9 (time left) is not a number: \"\""},
        {"XTRN.DAT doors garbled", "XTRN.DAT", {}, "line 32 (number of doors) is not a number: \"three\""},
        {"XTRN.DAT doors past the end", "XTRN.DAT", {},
         "line 32 (number of doors) says 40, but the file ends at line 54"},
        {"TRIBBS no name", "TRIBBS.SYS", {}, "no caller name on line 19 or 2"},
        {"TRIBBS no name in 19 lines", "TRIBBS.SYS", {}, "no caller name on line 2"},
        {"unknown type", "DOORINFO.TXT", {"x"}, "not a drop file name"},
    };
    // The garbled cases start from a good file and spoil one field.
    auto spoil = [](std::string_view label, std::vector<std::string> lines) {
        if (label == "DOOR32 time") lines[8] = "lots";
        if (label == "DOOR32 node") lines[10] = "3a";
        if (label == "DOOR32 handle") lines[1] = "";
        if (label == "DOOR32 no name") lines[5] = lines[6] = "  ";
        if (label == "DOOR.SYS node") lines[3] = "two";
        if (label == "DOOR.SYS time") lines[17] = lines[18] = "x";
        if (label == "DORINFO time") lines[11] = "-";
        if (label == "DORINFO no name") lines[6] = lines[7] = "";
        if (label == "CHAIN.TXT short") lines.resize(15);
        if (label == "CHAIN.TXT time") lines[15] = "  3600,00";
        if (label == "CHAIN.TXT no name") lines[1] = lines[2] = "";
        if (label == "CALLINFO time") lines[4] = "45 min";
        if (label == "CALLINFO node") lines[34] = "";
        if (label == "SFDOORS short") lines.resize(23);
        if (label == "DOORFILE.SR no name") lines[0] = lines[7] = " ";
        if (label == "XTRN.DAT time") lines[8] = "";
        if (label == "XTRN.DAT doors garbled") lines[31] = "three";
        if (label == "XTRN.DAT doors past the end") lines[31] = "40";
        if (label == "TRIBBS no name") {
            lines[1] = lines[18] = "";
            lines.push_back("N");  // the 20-line form, RIP on line 20
        }
        if (label == "TRIBBS no name in 19 lines") lines[1] = lines[18] = "";
        return lines;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> lines = c.lines;
        if (lines.empty()) {
            lines = spoil(c.label, base_for(c.name));
        }
        std::string path = write(c.name, lines);
        DropFileResult result = read_drop_file(path);
        EXPECT_FALSE(result.info);
        EXPECT_NE(result.error.find(path), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.fault), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line";
    }
}

TEST_F(DropFileWriter, MissingAndUnreadableFiles) {
    std::string missing = dir_ + "/DOOR32.SYS";
    DropFileResult result = read_drop_file(missing);
    EXPECT_FALSE(result.info);
    EXPECT_EQ(result.error, missing + ": no such file");

    std::string directory = dir_ + "/door.sys";
    fs::create_directory(directory);
    result = read_drop_file(directory);
    EXPECT_FALSE(result.info);
    EXPECT_EQ(result.error, directory + ": is a directory");

    // A FIFO is refused at once instead of waiting for a writer.
    std::string fifo = dir_ + "/DORINFO1.DEF";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    result = read_drop_file(fifo);
    EXPECT_FALSE(result.info);
    EXPECT_EQ(result.error, fifo + ": is no regular file");
}

TEST_F(DropFileWriter, TimeLeftAndNodeAreClampedAndNoted) {
    struct Case {
        const char* minutes;
        const char* node;
        int want_minutes;
        int want_node;
        const char* note;  // empty: no note
    } cases[] = {
        {"45", "3", 45, 3, ""},
        {"1", "1", 1, 1, ""},
        {"32767", "1", 32767, 1, ""},
        {"0", "3", 1, 3, "time left 0 minutes raised to 1"},
        {"-20", "3", 1, 3, "time left -20 minutes raised to 1"},
        {"32768", "3", 32767, 3, "time left 32768 minutes cut to 32767"},
        {"99999999999", "3", 32767, 3, "cut to 32767"},
        {"45", "0", 45, 1, "node 0 raised to 1"},
        {"45", "-4", 45, 1, "node -4 raised to 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.minutes) + " min, node " + c.node);
        auto lines = door32();
        lines[8] = c.minutes;
        lines[10] = c.node;
        std::string path = write("DOOR32.SYS", lines);
        DropFileResult result = read_drop_file(path);
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->time_left_minutes, c.want_minutes);
        EXPECT_EQ(result.info->node, c.want_node);
        if (*c.note) {
            ASSERT_EQ(result.info->notes.size(), 1u);
            EXPECT_NE(result.info->notes[0].find(c.note), std::string::npos) << result.info->notes[0];
            EXPECT_EQ(result.info->notes[0].rfind(path, 0), 0u) << "names the file";
        } else {
            EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
        }
    }

    // The same rule for the other types.
    auto old = door_sys();
    old[18] = "40000";
    old[3] = "0";
    DropFileResult door = read_drop_file(write("DOOR.SYS", old));
    ASSERT_TRUE(door.info) << door.error;
    EXPECT_EQ(door.info->time_left_minutes, 32767);
    EXPECT_EQ(door.info->node, 1);
    EXPECT_EQ(door.info->notes.size(), 2u);

    auto info = dorinfo();
    info[11] = "0";
    DropFileResult dor = read_drop_file(write("DORINFO0.DEF", info));
    ASSERT_TRUE(dor.info) << dor.error;
    EXPECT_EQ(dor.info->time_left_minutes, 1);
    EXPECT_EQ(dor.info->node, 1);
    EXPECT_TRUE(has_note_containing(*dor.info, "node 0 raised to 1"));
}

TEST_F(DropFileWriter, ANodeAboveTheHighestIsNamedNotClamped) {
    struct Case {
        const char* name;
        std::size_t line;  // 0: the node is in the file name
        const char* node;
        const char* error;  // after the path; empty: none
    } cases[] = {
        {"DOOR32.SYS", 11, "999", ""},
        {"DOOR32.SYS", 11, "1000", ": line 11 (node) \"1000\" is above 999, the highest node the door keeps files for"},
        {"DOOR32.SYS", 11, "70000", ": line 11 (node) \"70000\" is above 999, the highest node the door keeps files for"},
        {"DOOR32.SYS", 11, "99999999999",
         ": line 11 (node) \"99999999999\" is above 999, the highest node the door keeps files for"},
        {"DOOR.SYS", 4, "70000", ": line 4 (node) \"70000\" is above 999, the highest node the door keeps files for"},
        {"DORINFO999.DEF", 0, "", ""},
        {"DORINFO1000.DEF", 0, "",
         ": node \"1000\" in the file name is above 999, the highest node the door keeps files for"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.node);
        auto lines = base_for(c.name);
        if (c.line > 0) lines[c.line - 1] = c.node;
        const std::string path = write(c.name, lines);
        DropFileResult result = read_drop_file(path);
        ASSERT_TRUE(result.info) << "the command line may still give the node: " << result.error;
        EXPECT_EQ(result.info->node_error, *c.error ? path + c.error : "");
        EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
        EXPECT_EQ(result.info->node > 999, *c.error != '\0') << result.info->node;
    }
}

TEST_F(DropFileWriter, ALineTooLongIsNamedWithItsNumber) {
    struct Case {
        const char* what;
        std::size_t line;
        std::size_t bytes;
        bool read;
    } cases[] = {
        {"a first line of 10 MB", 1, 10'000'000, false},
        {"a name of 2000 bytes", 7, 2000, false},
        {"a name of 1024 bytes", 7, 1024, true},
        {"a line no reader needs, within the bytes read", 4, 5000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto lines = door32();
        lines[c.line - 1] = std::string(c.bytes, 'N');
        const std::string path = write("DOOR32.SYS", lines);
        DropFileResult result = read_drop_file(path);
        EXPECT_EQ(result.info.has_value(), c.read);
        EXPECT_EQ(result.error,
                  c.read ? "" : path + ": line " + std::to_string(c.line) + " is too long (over 1024 bytes)");
    }
}

TEST_F(DropFileWriter, CallerNames) {
    struct Case {
        const char* label;
        const char* file;
        std::size_t line;  // 1-based line to set
        std::string text;
        std::string want;
    } cases[] = {
        {"DOOR32 control bytes", "DOOR32.SYS", 7, "Sly\x1b[2J\x07" "Fox\x7f", "Sly?[2J?Fox?"},
        {"DOOR32 blanks trimmed", "DOOR32.SYS", 7, "  Sly Fox \t", "Sly Fox"},
        {"DOOR32 blank alias", "DOOR32.SYS", 7, " ", "Johan Dalberg"},
        {"DOOR.SYS alias", "DOOR.SYS", 36, "Wavecrest", "Wavecrest"},
        {"DOOR.SYS blank alias", "DOOR.SYS", 36, "", "KARL HOLM"},
        {"DOOR.SYS cp437 kept", "DOOR.SYS", 10, "K\x8e" "RL", "K\x8e" "RL"},
        {"DORINFO no last name", "DORINFO1.DEF", 8, "", "JOHAN"},
        {"DORINFO padded", "DORINFO1.DEF", 8, " DALBERG  ", "JOHAN DALBERG"},
        // A board that writes the first word of the name on both lines.
        {"DORINFO one word twice", "DORINFO1.DEF", 8, "JOHAN", "JOHAN"},
        {"CHAIN.TXT blank alias", "CHAIN.TXT", 2, "", "JOHAN DALBERG"},
        {"DOORFILE.SR blank name", "DOORFILE.SR", 1, "", "Johan Dalberg"},
        {"XTRN.DAT blank name", "XTRN.DAT", 1, "", "Johan Dalberg"},
        {"TRIBBS blank alias", "TRIBBS.SYS", 19, "", "Wavecrester"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto lines = base_for(c.file);
        lines[c.line - 1] = c.text;
        DropFileResult result = read_drop_file(write(c.file, lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->user_name, c.want);
    }
}

// An 8-character line 36 that begins line 10 is Synchronet's chat handle
// only when it is cut inside a word; a first name for an alias on another
// board stays the name the caller plays under.
TEST_F(DropFileWriter, DoorSysChatHandleOrAFirstNameForAnAlias) {
    struct Case {
        const char* line_10;
        const char* line_36;
        const char* want;
        Board board;
    } cases[] = {
        {"Wavecrester", "Wavecres", "Wavecrester", Board::synchronet},
        {"Johannes Berg", "Johannes", "Johannes", Board::unknown},
        {"Johannes\tBerg", "Johannes", "Johannes", Board::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_10);
        auto lines = door_sys();
        lines[9] = c.line_10;
        lines[35] = c.line_36;
        DropFileResult result = read_drop_file(write("DOOR.SYS", lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->user_name, c.want);
        EXPECT_EQ(result.info->board, c.board);
    }
}

TEST_F(DropFileWriter, DoorSysAliasNeedsLine36) {
    // A 35-line file has no alias line; a 36-line one does.
    auto lines = door_sys();
    lines.resize(36);
    lines[35] = "Wavecrest";
    auto shorter = lines;
    shorter.resize(35);
    DropFileResult with_alias = read_drop_file(write("DOOR.SYS", lines));
    ASSERT_TRUE(with_alias.info) << with_alias.error;
    EXPECT_EQ(with_alias.info->user_name, "Wavecrest");
    DropFileResult without = read_drop_file(write("DOOR.SYS", shorter));
    ASSERT_TRUE(without.info) << without.error;
    EXPECT_EQ(without.info->user_name, "KARL HOLM");
}

TEST_F(DropFileWriter, SenselessValuesFallBackWithANote) {
    struct Case {
        const char* label;
        const char* file;
        std::size_t line;
        std::string text;
        const char* note;  // empty: no note expected
    } cases[] = {
        {"DOOR32 emulation 3 is ANSI", "DOOR32.SYS", 10, "3", ""},
        {"DOOR32 emulation garbled", "DOOR32.SYS", 10, "ANSI", "line 10 (emulation)"},
        {"DOOR32 comm type 7", "DOOR32.SYS", 1, "7", "comm type 7 unknown, taken as local"},
        {"DOOR32 baud garbled", "DOOR32.SYS", 3, "fast", "line 3 (baud)"},
        {"DOOR.SYS seconds only", "DOOR.SYS", 19, "", "taken from line 18"},
        {"DOOR.SYS graphics odd", "DOOR.SYS", 20, "RIP", "line 20 (graphics)"},
        {"DOOR.SYS port odd", "DOOR.SYS", 1, "TELNET", "line 1 (COM port)"},
        {"DORINFO graphics 3 (RIP) is ANSI", "DORINFO1.DEF", 10, "3", ""},
        {"DORINFO graphics 5", "DORINFO1.DEF", 10, "5", "line 10 (graphics)"},
        {"CHAIN.TXT baud garbled", "CHAIN.TXT", 20, "fast", "line 20 (baud) \"fast\" taken as 0"},
        {"CALLINFO speed code 9", "CALLINFO.BBS", 2, "9", "line 2 (baud code) \"9\" taken as unknown"},
        {"XTRN.DAT socket garbled", "XTRN.DAT", 54, "seven",
         "line 54 (socket handle) \"seven\" is not a number: left out"},
        {"TRIBBS ANSI odd", "TRIBBS.SYS", 6, "maybe", "line 6 (ANSI) \"maybe\" taken as ANSI"},
        {"DORINFO node sign", "DORINFO#.DEF", 0, "", "in the file name taken as 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto lines = base_for(c.file);
        if (c.line) lines[c.line - 1] = c.text;
        DropFileResult result = read_drop_file(write(c.file, lines));
        ASSERT_TRUE(result.info) << result.error;
        if (*c.note)
            EXPECT_TRUE(has_note_containing(*result.info, c.note));
        else
            EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
    }
}

TEST_F(DropFileWriter, FieldVariantsBoardsWrite) {
    auto dor = dorinfo();
    dor[3] = "0";
    dor[4] = "2400";
    dor[9] = "0";
    DropFileResult plain = read_drop_file(write("DORINFO2.DEF", dor));
    ASSERT_TRUE(plain.info) << plain.error;
    EXPECT_EQ(plain.info->comm_type, CommType::local);
    EXPECT_EQ(plain.info->baud, 2400);
    EXPECT_FALSE(plain.info->ansi);
    EXPECT_EQ(plain.info->node, 2);

    auto door = door_sys();
    door[0] = "COM0:";
    door[18] = "";  // minutes garbled: 3599 seconds give 59 whole minutes
    door[17] = "3599";
    door[19] = "7e";
    DropFileResult local = read_drop_file(write("door.sys", door));
    ASSERT_TRUE(local.info) << local.error;
    EXPECT_EQ(local.info->comm_type, CommType::local);
    EXPECT_EQ(local.info->time_left_minutes, 59);
    EXPECT_FALSE(local.info->ansi);

    // DOOR.SYS line 21, the screen length, is kept where it is a sensible number.
    struct Rows {
        std::string line_21;
        int rows;
    } rows_cases[] = {{"24", 24}, {" 25 ", 25}, {"50", 50}, {"0", 0}, {"-3", 0}, {"300", 0}, {"", 0}, {"24x", 0}};
    for (const Rows& r : rows_cases) {
        SCOPED_TRACE(r.line_21);
        auto lines = door_sys();
        lines[20] = r.line_21;
        DropFileResult result = read_drop_file(write("DOOR.SYS", lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->screen_rows, r.rows);
        EXPECT_TRUE(result.info->notes.empty()) << "only a hint: nothing to tell the sysop";
    }
    auto old_form = door_sys();
    old_form.resize(20);
    DropFileResult short_file = read_drop_file(write("DOOR.SYS", old_form));
    ASSERT_TRUE(short_file.info) << short_file.error;
    EXPECT_EQ(short_file.info->screen_rows, 0);
    for (const char* name : {"DOOR32.SYS", "DORINFO1.DEF"}) {
        DropFileResult other = read_drop_file(write(name, base_for(name)));
        ASSERT_TRUE(other.info) << other.error;
        EXPECT_EQ(other.info->screen_rows, 0) << name << " has no screen length";
    }

    // LF-only lines, a DOS end-of-file mark and no line end on the last line.
    std::string path = dir_ + "/DOOR32.SYS";
    std::ofstream(path, std::ios::binary) << "0\n0\n0\nX\n1\nReal Name\n\n10\n30\n1\n12\x1a";
    DropFileResult bare = read_drop_file(path);
    ASSERT_TRUE(bare.info) << bare.error;
    EXPECT_EQ(bare.info->node, 12);
    EXPECT_EQ(bare.info->comm_type, CommType::local);
    EXPECT_EQ(bare.info->user_name, "Real Name");
}

TEST_F(DropFileWriter, WordsAndCodesOfTheOtherTypes) {
    // Each type's own way of saying ANSI or none; -1 says the board does not know.
    struct Ansi {
        const char* file;
        std::size_t line;
        const char* text;
        bool ansi;
    } ansi_cases[] = {
        {"CHAIN.TXT", 14, "0", false},       {"CALLINFO.BBS", 6, "MONO", false},
        {"CALLINFO.BBS", 6, "color", true},  {"SFDOORS.DAT", 10, "FALSE", false},
        {"DOORFILE.SR", 2, "0 ", false},     {"DOORFILE.SR", 2, "-1", true},
        {"XTRN.DAT", 10, "No", false},       {"XTRN.DAT", 10, "Mono", true},
        {"TRIBBS.SYS", 6, "N", false},
    };
    for (const Ansi& c : ansi_cases) {
        SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(c.line) + " \"" + c.text + "\"");
        auto lines = base_for(c.file);
        lines[c.line - 1] = c.text;
        DropFileResult result = read_drop_file(write(c.file, lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->ansi, c.ansi);
        EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
    }

    // CALLINFO.BBS gives its speed as a digit: 5 a local login, 7 a speed it has no digit for.
    struct Speed {
        const char* code;
        int baud;
        bool given;
    } speeds[] = {{"0", 2400, true}, {"1", 300, true}, {"4", 19200, true}, {"5", 0, true}, {"7", 0, false}};
    for (const Speed& c : speeds) {
        SCOPED_TRACE(std::string("code ") + c.code);
        auto lines = base_for("CALLINFO.BBS");
        lines[1] = c.code;
        DropFileResult result = read_drop_file(write("CALLINFO.BBS", lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->baud, c.baud);
        EXPECT_EQ(result.info->origin(DropField::baud).from, c.given ? "line 2" : "");
        EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
    }
}

TEST_F(DropFileWriter, ChainTxtSecondsWithOrWithoutCents) {
    struct Case {
        const char* line_16;
        int minutes;  // 0: the file is refused
        const char* note;
    } cases[] = {
        {"    3600.00", 60, ""},
        {"3600", 60, ""},
        {"3599.99", 59, ""},
        {"3600.", 60, ""},
        {"32767", 546, ""},
        {"   -60.00", 1, "raised to 1"},
        {".00", 0, ""},
        {"36 00.00", 0, ""},
        {"3600.0x", 0, ""},
        {"3600 .00", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_16);
        auto lines = base_for("CHAIN.TXT");
        lines[15] = c.line_16;
        const std::string path = write("CHAIN.TXT", lines);
        DropFileResult result = read_drop_file(path);
        if (c.minutes == 0) {
            EXPECT_FALSE(result.info);
            EXPECT_EQ(result.error, path + ": line 16 (time left) is not a number: \"" +
                                        std::string(std::string_view(c.line_16).substr(
                                            std::string_view(c.line_16).find_first_not_of(' '))) +
                                        "\"");
            continue;
        }
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->time_left_minutes, c.minutes);
        if (*c.note) EXPECT_TRUE(has_note_containing(*result.info, c.note));
        else EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
    }
}

TEST_F(DropFileWriter, XtrnDatLinesMoveWithItsDoors) {
    // The fixture lists three doors on lines 33 to 35; give it none or twelve.
    for (const std::size_t doors : {std::size_t{0}, std::size_t{3}, std::size_t{12}}) {
        SCOPED_TRACE(std::to_string(doors) + " doors");
        auto lines = base_for("XTRN.DAT");
        lines.erase(lines.begin() + 32, lines.begin() + 35);
        lines.insert(lines.begin() + 32, doors, "A DOOR");
        lines[31] = std::to_string(doors);
        DropFileResult result = read_drop_file(write("XTRN.DAT", lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->real_name, "Johan Dalberg");
        EXPECT_EQ(result.info->origin(DropField::real_name).from, "line " + std::to_string(44 + doors));
        EXPECT_EQ(result.info->socket_handle, 7);
        EXPECT_EQ(result.info->origin(DropField::socket_handle).from, "line " + std::to_string(51 + doors));
        EXPECT_EQ(result.info->baud, 38400);
        // The lines before the doors stay where they are.
        EXPECT_EQ(result.info->node, 3);
        EXPECT_EQ(result.info->screen_rows, 24);
        EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
    }
    // Doors listed up to the last line and nothing after them: no real name, no socket.
    auto lines = base_for("XTRN.DAT");
    lines.resize(35);
    lines[34] = "LAST DOOR";
    DropFileResult result = read_drop_file(write("XTRN.DAT", lines));
    ASSERT_TRUE(result.info) << result.error;
    EXPECT_EQ(result.info->user_name, "Wavecrester");
    EXPECT_EQ(result.info->real_name, "");
    EXPECT_EQ(result.info->socket_handle, -1);
}

// DOOR.SYS line 42 as boards may write it: a bank read exactly up to 64
// bits, or refused with the line and why, and no bank then.
TEST_F(DropFileWriter, TheMinuteBankIsReadExactlyOrRefused) {
    struct Case {
        const char* line_42;
        std::optional<std::int64_t> bank;
        const char* refused;  // in the one note; nullptr: no note
    } cases[] = {
        {"15", 15, nullptr},
        {"  3000000000 ", 3000000000, nullptr},
        {"4294967295", 4294967295, nullptr},
        {"9223372036854775807", 9223372036854775807, nullptr},
        // An empty line 42 is no bank and no fault of the reader's.
        {"", std::nullopt, nullptr},
        {"9223372036854775808", std::nullopt, "\"9223372036854775808\" is beyond the 64 bits the door holds"},
        {"18446744073709551616", std::nullopt, "is beyond the 64 bits"},
        {"-50", std::nullopt, "\"-50\" is negative"},
        {"abc", std::nullopt, "\"abc\" is not a whole number"},
        {"12.5", std::nullopt, "is not a whole number"},
        {"12 minutes", std::nullopt, "is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("line 42 \"") + c.line_42 + "\"");
        auto lines = door_sys();
        lines[41] = c.line_42;
        const DropFileResult result = read_drop_file(write("DOOR.SYS", lines));
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->bank_minutes, c.bank);
        EXPECT_EQ(result.info->bank_refused.empty(), c.refused == nullptr) << result.info->bank_refused;
        if (c.refused) {
            ASSERT_EQ(result.info->notes.size(), 1u);
            EXPECT_EQ(result.info->notes[0], result.info->bank_refused);
            EXPECT_NE(result.info->notes[0].find("line 42 (time credits) "), std::string::npos);
            EXPECT_NE(result.info->notes[0].find(c.refused), std::string::npos) << result.info->notes[0];
        } else {
            EXPECT_TRUE(result.info->notes.empty()) << result.info->notes.front();
        }
    }
}

// The lines past DOOR32.SYS's eleventh stop the reader only together with
// an emulation that is none, the sign that every line moved by one.
TEST_F(DropFileWriter, ADoor32SysIsTakenForShiftedOnlyByBothSigns) {
    struct Case {
        const char* what;
        const char* emulation;
        std::vector<std::string> extra;  // the lines after the eleventh
        const char* error;               // nullptr: read
    } cases[] = {
        {"both, on line 12", "45", {"3"}, "line 12 \"3\" is past the 11 lines of a DOOR32.SYS file and line 10 "
                                         "(emulation) \"45\" is no value of it"},
        {"both, on line 13 after an empty 12th", "45", {"", "x"}, "line 13 \"x\""},
        {"an emulation that is no number", "ANSI", {"3"}, "line 10 (emulation) \"ANSI\""},
        {"blanks on line 12", "45", {"   "}, nullptr},
        {"an empty 12th line", "45", {""}, nullptr},
        {"the emulation right", "4", {"3", "more"}, nullptr},
        {"eleven lines", "45", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto lines = door32();
        lines[9] = c.emulation;
        lines.insert(lines.end(), c.extra.begin(), c.extra.end());
        const DropFileResult result = read_drop_file(write("DOOR32.SYS", lines));
        if (c.error) {
            EXPECT_FALSE(result.info);
            EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
            EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line";
        } else {
            ASSERT_TRUE(result.info) << result.error;
            EXPECT_EQ(result.info->time_left_minutes, 45);
        }
    }
}

// DOORFILE.SR's -1 is a time the board does not know, not one to clamp;
// any other time below 1 is raised as before.
TEST_F(DropFileWriter, DoorfileSrMinusOneIsATimeNotKnown) {
    auto lines = base_for("DOORFILE.SR");
    lines[6] = "-1";
    DropFileResult result = read_drop_file(write("DOORFILE.SR", lines));
    ASSERT_TRUE(result.info) << result.error;
    EXPECT_EQ(result.info->time_unknown, "line 7 (time left) \"-1\"");
    EXPECT_TRUE(result.info->notes.empty()) << "the start names what it plays instead";

    lines[6] = "-2";
    result = read_drop_file(write("DOORFILE.SR", lines));
    ASSERT_TRUE(result.info) << result.error;
    EXPECT_EQ(result.info->time_unknown, "");
    EXPECT_EQ(result.info->time_left_minutes, 1);
    EXPECT_TRUE(has_note_containing(*result.info, "time left -2 minutes raised to 1"));

    // Elsewhere -1 is no such word.
    auto door32_lines = door32();
    door32_lines[8] = "-1";
    result = read_drop_file(write("DOOR32.SYS", door32_lines));
    ASSERT_TRUE(result.info) << result.error;
    EXPECT_EQ(result.info->time_unknown, "");
    EXPECT_EQ(result.info->time_left_minutes, 1);
}

}  // namespace
}  // namespace zm
