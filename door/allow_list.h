// The peers a service on the machine's socket engine may serve over rlogin,
// which trusts whoever connects to say who the caller is: a list of
// addresses and networks, each optionally naming the board behind it.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zm {

struct AllowEntry {
    int family = AF_INET;                    // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> address{};  // network order; 4 bytes used for AF_INET
    int prefix_bits = 32;                    // 0 to 32, or 0 to 128
    std::string board;                       // "" or the board's short name, for NAME@BOARD
    std::string text;                        // as written, for messages
};

struct AllowList {
    std::vector<AllowEntry> entries;
};

// Entries "ADDR[/BITS][=BOARD]", separated by commas or line ends; blanks
// around them and lines starting with '#' are ignored. nullopt with *error
// naming the first entry that is none.
std::optional<AllowList> parse_allow_list(std::string_view text, std::string* error);

// --allow's value: a file of entries when it names a regular file (an
// absolute or ./ path), else the entries themselves.
std::optional<AllowList> load_allow_list(const std::string& value, std::string* error);

// The first entry whose network holds the peer (an IPv4 peer seen through
// an IPv6 socket as ::ffff:a.b.c.d matches IPv4 entries), or nullptr.
const AllowEntry* allowed_peer(const AllowList& list, const sockaddr_storage& peer);

// The peer's address as text ("192.0.2.7", "2001:db8::1"), for log lines.
std::string peer_text(const sockaddr_storage& peer);

}  // namespace zm
