/*
 * Turns text into a list of address entries and matches a connected peer against it. Each line is
 * cut at its commas, each trimmed item is checked and stored by parse_entry, and parse returns
 * either the whole list or a message about the items it refused. load_allow_list puts a file read
 * in front of the same path. allowed_peer then compares raw address bytes, which relies on parsing
 * having cleared the host bits of each entry. No state is kept between calls.
 */
#include "service/allow_list.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "records/files.h"

namespace zm {

namespace {

// A list is a sysop's few lines; anything near this is a wrong file.
constexpr std::size_t ALLOW_FILE_LIMIT = 64 * 1024;
// The message in parse_entry spells out this number, so the two change together.
constexpr std::size_t MAX_BOARD_LENGTH = 12;
// How much of a bad entry a message quotes.
constexpr std::size_t QUOTED_LENGTH = 60;

// '\r' is here so that files with CRLF line ends parse like others; '\n' is not needed, as parse
// has already split the text there.
constexpr std::string_view BLANKS = " \t\r";

std::string_view trimmed(std::string_view text) {
    // Text of blanks only must leave early: substr with npos as its start would throw.
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// The entry as a message may show it: a file may hold any bytes.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < QUOTED_LENGTH; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    // The limit counts bytes of the entry, so one of exactly 60 is quoted whole and gets no dots.
    if (text.size() > QUOTED_LENGTH) out += "...";
    return out + "\"";
}

bool board_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Clears the bits past the prefix, so an entry written with a host's
// address ("192.0.2.7/24") stands for its network.
void clear_host_bits(AllowEntry& entry) {
    const std::size_t length = entry.family == AF_INET ? 4 : 16;
    for (std::size_t i = 0; i < length; ++i) {
        const int kept = entry.prefix_bits - static_cast<int>(i) * 8;
        if (kept >= 8) continue;
        // The test for kept <= 0 also keeps the shift in range: with /0, byte 15 of an IPv6
        // address would otherwise be shifted by 128 bits, which is undefined.
        entry.address[i] &= kept <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - kept));
    }
}

// One entry, already trimmed and not empty; "" or what is wrong with it.
std::string parse_entry(std::string_view text, AllowEntry& entry) {
    entry = AllowEntry{};
    entry.text = std::string(text);
    std::string_view address = text;
    std::string_view bits;
    bool has_bits = false;

    if (const std::size_t equals = address.find('='); equals != std::string_view::npos) {
        const std::string_view board = address.substr(equals + 1);
        address = address.substr(0, equals);
        if (board.empty()) return "no board name after '='";
        if (board.size() > MAX_BOARD_LENGTH) return "the board name is longer than 12 characters";
        for (char c : board)
            if (!board_char(c)) return "a board name has only letters, digits, '-' and '_'";
        entry.board = std::string(board);
    }
    if (const std::size_t slash = address.find('/'); slash != std::string_view::npos) {
        bits = address.substr(slash + 1);
        address = address.substr(0, slash);
        has_bits = true;
    }
    if (address.empty()) return "no address";

    // inet_pton wants a terminated string and no blanks around it.
    const std::string address_text(address);
    if (::inet_pton(AF_INET, address_text.c_str(), entry.address.data()) == 1) {
        entry.family = AF_INET;
        entry.prefix_bits = 32;
    } else if (::inet_pton(AF_INET6, address_text.c_str(), entry.address.data()) == 1) {
        entry.family = AF_INET6;
        entry.prefix_bits = 128;
    } else {
        return "not an IPv4 or IPv6 address";
    }

    if (has_bits) {
        const int most = entry.prefix_bits;
        // At most three digits keep value at 999 or less, so the sum below cannot overflow before
        // it is compared with most.
        if (bits.empty() || bits.size() > 3) return "the prefix is not a number of bits from 0 to " + std::to_string(most);
        int value = 0;
        for (char c : bits) {
            if (c < '0' || c > '9') return "the prefix is not a number of bits from 0 to " + std::to_string(most);
            value = value * 10 + (c - '0');
        }
        if (value > most) return "the prefix is not a number of bits from 0 to " + std::to_string(most);
        entry.prefix_bits = value;
    }
    clear_host_bits(entry);
    return {};
}

// One wrong entry refuses the whole list, but parsing goes on to collect the others. error may be
// null.
std::optional<AllowList> parse(std::string_view text, bool name_lines, std::string* error) {
    AllowList list;
    std::string wrongs;
    int line_number = 0;
    std::size_t line_start = 0;
    // With <=, text that ends without a line end still has its last line read, and empty text
    // gives one empty line. The step to line_end + 1 then passes size() and ends the loop.
    while (line_start <= text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        ++line_number;

        if (trimmed(line).starts_with('#')) continue;
        std::size_t item_start = 0;
        while (item_start <= line.size()) {
            std::size_t item_end = line.find(',', item_start);
            if (item_end == std::string_view::npos) item_end = line.size();
            const std::string_view item = trimmed(line.substr(item_start, item_end - item_start));
            item_start = item_end + 1;
            if (item.empty()) continue;

            AllowEntry entry;
            const std::string wrong = parse_entry(item, entry);
            if (!wrong.empty()) {
                // Every entry that is none, so that one look at --check
                // names them all.
                wrongs += (wrongs.empty() ? "" : "; ") +
                          (name_lines ? "line " + std::to_string(line_number) + ": " : std::string()) +
                          quoted(item) + ": " + wrong;
                continue;
            }
            list.entries.push_back(std::move(entry));
        }
    }
    if (!wrongs.empty()) {
        if (error) *error = wrongs;
        return std::nullopt;
    }
    // Text of blanks and comments alone is an error too, not a list that matches nobody.
    if (list.entries.empty()) {
        if (error) *error = "no address in the list";
        return std::nullopt;
    }
    return list;
}

// A bare "allow.txt" is no path here; it is parsed as an entry and refused.
bool names_file(const std::string& value) {
    return value.starts_with('/') || value.starts_with("./") || value.starts_with("../");
}

bool in_network(const AllowEntry& entry, const std::uint8_t* address) {
    int bits = entry.prefix_bits;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((address[i] & mask) != entry.address[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<AllowList> parse_allow_list(std::string_view text, std::string* error) {
    return parse(text, text.find('\n') != std::string_view::npos, error);
}

std::optional<AllowList> load_allow_list(const std::string& value, std::string* error) {
    if (!names_file(value)) return parse_allow_list(value, error);
    std::string bytes;
    std::string why;
    if (!read_regular_file(value, ALLOW_FILE_LIMIT, bytes, &why)) {
        if (error) *error = value + ": " + why;
        return std::nullopt;
    }
    std::string wrong;
    // Calls parse itself, so that even a file of one line has its line number named.
    std::optional<AllowList> list = parse(bytes, true, &wrong);
    if (!list && error) *error = value + ": " + wrong;
    return list;
}

// The first match wins, so a narrow network with its own board must stand before a wider one that
// holds it. The result points into list.entries and is good only while the list lives unchanged.
const AllowEntry* allowed_peer(const AllowList& list, const sockaddr_storage& peer) {
    // An IPv4 peer is matched in both forms: as itself against IPv4
    // entries, and as ::ffff:a.b.c.d against IPv6 ones, however its socket
    // saw it.
    std::uint8_t v4[4];
    // Filled for both families, while v4 is set only when has_v4 is true.
    std::uint8_t v6[16];
    bool has_v4 = false;
    if (peer.ss_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, &peer, sizeof in);
        std::memcpy(v4, &in.sin_addr, 4);
        static constexpr std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        std::memcpy(v6, mapped_prefix, 12);
        std::memcpy(v6 + 12, v4, 4);
        has_v4 = true;
    } else if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &peer, sizeof in6);
        std::memcpy(v6, &in6.sin6_addr, 16);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            std::memcpy(v4, v6 + 12, 4);
            has_v4 = true;
        }
    } else {
        return nullptr;
    }
    for (const AllowEntry& entry : list.entries) {
        // has_v4 is tested first because v4 holds no value for a native IPv6 peer.
        if (entry.family == AF_INET ? has_v4 && in_network(entry, v4) : in_network(entry, v6)) return &entry;
    }
    return nullptr;
}

std::string peer_text(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, &peer, sizeof in);
        if (::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return text;
    } else if (peer.ss_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, &peer, sizeof in6);
        // The IPv4 caller behind a mapped address is the one to name.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            if (::inet_ntop(AF_INET, in6.sin6_addr.s6_addr + 12, text, sizeof text)) return text;
        } else if (::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text)) {
            return text;
        }
    } else if (peer.ss_family == AF_UNIX) {
        return "a local socket";
    }
    // Also reached when inet_ntop fails, so the result is never empty.
    return "an unknown address";
}

}  // namespace zm
