// The wire encoder over output shaped like the door's: host texts with
// colour codes through the translator, cursor moves, clears, CR LF, the
// cursor saved and restored, SGR of any kind, erases, screen-file bytes
// and now and then a stray byte, cut into flushes anywhere (also inside a
// sequence or a character). Both streams go into libvterm: after every
// flush the two screens and cursors must be the same, and after the last
// (the door's last bytes) the attributes in force too.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_support.h"

#include "support/vterm_grid.h"
#include "terminal/output_translator.h"
#include "terminal/wire_encoder.h"

namespace {

using zm::Charset;

constexpr std::size_t LONGEST_STREAM = 6000;

// Host text: letters, spaces, colour codes, line ends, code page 437.
std::string host_text(FuzzedDataProvider& data) {
    static constexpr unsigned char PIECES[] = {'a', 'B', 'z', '0', ' ', ' ', ' ', '.', ':', 0x01, 0x02, 0x03,
                                               0x04, 0x06, 0x07, 0x11, '\n', '\r', 0xB0, 0xB2, 0xC4, 0xCD,
                                               0xDB, 0xFF, 0x80, 0x9B, 0x7F, '\b', 0x0C};
    std::string text;
    const int length = data.ConsumeIntegralInRange(1, 24);
    for (int i = 0; i < length; ++i)
        text += static_cast<char>(PIECES[data.ConsumeIntegralInRange<std::size_t>(0, sizeof PIECES - 1)]);
    return text;
}

std::string sgr(FuzzedDataProvider& data) {
    static constexpr int CODES[] = {0, 1, 4, 5, 7, 8, 30, 31, 33, 34, 36, 37, 40, 41, 42, 44, 47, 0, 1, 22, 39, 49, 2, 91};
    std::string s = "\x1b[";
    const int count = data.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        if (i) s += ';';
        if (data.ConsumeIntegralInRange(0, 30) == 0) {
            s += "38;5;" + std::to_string(data.ConsumeIntegral<std::uint8_t>());
        } else {
            const int code = CODES[data.ConsumeIntegralInRange<std::size_t>(0, std::size(CODES) - 1)];
            if (code || data.ConsumeBool()) s += std::to_string(code);  // ESC[;m is a reset too
        }
    }
    return s + 'm';
}

std::string piece(FuzzedDataProvider& data, zm::OutputTranslator& translator, const zm::TerminalMode& mode) {
    const auto number = [&data](int most) { return std::to_string(data.ConsumeIntegralInRange(0, most)); };
    switch (data.ConsumeIntegralInRange(0, 15)) {
        case 0:
        case 1:
        case 2:
            if (data.ConsumeBool()) translator.reset();  // as the door does after its asides
            return translator.translate(host_text(data), mode);
        case 3:
        case 4:
            return translator.move_cursor(data.ConsumeIntegralInRange(1, 82), data.ConsumeIntegralInRange(1, 27), mode);
        case 5:
            return "\x1b[2J";
        case 6:
            return "\r\n";
        case 7:
            return data.ConsumeBool() ? "\x1b[s" : "\x1b[u";
        case 8:
            return sgr(data);
        case 9: {
            static constexpr char FINALS[] = "ABCDJK";
            const char final = FINALS[data.ConsumeIntegralInRange(0, 5)];
            return "\x1b[" + (data.ConsumeBool() ? number(final == 'J' || final == 'K' ? 3 : 90) : "") + final;
        }
        case 10:
            return "\x1b[" + number(30) + ";" + number(90) + (data.ConsumeBool() ? "H" : "f");
        case 11: {
            // A line of a screen file: colours with backgrounds, blocks, CR LF.
            std::string line = "\x1b[0;" + std::to_string(30 + data.ConsumeIntegralInRange(0, 7)) + ";" +
                               std::to_string(40 + data.ConsumeIntegralInRange(0, 7)) + "m";
            line += std::string(static_cast<std::size_t>(data.ConsumeIntegralInRange(0, 80)), '\xdb');
            return translator.translate(line + "\r\n", mode);
        }
        case 12:
            return std::string(static_cast<std::size_t>(data.ConsumeIntegralInRange(1, 12)), ' ');
        case 13:
            // The last columns and the bottom row, where wrapping and scrolling begin.
            return "\x1b[" + std::to_string(data.ConsumeIntegralInRange(23, 26)) + ";" +
                   std::to_string(data.ConsumeIntegralInRange(76, 81)) + "H";
        case 14:
            // Rare: most stray bytes end all modelling for the rest of the run.
            if (data.ConsumeIntegralInRange(0, 31) == 0)
                return std::string(1, static_cast<char>(data.ConsumeIntegral<std::uint8_t>()));
            return "\a";
        default: {
            static constexpr const char* OTHERS[] = {"\x1b[2L", "\x1b[3G", "\x1b[?25l", "\x1b" "7", "\x1b" "8",
                                                     "\x1b[1;5r", "\t", "\x1b[6n", "\xe4\xb8\xad", "\xe2\x96"};
            if (data.ConsumeIntegralInRange(0, 15) != 0) return "\x1b[K";
            return OTHERS[data.ConsumeIntegralInRange<std::size_t>(0, std::size(OTHERS) - 1)];
        }
    }
}

// The bytes readable in a report: escapes and controls spelled out.
std::string shown(const std::string& bytes) {
    std::string s;
    for (unsigned char b : bytes) {
        if (b == 0x1b) {
            s += "\\e";
        } else if (b < 0x20 || b >= 0x7f) {
            static constexpr char HEX[] = "0123456789abcdef";
            s += "\\x";
            s += HEX[b >> 4];
            s += HEX[b & 15];
        } else {
            s += static_cast<char>(b);
        }
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    const Charset charset = data.ConsumeBool() ? Charset::Cp437 : Charset::Utf8;
    const bool size_known = data.ConsumeBool();
    // Where the encoder is not told the size, the screen may be any at least the door's.
    const bool wider = !size_known && data.ConsumeBool();
    const int columns = wider ? 100 : 80, rows = wider ? 30 : 25;
    zm::WireEncoder encoder(charset, size_known ? zm::ScreenSize{80, 25} : zm::ScreenSize{});
    zm::OutputTranslator translator;
    const zm::TerminalMode mode{charset, true, true};
    zm::test::VtermGrid raw(columns, rows, charset), lean(columns, rows, charset);

    std::vector<std::string> flushes(1);
    std::size_t total = 0;
    while (data.remaining_bytes() > 0 && total < LONGEST_STREAM) {
        const std::string p = piece(data, translator, mode);
        total += p.size();
        switch (data.ConsumeIntegralInRange(0, 7)) {
            case 0:
                flushes.back() += p;
                flushes.emplace_back();
                break;
            case 1: {
                const std::size_t cut = data.ConsumeIntegralInRange<std::size_t>(0, p.size());
                flushes.back() += p.substr(0, cut);
                flushes.emplace_back(p.substr(cut));
                break;
            }
            default:
                flushes.back() += p;
        }
    }

    std::string story = std::string(charset == Charset::Cp437 ? "cp437" : "utf8") +
                        (size_known ? ", size told" : ", size not told") + ", a " + std::to_string(columns) + "x" +
                        std::to_string(rows) + " screen\n";
    for (std::size_t i = 0; i < flushes.size(); ++i) {
        const std::string& flush = flushes[i];
        // Now and then the caller's ANSI is off for a flush.
        const bool ansi = flush.size() % 23 != 7;
        const std::string sent = encoder.encode(flush, ansi, i + 1 == flushes.size());
        raw.feed(flush);
        lean.feed(sent);
        story += "flush " + shown(flush) + "\n sent " + shown(sent) + "\n";
        const std::string differences = raw.differences(lean);
        FUZZ_CHECK(differences.empty(), (story + differences).c_str());
    }
    // The attributes in force after the last call show on what comes next.
    raw.feed("#@ ");
    lean.feed("#@ ");
    const std::string differences = raw.differences(lean);
    FUZZ_CHECK(differences.empty(), (story + "then #@ on both\n" + differences).c_str());
    return 0;
}
