// Text from outside the door (the caller's name, the board's name, the
// play log's lines) on the caller's terminal: control bytes never reach it
// as they are, and in UTF-8 output the letters among them stay letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/door_process.h"

namespace zm::test {
namespace {

// The 8-bit introducers of control sequences, and what they are as code
// page 437 letters.
constexpr std::string_view INTRODUCERS = "\x90\x9b\x9c\x9d\x9e\x9f";
constexpr std::string_view INTRODUCER_LETTERS = "É¢£¥₧ƒ";

struct OutsideByte {
    const char* what;
    char byte;
    const char* cp437;  // as a code page 437 terminal gets it
    const char* utf8;   // as a UTF-8 terminal gets it
};

const std::vector<OutsideByte> OUTSIDE_BYTES = {
    {"DCS", '\x90', "?", "É"},        {"CSI", '\x9b', "?", "¢"},        {"ST", '\x9c', "?", "£"},
    {"OSC", '\x9d', "?", "¥"},        {"PM", '\x9e', "?", "₧"},         {"APC", '\x9f', "?", "ƒ"},
    {"ESC", '\x1b', "?", "?"},        {"BEL", '\x07', "?", "?"},        {"^A, a colour code", '\x01', "?", "?"},
    {"^L", '\x0c', "?", "?"},         {"DEL", '\x7f', "?", "?"},        {"0x9A, a letter", '\x9a', "\x9a", "Ü"},
    {"0x8F, a letter", '\x8f', "\x8f", "Å"},
};

std::size_t count_in(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A hand-edited play log: a line of another day for each byte, the first
// with the best score of all.
std::string hand_edited_log() {
    std::string log;
    for (std::size_t i = 0; i < OUTSIDE_BYTES.size(); ++i)
        log += format_text("01/01/20 001 %03d Row%02zu", i == 0 ? 900 : 1, i) + OUTSIDE_BYTES[i].byte + "Name\r\n";
    return log;
}

// A local DORINFO1.DEF: the board's name and the caller's, 60 minutes, ANSI.
std::string dorinfo(const std::string& board, const std::string& first, const std::string& last) {
    const std::vector<std::string> lines = {board, "Sys", "Op", "COM0", "0 BAUD,N,8,1", "0", first, last,
                                            "Town", "1", "10", "60", "0"};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

TEST(DoorOutsideText, ControlBytesFromOutsideAreQuestionMarksAndLettersStayLetters) {
    const std::string board = "Board" + std::string(INTRODUCERS) + "\x1b[2J";
    const std::string first = "\x90va";
    const std::string last = "X" + std::string(INTRODUCERS.substr(1));
    const std::string stored_name = first + " " + last;  // as the play log keeps it
    const WinningSecond win = winning_second(std::time(nullptr));
    for (const char* charset : {"cp437", "utf8"}) {
        SCOPED_TRACE(charset);
        const bool cp437 = std::string_view(charset) == "cp437";
        TempDir dir;
        prepare_system_dir(dir);
        dir.write("HZWSLOTS.LOG", hand_edited_log());
        dir.write("DORINFO1.DEF", dorinfo(board, first, last));
        DoorProcess door({"--dropfile", dir.path() + "DORINFO1.DEF", "--system-dir", dir.path(), "--charset",
                          charset, "--idle-timeout", "30"},
                         DoorSetup{.frozen_second = win.second});
        ASSERT_TRUE(door.started());
        ASSERT_TRUE(door.wait_until(game_screen_drawn)) << door.picture();
        // The banner's stretch for the board's name: 26 columns from (29, 2),
        // in bright yellow.
        const std::string name = std::string(cp437 ? "Board??????" : "BoardÉ¢£¥₧ƒ") + "?[2J";
        EXPECT_EQ(door.screen().now().field(2, 29, 26), name + std::string(26 - 15, ' ')) << door.picture();
        for (int column = 29; column < 29 + 15; ++column) {
            const GridCell cell = door.screen().grid().cell(1, column - 1);
            EXPECT_TRUE(cell.bold && cell.fg == 3) << "column " << column;
        }

        door.send("p");
        ASSERT_TRUE(wait_for_winning_turn(door)) << door.picture();
        door.send("q");
        ASSERT_TRUE(door.wait_for("To Continue.")) << door.picture();
        door.send("\r");
        EXPECT_EQ(door.wait_exit(), 0);

        // The name is stored as the drop file gives it, whatever the caller's terminal.
        const std::string log = dir.read("HZWSLOTS.LOG");
        EXPECT_TRUE(log.ends_with(" " + stored_name + "\r\n")) << log;

        // The viewer's last page, as the caller reads it.
        const CallerScreen& screen = door.screen();
        const std::optional<std::size_t> last_page =
            screen.find([](const ScreenMoment& m) { return m.shows("PLAYERSNAME") && m.shows("To Continue."); });
        ASSERT_TRUE(last_page) << door.picture();
        std::string viewer;
        for (const std::string& row : screen.moment(*last_page).rows) viewer += row + "\n";
        const std::string shown_name = cp437 ? "?va X?????" : "Éva X¢£¥₧ƒ";
        // Today's top score and the caller's own line in the list.
        EXPECT_EQ(count_in(viewer, shown_name), 2u) << viewer;
        for (std::size_t i = 0; i < OUTSIDE_BYTES.size(); ++i) {
            const OutsideByte& b = OUTSIDE_BYTES[i];
            SCOPED_TRACE(b.what);
            const std::string shown = format_text("Row%02zu", i) + (cp437 ? cp437_shown(b.cp437) : b.utf8) + "Name";
            // The best score of all is the first row's line.
            EXPECT_EQ(count_in(viewer, shown), i == 0 ? 2u : 1u) << viewer;
        }
        if (cp437) {
            // The bytes themselves: a terminal that reads 8-bit controls
            // must never get one.
            for (char byte : INTRODUCERS)
                EXPECT_EQ(door.output().find(byte), std::string::npos) << "byte " << static_cast<int>(byte & 0xFF);
        } else {
            EXPECT_TRUE(screen.showed(INTRODUCER_LETTERS));
        }
    }
}

}  // namespace
}  // namespace zm::test
