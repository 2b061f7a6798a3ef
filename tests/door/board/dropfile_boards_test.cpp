// Every board's drop files as that board writes them, read into the caller
// record: which board the door takes the file for, every field, where the
// time and the name came from, and what the board's habits made it correct.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/dropfile.h"
#include "support/door_test_support.h"

namespace zm {
namespace {

namespace fs = std::filesystem;
using test::row_environment;
using test::row_getenv;
using test::TempDir;

const std::string BOARDS = std::string(ZM_DROPFILE_FIXTURES) + "/boards/";

// The fixtures copied with one modification time, as a board writes its
// files for a call: a checkout leaves files changed later with later times.
void copy_written_at_once(const std::string& to) {
    fs::copy(BOARDS, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const fs::file_time_type at = fs::file_time_type::clock::now();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(to))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), at);
}

struct Row {
    const char* file;         // under boards/
    const char* environment;  // what the board sets for the door, or null
    DropFileType type;
    Board board;
    const char* reason;  // a piece of the board's reason; "" when none
    const char* user_name;
    const char* real_name;
    const char* alias;
    int minutes;
    const char* time_from;
    const char* name_from;  // of the field the user name is
    int node;
    int baud;
    bool ansi;
    int rows;
    const char* board_name;
    int socket_handle;
    std::optional<int> bank;
    // A piece of each correction made; none: every field as written.
    std::vector<const char*> corrections;
};

const Row ROWS[] = {
    // ---- Synchronet: LF; its chat handle where DOOR.SYS and TRIBBS.SYS have the alias.
    {"synchronet/DOOR32.SYS", nullptr, DropFileType::door32_sys, Board::synchronet, "line 4", "Wavecrester",
     "Johan Dalberg", "Wavecrester", 45, "line 9", "line 7", 3, 38400, true, 0, "", -1, std::nullopt, {}},
    {"synchronet/DOOR.SYS", nullptr, DropFileType::door_sys, Board::synchronet, "cut to 8", "Wavecrester",
     "Wavecrester", "", 45, "line 19", "line 10", 3, 38400, true, 24, "", -1, 15, {"chat handle"}},
    {"synchronet/DOOR.SYS", "SBBSNODE=/sbbs/node3/", DropFileType::door_sys, Board::synchronet, "$SBBSNODE",
     "Wavecrester", "Wavecrester", "", 45, "line 19", "line 10", 3, 38400, true, 24, "", -1, 15, {"chat handle"}},
    // Upper-cased, the node in hex in the name; nothing tells the board without its environment.
    {"synchronet/DORINFOA.DEF", nullptr, DropFileType::dorinfo_def, Board::unknown, "", "WAVECRESTER",
     "WAVECRESTER", "", 45, "line 12", "lines 7 and 8", 10, 38400, true, 0, "HARBOR LIGHTS", -1, std::nullopt,
     {}},
    {"synchronet/DORINFOA.DEF", "SBBSNODE=/sbbs/node10/", DropFileType::dorinfo_def, Board::synchronet,
     "$SBBSNODE", "WAVECRESTER", "WAVECRESTER", "", 45, "line 12", "lines 7 and 8", 10, 38400, true, 0,
     "HARBOR LIGHTS", -1, std::nullopt, {}},
    {"synchronet/CHAIN.TXT", nullptr, DropFileType::chain_txt, Board::unknown, "", "WAVECRESTER",
     "JOHAN DALBERG", "WAVECRESTER", 45, "line 16", "line 2", 1, 38400, true, 24, "Harbor Lights", -1,
     std::nullopt, {"2700 seconds taken as 45 minutes"}},
    {"synchronet/CHAIN.TXT", "SBBSNODE=/sbbs/node3/", DropFileType::chain_txt, Board::synchronet, "$SBBSNODE",
     "WAVECRESTER", "JOHAN DALBERG", "WAVECRESTER", 45, "line 16", "line 2", 1, 38400, true, 24,
     "Harbor Lights", -1, std::nullopt, {"2700 seconds taken as 45 minutes"}},
    // Speed code 6 is 38400.
    {"synchronet/CALLINFO.BBS", nullptr, DropFileType::callinfo_bbs, Board::synchronet, "36 lines",
     "Wavecrester", "Wavecrester", "", 45, "line 5", "line 1", 3, 38400, true, 24, "", -1, std::nullopt, {}},
    {"synchronet/SFDOORS.DAT", nullptr, DropFileType::sfdoors_dat, Board::synchronet, "file type",
     "Wavecrester", "Wavecrester", "", 45, "line 7", "line 2", 3, 38400, true, 0, "", -1, std::nullopt, {}},
    // ANSI "1 " with its blank.
    {"synchronet/DOORFILE.SR", nullptr, DropFileType::doorfile_sr, Board::synchronet, "file type",
     "Wavecrester", "Johan Dalberg", "Wavecrester", 45, "line 7", "line 1", 1, 38400, true, 24, "", -1,
     std::nullopt, {}},
    // Three doors on line 32: the real name on 47, the socket on 54.
    {"synchronet/XTRN.DAT", nullptr, DropFileType::xtrn_dat, Board::synchronet, "file type", "Wavecrester",
     "Johan Dalberg", "Wavecrester", 45, "line 9", "line 1", 3, 38400, true, 24, "Harbor Lights", 7,
     std::nullopt, {"2700 seconds taken as 45 minutes"}},
    {"synchronet/TRIBBS.SYS", nullptr, DropFileType::tribbs_sys, Board::synchronet, "19 lines", "Wavecrester",
     "Wavecrester", "", 45, "line 7", "line 2", 3, 38400, true, 0, "Harbor Lights", -1, std::nullopt,
     {"chat handle"}},

    // ---- WWIV: lower-case names, line ends mixed; seconds in DOOR32.SYS, comm type 0 with its socket.
    {"wwiv/door32.sys", nullptr, DropFileType::door32_sys, Board::wwiv, "line 4", "SLY FOX", "JOHAN DALBERG",
     "SLY FOX", 60, "line 9", "line 7", 1, 38400, true, 0, "Harbor Lights", 5, std::nullopt,
     {"WWIV writes seconds here", "3600 seconds taken as 60 minutes", "comm type 0", "DORINFO1.DEF"}},
    {"wwiv/door.sys", nullptr, DropFileType::door_sys, Board::wwiv, "line 14", "SLY FOX", "JOHAN DALBERG",
     "SLY FOX", 60, "line 19", "line 36", 1, 38400, true, 25, "Harbor Lights", -1, 20, {"DORINFO1.DEF"}},
    // The issue's own case: the alias of line 2 and 60 minutes from "    3600.00".
    {"wwiv/chain.txt", nullptr, DropFileType::chain_txt, Board::wwiv, ".00", "SLY FOX", "JOHAN DALBERG",
     "SLY FOX", 60, "line 16", "line 2", 1, 38400, true, 25, "Harbor Lights", -1, std::nullopt,
     {"3600 seconds taken as 60 minutes"}},
    // 31 lines: no node line; speed code 3 is 9600.
    {"wwiv/callinfo.bbs", nullptr, DropFileType::callinfo_bbs, Board::wwiv, "31 lines", "JOHAN DALBERG",
     "JOHAN DALBERG", "", 60, "line 5", "line 1", 1, 9600, true, 25, "Harbor Lights", -1, std::nullopt,
     {"DORINFO1.DEF"}},
    // The whole alias on line 7, line 8 empty.
    {"wwiv/dorinfo1.def", nullptr, DropFileType::dorinfo_def, Board::unknown, "", "SLY FOX", "SLY FOX", "", 60,
     "line 12", "lines 7 and 8", 1, 38400, true, 0, "Harbor Lights", -1, std::nullopt, {}},

    // ---- Mystic: LF; comm type 2 with handle 0 on Linux.
    {"mystic/door32.sys", nullptr, DropFileType::door32_sys, Board::mystic, "line 4", "Night Jar", "Anna Ek",
     "Night Jar", 30, "line 9", "line 7", 2, 38400, true, 0, "Night Owl", 0, std::nullopt,
     {"handle 0", "DORINFO1.DEF"}},
    {"mystic/DOOR.SYS", nullptr, DropFileType::door_sys, Board::unknown, "", "Night Jar", "Anna Ek",
     "Night Jar", 30, "line 19", "line 36", 2, 38400, true, 24, "Night Owl", -1, 0, {"DORINFO1.DEF"}},
    // A local login: "KB" for the speed.
    {"mystic/CHAIN.TXT", nullptr, DropFileType::chain_txt, Board::unknown, "", "Night Jar", "Anna Ek",
     "Night Jar", 30, "line 16", "line 2", 1, 0, true, 24, "Night Owl", -1, std::nullopt,
     {"1800 seconds taken as 30 minutes"}},
    {"mystic/DORINFO1.DEF", nullptr, DropFileType::dorinfo_def, Board::unknown, "", "Night Jar", "Night Jar", "",
     30, "line 12", "lines 7 and 8", 1, 38400, true, 0, "Night Owl", -1, std::nullopt, {}},

    // ---- ENiGMA before its 2026 change: CR LF, the same 546 / 15360 / 256 for every caller.
    {"enigma-before/door32.sys", nullptr, DropFileType::door32_sys, Board::enigma, "546", "Sly Fox",
     "Johan Dalberg", "Sly Fox", 546, "line 9", "line 7", 2, 115200, true, 0, "Harbor Lights", -1, std::nullopt,
     {"546 for every caller", "handle -1", "its board's name here"}},
    {"enigma-before/DOOR.SYS", nullptr, DropFileType::door_sys, Board::enigma, "NOPE", "Sly Fox",
     "Johan Dalberg", "Sly Fox", 256, "line 19", "line 36", 2, 57600, true, 25, "Harbor Lights", -1, std::nullopt,
     {"256 for every caller", "no bank known", "DORINFO1.DEF"}},
    // The first word of the name on both name lines.
    {"enigma-before/DORINFO1.DEF", nullptr, DropFileType::dorinfo_def, Board::enigma, "alike", "Sly", "Sly", "",
     546, "line 12", "lines 7 and 8", 1, 57600, true, 0, "Harbor Lights", -1, std::nullopt,
     {"taken once", "546 for every caller"}},

    // ---- ENiGMA after it: real values; its DOOR32.SYS has nothing only it writes.
    {"enigma-after/door32.sys", nullptr, DropFileType::door32_sys, Board::unknown, "", "Sly Fox", "Johan Dalberg",
     "Sly Fox", 45, "line 9", "line 7", 2, 115200, true, 0, "", 0, std::nullopt, {}},
    {"enigma-after/DOOR.SYS", nullptr, DropFileType::door_sys, Board::enigma, "NOPE", "Sly Fox",
     "Johan Dalberg", "Sly Fox", 45, "line 19", "line 36", 10, 57600, true, 25, "", -1, std::nullopt,
     {"no bank known"}},
    // Node 10 is DORINFO0.DEF there.
    {"enigma-after/DORINFO0.DEF", nullptr, DropFileType::dorinfo_def, Board::enigma, "alike", "Sly", "Sly", "",
     45, "line 12", "lines 7 and 8", 10, 57600, true, 0, "Harbor Lights", -1, std::nullopt, {"taken once"}},

    // ---- Magicka: CR LF; comm type 2 and the caller's socket, "SECRET", 25 rows for everybody.
    {"magicka/door32.sys", nullptr, DropFileType::door32_sys, Board::magicka, "line 4", "karlh", "Karl Holm",
     "karlh", 60, "line 9", "line 7", 1, 38400, true, 0, "Northern Lights BBS", 7, std::nullopt,
     {"names the caller's socket", "DORINFO1.DEF"}},
    {"magicka/door.sys", nullptr, DropFileType::door_sys, Board::magicka, "SECRET", "karlh", "Karl Holm",
     "karlh", 60, "line 19", "line 36", 1, 38400, true, 0, "Northern Lights BBS", -1, 0,
     {"no screen length known", "DORINFO1.DEF"}},

    // ---- EleBBS: CR LF; an empty last line more than the format has.
    {"elebbs/DOOR32.SYS", nullptr, DropFileType::door32_sys, Board::elebbs, "line 4", "Eva", "Eva Strand", "Eva",
     25, "line 9", "line 7", 4, 38400, true, 0, "NIGHT OWL BBS", 4, std::nullopt, {"DORINFO1.DEF"}},
    // Known by the later EXITINFO.BBS it writes beside every drop file.
    {"elebbs/DOOR.SYS", nullptr, DropFileType::door_sys, Board::elebbs, "EXITINFO.BBS", "Eva", "Eva Strand", "Eva",
     25, "line 19", "line 36", 4, 38400, true, 24, "NIGHT OWL BBS", -1, 0, {"DORINFO1.DEF"}},
    // "BAUD-R" on an error-free link; graphics 3 (RIP) shows ANSI.
    {"elebbs/DORINFO1.DEF", nullptr, DropFileType::dorinfo_def, Board::elebbs, "EXITINFO.BBS", "EVA STRAND",
     "EVA STRAND", "", 25, "line 12", "lines 7 and 8", 1, 38400, true, 0, "NIGHT OWL BBS", -1, std::nullopt, {}},

    // ---- Talisman: the generic files.
    {"talisman/door32.sys", nullptr, DropFileType::door32_sys, Board::talisman, "line 4", "Lighthouse",
     "Lars Berg", "Lighthouse", 40, "line 9", "line 7", 5, 38400, true, 0, "", -1, std::nullopt, {}},
    {"talisman/door.sys", nullptr, DropFileType::door_sys, Board::unknown, "", "Lighthouse", "Lars Berg",
     "Lighthouse", 40, "line 19", "line 36", 5, 0, true, 24, "", -1, 0, {}},
};

TEST(DropFileBoards, EachBoardsFilesGiveTheCallerRecord) {
    TempDir boards;
    copy_written_at_once(boards.path());
    for (const Row& row : ROWS) {
        SCOPED_TRACE(std::string(row.file) + (row.environment ? std::string(" with ") + row.environment : ""));
        row_environment = row.environment;
        DropReadOptions options;
        options.getenv = row_getenv;
        const DropFileResult result = read_drop_file(boards.path() + row.file, options);
        row_environment = nullptr;
        ASSERT_TRUE(result.info) << result.error;
        const DropInfo& info = *result.info;

        EXPECT_EQ(info.type, row.type);
        EXPECT_EQ(info.board, row.board);
        if (*row.reason) {
            EXPECT_NE(info.board_reason.find(row.reason), std::string::npos) << info.board_reason;
        } else {
            EXPECT_EQ(info.board_reason, "");
        }

        EXPECT_EQ(info.user_name, row.user_name);
        EXPECT_EQ(info.real_name, row.real_name);
        EXPECT_EQ(info.alias, row.alias);
        EXPECT_EQ(info.time_left_minutes, row.minutes);
        EXPECT_EQ(info.origin(DropField::time_left).from, row.time_from);
        const DropField name_field = !info.alias.empty() ? DropField::alias : DropField::real_name;
        EXPECT_EQ(info.origin(name_field).from, row.name_from);
        EXPECT_EQ(info.node, row.node);
        EXPECT_EQ(info.node_error, "");
        EXPECT_EQ(info.baud, row.baud);
        EXPECT_EQ(info.ansi, row.ansi);
        EXPECT_EQ(info.screen_rows, row.rows);
        EXPECT_EQ(info.board_name, row.board_name);
        EXPECT_EQ(info.socket_handle, row.socket_handle);
        EXPECT_EQ(info.bank_minutes, row.bank);

        std::string corrections;
        for (const FieldOrigin& origin : info.origins)
            if (!origin.correction.empty()) corrections += origin.correction + "\n";
        for (const char* piece : row.corrections)
            EXPECT_NE(corrections.find(piece), std::string::npos) << "\"" << piece << "\" in:\n" << corrections;
        if (row.corrections.empty()) {
            EXPECT_EQ(corrections, "");
        }
        // A board's own file makes no value senseless.
        EXPECT_TRUE(info.notes.empty()) << info.notes.front();
    }
}

// A board name from the DORINFO1.DEF beside a file without one only when
// the board wrote both for the same call; a name in the file itself wins.
TEST(DropFileBoards, BoardNameFromTheDorinfoWrittenAtTheSameTime) {
    struct Case {
        const char* what;
        const char* drop;      // under magicka/ or enigma-before/
        int dorinfo_older_by;  // seconds
        const char* board_name;
        const char* from;
    };
    const Case cases[] = {
        {"written together", "magicka/door32.sys", 0, "Northern Lights BBS", "DORINFO1.DEF line 1"},
        {"within the same few seconds", "magicka/door32.sys", 5, "Northern Lights BBS", "DORINFO1.DEF line 1"},
        {"left from an earlier call", "magicka/door32.sys", 6, "", ""},
        {"an hour older", "magicka/door.sys", 3600, "", ""},
        // ENiGMA's line 4 is its board's name: no need of the DORINFO1.DEF.
        {"a name of its own", "enigma-before/door32.sys", 3600, "Harbor Lights", "line 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.drop) + ", DORINFO1.DEF " + c.what);
        TempDir dir;
        const std::string board = std::string(c.drop).substr(0, std::string(c.drop).find('/') + 1);
        fs::copy(BOARDS + c.drop, dir.path() + "drop");
        fs::rename(dir.path() + "drop", dir.path() + std::string(c.drop).substr(board.size()));
        fs::copy(BOARDS + board + "DORINFO1.DEF", dir.path() + "DORINFO1.DEF");
        const fs::file_time_type at = fs::file_time_type::clock::now();
        fs::last_write_time(dir.path() + std::string(c.drop).substr(board.size()), at);
        fs::last_write_time(dir.path() + "DORINFO1.DEF", at - std::chrono::seconds(c.dorinfo_older_by));

        const DropFileResult result = read_drop_file(dir.path() + std::string(c.drop).substr(board.size()), {});
        ASSERT_TRUE(result.info) << result.error;
        EXPECT_EQ(result.info->board_name, c.board_name);
        EXPECT_EQ(result.info->origin(DropField::board_name).from, c.from);
    }
}

}  // namespace
}  // namespace zm
