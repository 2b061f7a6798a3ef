// A drop-file reader over arbitrary file bytes. Built once per file type:
// ZM_DROP_FILE_NAME names the file, and so the reader. Each input is read as
// the door guesses its board and once more as one board forced (chosen by
// the input's size), so every board's corrections meet every file.
// DORINFOn.DEF inputs begin with the node characters of the name. A file
// the board reads back (DOOR.SYS with its minute bank, EXITINFO.BBS with its
// time limit) is rewritten as the door writes it after a game: nothing but
// that field may change, and the reader must read the new value.
#include <algorithm>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fuzz_support.h"

#include "board/dropfile.h"
#include "board/write_back.h"

#ifndef ZM_DROP_FILE_NAME
#error "ZM_DROP_FILE_NAME must name the drop file, e.g. \"DOOR32.SYS\""
#endif

namespace {

using namespace zm;
using namespace zm::fuzz;

constexpr int BOARD_COUNT = 8;  // Board::unknown to Board::talisman

bool printable(std::string_view text) {
    for (char c : text)
        if (is_control(static_cast<unsigned char>(c))) return false;
    return true;
}

// A name as the game and the sysop see it: no control bytes, no blanks around it.
void check_name(const std::string& name, const char* what) {
    FUZZ_CHECK(printable(name), what);
    FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.back() != ' '), what);
}

void check(const DropFileResult& result) {
    if (!result.info) {
        FUZZ_CHECK(!result.error.empty(), "a failure without a reason");
        FUZZ_CHECK(printable(result.error), "a control byte in the reason (one line for the sysop)");
        return;
    }
    const DropInfo& info = *result.info;
    FUZZ_CHECK(!info.user_name.empty(), "an empty caller name");
    check_name(info.user_name, "the name shown badly");
    check_name(info.real_name, "the real name shown badly");
    check_name(info.alias, "the alias shown badly");
    FUZZ_CHECK(printable(info.board_name), "a control byte in the board name");
    FUZZ_CHECK(info.user_name == info.alias || info.user_name == info.real_name, "a name from nowhere");
    FUZZ_CHECK(info.time_left_minutes >= 1 && info.time_left_minutes <= 32767, "time left out of range");
    FUZZ_CHECK(info.node >= 1, "a node below 1");
    FUZZ_CHECK(printable(info.node_error), "a control byte in the node's line");
    FUZZ_CHECK(info.baud >= 0, "a negative speed");
    FUZZ_CHECK(info.screen_rows >= 0 && info.screen_rows <= 255, "a screen length out of range");

    // Every value the file gave says where it stands in it.
    auto from = [&](DropField field) { return !info.origin(field).from.empty(); };
    // A time the board says it does not know is the door's own.
    FUZZ_CHECK(from(DropField::time_left) || !info.time_unknown.empty(), "a time left from nowhere");
    FUZZ_CHECK(info.real_name.empty() || from(DropField::real_name), "a real name from nowhere");
    FUZZ_CHECK(info.alias.empty() || from(DropField::alias), "an alias from nowhere");
    FUZZ_CHECK(info.board_name.empty() || from(DropField::board_name), "a board name from nowhere");
    FUZZ_CHECK(info.baud == 0 || from(DropField::baud), "a speed from nowhere");
    FUZZ_CHECK(info.screen_rows == 0 || from(DropField::screen_rows), "a screen length from nowhere");
    FUZZ_CHECK(info.socket_handle == -1 || from(DropField::socket_handle), "a socket from nowhere");
    FUZZ_CHECK(!info.bank_minutes || from(DropField::bank_minutes), "a bank from nowhere");
    for (const FieldOrigin& origin : info.origins) {
        FUZZ_CHECK(printable(origin.from), "a control byte in a field's place");
        FUZZ_CHECK(printable(origin.correction), "a control byte in a correction");
    }
    for (const std::string& note : info.notes) {
        FUZZ_CHECK(!note.empty(), "an empty note");
        FUZZ_CHECK(printable(note), "a control byte in a note (one line in SYSTEM.LOG)");
    }
}

// DORINFOn.DEF gives its node in the name: the input's first byte says how
// many of the bytes after it (0 to 3, letters and digits kept) stand there.
std::string file_name(const std::uint8_t*& data, std::size_t& size) {
    const std::string name = ZM_DROP_FILE_NAME;
    if (!name.starts_with("DORINFO") || size == 0) return name;
    std::size_t count = std::min<std::size_t>(data[0] % 4, size - 1);
    std::string middle;
    for (std::size_t i = 1; i <= count; ++i) {
        const char c = static_cast<char>(data[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) middle += c;
    }
    data += count + 1;
    size -= count + 1;
    return "DORINFO" + middle + ".DEF";
}

// The lines of text with their line ends, split here on their own so that
// a fault in the door's own splitting shows.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, size));
        text.remove_prefix(size);
    }
    return lines;
}

void check_rewrite(const std::string& path, std::string_view original, const DropFileResult& read) {
    if (!read.info) return;
    const std::string name = ZM_DROP_FILE_NAME;
    const std::int64_t value = static_cast<std::int64_t>(original.size() * 7919 % 40000) - 1000;
    std::optional<std::string> rewritten;
    if (name == "DOOR.SYS") {
        rewritten = door_sys_with_bank(original, value);
        const auto before = lines_of(original);
        if (!rewritten) return;
        const auto after = lines_of(*rewritten);
        FUZZ_CHECK(after.size() == before.size(), "the rewrite changed the number of lines");
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
            if (i != DOOR_SYS_BANK_LINE - 1) FUZZ_CHECK(after[i] == before[i], "a line other than 42 changed");
    } else if (name == "EXITINFO.BBS") {
        rewritten = exitinfo_with_time_limit(original, value);
        FUZZ_CHECK(rewritten.has_value(), "a file the reader took has no time field to write");
        if (!rewritten) return;
        FUZZ_CHECK(rewritten->size() == original.size(), "the rewrite changed the size");
        std::size_t changed = 0;
        for (std::size_t i = 0; i < original.size() && i < rewritten->size(); ++i)
            changed += (*rewritten)[i] != original[i];
        FUZZ_CHECK(changed <= 2, "more than the time field changed");
    } else {
        return;
    }
    write_file(path, reinterpret_cast<const std::uint8_t*>(rewritten->data()), rewritten->size());
    const DropFileResult again = read_drop_file(path);
    FUZZ_CHECK(again.info.has_value(), "the rewritten file cannot be read");
    if (!again.info) return;
    if (name == "DOOR.SYS") {
        const FieldOrigin& bank = again.info->origin(DropField::bank_minutes);
        if (bank.correction.empty())
            FUZZ_CHECK(again.info->bank_minutes == std::max<std::int64_t>(value, 0), "the bank reads back otherwise");
    } else if (again.info->origin(DropField::time_left).correction.empty()) {
        const std::int64_t minutes = std::clamp<std::int64_t>(value, 1, 32767);
        FUZZ_CHECK(again.info->time_left_minutes == minutes, "the time limit reads back otherwise");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch_dir() + file_name(data, size);
    write_file(path, data, size);

    const DropFileResult guessed = read_drop_file(path);
    check(guessed);
    check_rewrite(path, std::string_view(reinterpret_cast<const char*>(data), size), guessed);
    write_file(path, data, size);
    DropReadOptions forced;
    forced.board = static_cast<Board>(size % BOARD_COUNT);
    check(read_drop_file(path, forced));
    ::unlink(path.c_str());  // the next input may name another node
    return 0;
}
