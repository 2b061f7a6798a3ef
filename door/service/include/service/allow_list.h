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
    std::array<std::uint8_t, 16> address{};  // the network, host bits clear; 4 bytes for AF_INET
    int prefix_bits = 32;                    // 0 to 32, or 0 to 128
    std::string board;                       // "" or 1 to 12 of A-Z a-z 0-9 - _, for NAME@BOARD
    std::string text;                        // as written, for messages
};

struct AllowList {
    std::vector<AllowEntry> entries;
};

// Entries "ADDR[/BITS][=BOARD]", separated by commas or line ends; blanks
// around them, empty ones and lines starting with '#' are ignored. ADDR is
// IPv4 or IPv6 as inet_pton reads it; without BITS the entry is that one
// host. nullopt with *error naming each entry that is none (and its line,
// when the text has more than one), or saying that no entry is there.
std::optional<AllowList> parse_allow_list(std::string_view text, std::string* error);

// --allow's value: when it is a path (starting with '/', "./" or "../"),
// the regular file there, whose errors name the path and the line; else
// the entries themselves.
std::optional<AllowList> load_allow_list(const std::string& value, std::string* error);

// The first entry whose network holds the peer, or nullptr (always for a
// peer that is neither IPv4 nor IPv6). An IPv4 peer is the same peer however
// its socket saw it, as a.b.c.d or as ::ffff:a.b.c.d: it matches IPv4
// entries and IPv6 ones that hold its mapped form (::ffff:0:0/96, ::/0).
const AllowEntry* allowed_peer(const AllowList& list, const sockaddr_storage& peer);

// The peer's address as text ("192.0.2.7", "2001:db8::1"; a mapped IPv4
// peer as IPv4), for log lines.
std::string peer_text(const sockaddr_storage& peer);

}  // namespace zm
