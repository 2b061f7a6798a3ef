// Each board's door entry in the guide fits the field the board keeps it
// in: a board cuts a longer entry without a word, and the door then starts
// with an option left without its value, or a path cut to another's.
//
// The guide marks each entry as a fenced block labelled "door-entry BOARD",
// the entry its one line, and gives its length on the first line after
// the block ("70 characters; ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The field each board keeps the entry in, as long as it is known to be:
// the characters it stores. 0: no length known, only the count is checked.
struct BoardField {
    const char* board;  // the block's label after "door-entry "
    std::size_t length;
    const char* field;
};
constexpr BoardField FIELDS[] = {
    {"synchronet", 100, "SCFG's Command Line"},
    {"wwiv", 79, "the chain editor's Filename"},
    {"mystic", 0, "the menu item's data"},
};

const BoardField* field_of(const std::string& board) {
    for (const BoardField& field : FIELDS)
        if (board == field.board) return &field;
    return nullptr;
}

struct Entry {
    std::string where;  // "boards.md:297"
    std::string board;
    std::vector<std::string> lines;
    std::string count_line;  // the first line with text after the block
};

std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The guide's pages, README included.
std::vector<fs::path> guide_pages() {
    std::vector<fs::path> pages{ZM_README};
    for (const auto& entry : fs::directory_iterator(ZM_DOCS_DIR))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

constexpr std::string_view LABEL = "```door-entry ";

std::vector<Entry> entries_in(const fs::path& page, std::vector<std::string>& unmarked) {
    const std::vector<std::string> lines = lines_of(page);
    // A line that runs the door with a board's code for a value (%f, %E, %#):
    // a door entry, which must be marked.
    const std::regex entry_like("zephyrmandolin .*%[A-Za-z#*]");
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string where = page.filename().string() + ":" + std::to_string(i + 1);
        if (!lines[i].starts_with(LABEL)) {
            if (std::regex_search(lines[i], entry_like)) unmarked.push_back(where + ": " + lines[i]);
            continue;
        }
        Entry entry{where, lines[i].substr(LABEL.size()), {}, {}};
        for (++i; i < lines.size() && lines[i] != "```"; ++i) entry.lines.push_back(lines[i]);
        for (++i; i < lines.size() && entry.count_line.empty(); ++i) entry.count_line = lines[i];
        --i;
        entries.push_back(entry);
    }
    return entries;
}

TEST(GuideDoorEntries, EachFitsItsBoardsFieldAndIsCountedRight) {
    std::vector<std::string> unmarked;
    std::vector<Entry> entries;
    for (const fs::path& page : guide_pages()) {
        std::vector<Entry> found = entries_in(page, unmarked);
        entries.insert(entries.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(unmarked.empty()) << "door entries outside a door-entry block:\n" << testing::PrintToString(unmarked);
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.where + " (" + entry.board + ")");
        const BoardField* field = field_of(entry.board);
        ASSERT_NE(field, nullptr) << "no field known for the board " << entry.board;
        ASSERT_EQ(entry.lines.size(), 1u) << "a door entry is one line";
        const std::string& line = entry.lines[0];
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; }))
            << "ASCII, one byte a character";
        if (field->length > 0) {
            EXPECT_LE(line.size(), field->length) << field->field << ": " << line;
        }
        EXPECT_TRUE(entry.count_line.starts_with(std::to_string(line.size()) + " characters"))
            << "the guide's count: \"" << entry.count_line << "\" for " << line.size();
    }
    // The boards whose field has a length have their entry in the guide.
    for (const BoardField& field : FIELDS) {
        if (field.length == 0) continue;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.board == field.board; }))
            << "no door-entry block for " << field.board;
    }
}

}  // namespace
