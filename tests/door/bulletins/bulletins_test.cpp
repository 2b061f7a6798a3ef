// The score bulletins: the ANSI screen drawn by a real terminal emulator,
// the plain text beside it, the page read back by an HTML parser and by a
// browser, and the files as nodes write them at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bulletins/bulletins.h"
#include "support/vterm_grid.h"

namespace zm {
namespace {

namespace fs = std::filesystem;
using test::VtermGrid;

// Names as the log may hold them: sequences for a terminal, markup for a
// browser, a byte a terminal reads as the start of a sequence.
const std::string MARKUP_NAME = "Mary <script>alert(1)</script> & \"Q\" 'S'";
const std::string ESCAPE_NAME = "Bob\x1b[2J\x1b]0;owned\x07";
const std::string CSI_NAME = "\x9bZed";

PlayLogScores sample_scores() {
    PlayLogScores scores;
    scores.date = {22, 12, 2026};
    scores.highest_line = "01/01/26 010 050 OLD WINNER";
    scores.today_line = "22/12/26 004 020 " + CSI_NAME;
    scores.today_lines = {"22/12/26 004 020 " + CSI_NAME, "22/12/26 003 000 " + ESCAPE_NAME,
                          "22/12/26 005 012 " + MARKUP_NAME};
    return scores;
}

// The sample's screen as a caller sees it, in box glyphs.
const std::vector<std::string> SAMPLE_SCREEN = {
    "╔" + std::string() + "═════════════════════════════════════════════════════════════════════════════" + "╗",
    "║  HzW's Zephyrmandolin  DD/MM/YY TRN WIN PLAYERSNAME                         ║",
    "╠═════════════════════════════════════════════════════════════════════════════╣",
    "║  Highest Topscore Is : 01/01/26 010 050 OLD WINNER                          ║",
    "║  Today's Topscore Is : 22/12/26 004 020 ?Zed                                ║",
    "╚═════════════════════════════════════════════════════════════════════════════╝",
    "",
    "  Today's players (22/12/26), newest first:",
    "   22/12/26 004 020 ?Zed",
    "   22/12/26 003 000 Bob?[2J?]0;owned?",
    "   22/12/26 005 012 Mary <script>alert(1)</script> & \"Q\" 'S'",
};

// The same screen in the plain file's frame.
std::string in_ascii_frame(std::string row) {
    const std::pair<std::string, char> glyphs[] = {{"╔", '+'}, {"╗", '+'}, {"╠", '+'}, {"╣", '+'},
                                                   {"╚", '+'}, {"╝", '+'}, {"═", '-'}, {"║", '|'}};
    for (const auto& [glyph, ascii] : glyphs)
        for (std::size_t at; (at = row.find(glyph)) != std::string::npos;) row.replace(at, glyph.size(), 1, ascii);
    return row;
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "the file ends with CR LF";
    return lines;
}

// A temporary directory of the test's own, removed at its end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zm-bulletins-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Ran {
    int status = -1;
    std::string out;  // standard output and error together
};
Ran run(const std::string& command) {
    Ran ran;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return ran;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

bool have_program(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

// ---- The screen files ----------------------------------------------------------------

TEST(BulletinScreens, TheAnsiFileDrawsTheViewersTopScoresAndTodaysPlayersInColour) {
    const std::string ansi = bulletin_ansi(sample_scores());
    VtermGrid grid(80, 30, Charset::Cp437);
    grid.feed(ansi);
    for (std::size_t row = 0; row < SAMPLE_SCREEN.size(); ++row)
        EXPECT_EQ(trimmed(grid.text(static_cast<int>(row))), SAMPLE_SCREEN[row]) << "row " << row + 1;
    // Nothing after the last line: no name moved the cursor or cleared the
    // screen on its way.
    EXPECT_EQ(trimmed(grid.text(static_cast<int>(SAMPLE_SCREEN.size()))), "");
    EXPECT_EQ(grid.cursor().row, static_cast<int>(SAMPLE_SCREEN.size()));
    EXPECT_EQ(grid.cursor().col, 0);

    // The viewer's colours: the frame bright blue, the top score's label
    // bright red, a player's date bright cyan and his name light grey.
    struct Colour {
        const char* what;
        int row, col, fg;
        bool bold;
    } colours[] = {
        {"frame", 0, 0, 4, true},
        {"Highest", 3, 4, 1, true},
        {"Topscore", 3, 12, 3, true},
        {"today's top text", 4, 26, 5, true},
        {"a player's date", 8, 3, 6, true},
        {"his turns", 8, 12, 3, true},
        {"his winnings", 8, 16, 5, true},
        {"his name", 8, 20, 7, false},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.what);
        const test::GridCell cell = grid.cell(c.row, c.col);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bold, c.bold);
    }
    // Ends with the colours reset, for whatever the board shows next.
    EXPECT_TRUE(ansi.ends_with("\r\n\x1b[0m"));
}

TEST(BulletinScreens, TheTextFileShowsTheSameInPlainCharacters) {
    struct Case {
        const char* what;
        PlayLogScores scores;
        std::vector<std::string> screen;
    };
    PlayLogScores nobody;
    nobody.date = {1, 2, 2027};
    PlayLogScores long_name = nobody;
    long_name.today_lines = {"01/02/27 001 001 " + std::string(300, 'N')};
    long_name.today_line = long_name.highest_line = long_name.today_lines[0];
    std::vector<std::string> nobody_screen(SAMPLE_SCREEN.begin(), SAMPLE_SCREEN.begin() + 7);
    nobody_screen[3] = "║  Highest Topscore Is : Sorry No Winners Today !!                            ║";
    nobody_screen[4] = "║  Today's Topscore Is : Sorry No Winners Today !!                            ║";
    nobody_screen.push_back("  Nobody has played today (01/02/27).");
    std::vector<std::string> long_screen(SAMPLE_SCREEN.begin(), SAMPLE_SCREEN.begin() + 7);
    long_screen[3] = "║  Highest Topscore Is : 01/02/27 001 001 " + std::string(33, 'N') + "   ║";
    long_screen[4] = "║  Today's Topscore Is : 01/02/27 001 001 " + std::string(33, 'N') + "   ║";
    long_screen.push_back("  Today's players (01/02/27), newest first:");
    // Cut where the frame ends, so that no board's screen wraps it.
    long_screen.push_back("   01/02/27 001 001 " + std::string(59, 'N'));
    const Case cases[] = {
        {"players with names from outside", sample_scores(), SAMPLE_SCREEN},
        {"nobody today", nobody, nobody_screen},
        {"a name longer than a line", long_name, long_screen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = bulletin_text(c.scores);
        for (const char byte : text)
            ASSERT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\r' && byte != '\n')
                << "control byte " << static_cast<int>(byte);
        const std::vector<std::string> lines = crlf_lines(text);
        ASSERT_EQ(lines.size(), c.screen.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], in_ascii_frame(c.screen[i])) << "line " << i + 1;
            EXPECT_LE(lines[i].size(), 79u) << "line " << i + 1;
        }
        // The ANSI file draws the same text.
        VtermGrid grid(80, 30, Charset::Cp437);
        grid.feed(bulletin_ansi(c.scores));
        for (std::size_t i = 0; i < c.screen.size(); ++i)
            EXPECT_EQ(trimmed(grid.text(static_cast<int>(i))), c.screen[i]) << "row " << i + 1;
    }
}

// ---- The page ------------------------------------------------------------------------------

// What the page's readers must find in it, as XPath expressions and what
// they read.
struct PageRead {
    const char* xpath;
    std::string text;
};
const std::vector<PageRead> SAMPLE_PAGE_READS = {
    {"string(//title)", "Zephyrmandolin top scores"},
    {"count(//script)", "0"},
    {"count(//*[@*[starts-with(name(), 'on')]])", "0"},
    {"string(//table[@id='top-scores']/tbody/tr[1]/td[4])", "OLD WINNER"},
    {"string(//table[@id='top-scores']/tbody/tr[2]/td[1])", "22/12/26"},
    // 0x9B is a letter of the code page: ¢ on the page.
    {"string(//table[@id='top-scores']/tbody/tr[2]/td[4])", "\u00a2Zed"},
    {"count(//table[@id='today']/tbody/tr)", "3"},
    {"string(//table[@id='today']/tbody/tr[1]/td[4])", "\u00a2Zed"},
    {"string(//table[@id='today']/tbody/tr[2]/td[4])", "Bob?[2J?]0;owned?"},
    {"string(//table[@id='today']/tbody/tr[3]/td[4])", MARKUP_NAME},
    {"string(//table[@id='today']/tbody/tr[3]/td[2])", "005"},
    {"string(//table[@id='today']/tbody/tr[3]/td[3])", "012"},
};

void expect_page_reads(const std::string& file, const std::vector<PageRead>& reads) {
    for (const PageRead& read : reads) {
        SCOPED_TRACE(read.xpath);
        const Ran ran = run("xmllint --html --xpath \"" + std::string(read.xpath) + "\" " + file);
        EXPECT_EQ(ran.status, 0) << ran.out;
        // Some versions of xmllint end the result with a line end.
        std::string out = ran.out;
        if (out.ends_with('\n')) out.pop_back();
        EXPECT_EQ(out, read.text);
    }
}

TEST(BulletinPage, AnHtmlParserReadsItWithoutAnErrorAndFindsTheNamesAsText) {
    ASSERT_TRUE(have_program("xmllint")) << "xmllint (libxml2-utils) is missing: make test installs it";
    TempDir dir;
    write_file(dir / "scores.html", bulletin_page(sample_scores()));
    const Ran parsed = run("xmllint --html --noout " + (dir / "scores.html"));
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(parsed.out, "") << "the parser's complaints";
    expect_page_reads(dir / "scores.html", SAMPLE_PAGE_READS);

    PlayLogScores nobody;
    nobody.date = {1, 2, 2027};
    write_file(dir / "nobody.html", bulletin_page(nobody));
    EXPECT_EQ(run("xmllint --html --noout " + (dir / "nobody.html")).out, "");
    expect_page_reads(dir / "nobody.html",
                      {{"string(//table[@id='top-scores']/tbody/tr[2]/td)", "Sorry No Winners Today !!"},
                       {"string(//p[@id='today'])", "Nobody has played today (01/02/27)."},
                       {"count(//table[@id='today'])", "0"}});
}

// A browser builds the page's document as the board's web visitors get it:
// its DOM, dumped and read back, holds the names as text and no script.
TEST(BulletinPage, HeadlessChromiumRendersTheNamesAsText) {
    if (!have_program("chromium")) GTEST_SKIP() << "chromium is not installed (make test installs it)";
    ASSERT_TRUE(have_program("xmllint")) << "xmllint (libxml2-utils) is missing: make test installs it";
    TempDir dir;
    write_file(dir / "scores.html", bulletin_page(sample_scores()));
    fs::create_directory(dir / "profile");
    // Its own profile, nothing fetched from anywhere; the timeout only
    // keeps a browser that hangs from holding the run.
    const Ran dumped = run("{ timeout 300 chromium --headless --no-sandbox --disable-gpu --no-first-run"
                           " --disable-background-networking --disable-component-update --disable-sync"
                           " --disable-extensions --host-resolver-rules='MAP * ~NOTFOUND'"
                           " --user-data-dir=" + (dir / "profile") +
                           " --dump-dom file://" + (dir / "scores.html") + " > " + (dir / "dom.html") + " 2> " +
                           (dir / "chromium.err") + "; }");
    ASSERT_EQ(dumped.status, 0) << read_file(dir / "chromium.err");
    expect_page_reads(dir / "dom.html", SAMPLE_PAGE_READS);
}

// ---- The files --------------------------------------------------------------------------

TEST(BulletinFiles, AreWrittenWholeAndLeaveNoTemporaryFile) {
    TempDir dir;
    const PlayLogScores scores = sample_scores();
    // Left by doors killed while writing: this node's dead one's go; a live
    // process's, and another node's, are not this door's to remove.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string alive = std::to_string(::getppid());
    for (const std::string& name : {".SCORES.ANS.7." + std::to_string(dead) + ".tmp",
                                    ".scores.html.7." + std::to_string(dead) + ".tmp",
                                    ".SCORES.ANS.7." + alive + ".tmp", ".SCORES.ANS.8." + std::to_string(dead) + ".tmp"})
        std::ofstream(dir / name) << "half";
    EXPECT_EQ(write_bulletins(dir.path(), scores, 7), "");
    EXPECT_EQ(read_file(dir / "SCORES.ANS"), bulletin_ansi(scores));
    EXPECT_EQ(read_file(dir / "SCORES.ASC"), bulletin_text(scores));
    EXPECT_EQ(read_file(dir / "scores.html"), bulletin_page(scores));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"SCORES.ANS", "SCORES.ASC", "scores.html", ".SCORES.ANS.7." + alive + ".tmp",
                                            ".SCORES.ANS.8." + std::to_string(dead) + ".tmp"}));

    // A directory that is not there names the first file and why.
    EXPECT_EQ(write_bulletins(dir / "missing", scores, 7),
              "cannot write " + (dir / "missing") + "/SCORES.ANS: No such file or directory");
}

// Nodes ending at once: each writes through its own temporary file, so
// every file is always one node's whole bulletin.
TEST(BulletinFiles, NodesWritingAtOnceLeaveOneWholeFileEach) {
    TempDir dir;
    constexpr int NODES = 6;
    constexpr int WRITES = 40;
    std::vector<PlayLogScores> each(NODES);
    for (int node = 0; node < NODES; ++node) {
        each[node] = sample_scores();
        // Sizes differ, so that a file pieced together would show.
        each[node].today_lines.assign(static_cast<std::size_t>(node * 3 + 1),
                                      "22/12/26 001 001 NODE " + std::to_string(node + 1));
    }
    std::vector<pid_t> children;
    for (int node = 0; node < NODES; ++node) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < WRITES; ++i) failed += !write_bulletins(dir.path(), each[node], node + 1).empty();
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a node's write failed";
    }
    struct File {
        const char* name;
        std::string (*bytes)(const PlayLogScores&);
    } files[] = {{"SCORES.ANS", bulletin_ansi}, {"SCORES.ASC", bulletin_text}, {"scores.html", bulletin_page}};
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        const std::string found = read_file(dir / file.name);
        bool whole = false;
        for (const PlayLogScores& scores : each) whole = whole || found == file.bytes(scores);
        EXPECT_TRUE(whole) << "not one node's whole file";
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 3u) << "a temporary file was left";
}

}  // namespace
}  // namespace zm
