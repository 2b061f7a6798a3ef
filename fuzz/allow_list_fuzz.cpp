// The rlogin allow list over arbitrary text. A list that parses has entries
// of a known family with prefixes within its bits, no host bits set, board
// names as NAME@BOARD wants them, and the same entries again when written
// back as text and read; each entry's own network holds its first address,
// and matching arbitrary peers of any family never fails.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"

#include "service/allow_list.h"

namespace {

// An empty name passes, because an entry without a board carries one and written() then leaves out
// the "=" part. The ranges are spelled out in ASCII so that no locale can widen what counts as a
// letter.
bool board_ok(const std::string& board) {
    if (board.size() > 12) return false;
    for (char c : board)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Looks at all 16 bytes for either family: for IPv4 the 12 bytes past the address keep no bits, so
// they must be zero too. Expects a known family and a prefix within its bits, which the caller
// checks first.
bool host_bits_clear(const zm::AllowEntry& entry) {
    const int length = entry.family == AF_INET ? 4 : 16;
    for (int i = 0; i < 16; ++i) {
        const int kept = i < length ? entry.prefix_bits - i * 8 : 0;
        if (kept >= 8) continue;
        // For an IPv4 /20, byte 2 keeps 20 - 16 = 4 bits, giving mask 0xf0, so its low four bits
        // must be zero; byte 3 gets -4 and mask 0. Testing kept <= 0 first avoids an undefined
        // shift: with /0, byte 15 would shift by 128.
        const unsigned mask = kept <= 0 ? 0 : (0xffu << (8 - kept)) & 0xffu;
        if ((entry.address[i] & ~mask & 0xffu) != 0) return false;
    }
    return true;
}

std::string written(const zm::AllowEntry& entry) {
    char text[INET6_ADDRSTRLEN] = {};
    FUZZ_CHECK(inet_ntop(entry.family, entry.address.data(), text, sizeof text), "an address that cannot be written");
    std::string out = std::string(text) + "/" + std::to_string(entry.prefix_bits);
    if (!entry.board.empty()) out += "=" + entry.board;
    return out;
}

// Reads 4 bytes for AF_INET and 16 for any other family, in network order, and leaves the port
// zero. Copying with memcpy avoids writing to the storage through a pointer of another type.
sockaddr_storage as_peer(int family, const std::uint8_t* address) {
    sockaddr_storage storage{};
    if (family == AF_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, address, 4);
        std::memcpy(&storage, &in, sizeof in);
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, address, 16);
        std::memcpy(&storage, &in6, sizeof in6);
    }
    return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // Peers to match come first so that the list keeps the rest of the input.
    std::uint8_t peers[3][16];
    // 0 is IPv4, 1 IPv6 and 2 a local socket, one choice for all three peers. The provider takes
    // integers from the end of the input and raw bytes from its front, so the list text lies
    // between them.
    const int peer_family = provider.ConsumeIntegralInRange<int>(0, 2);
    for (auto& bytes : peers) provider.ConsumeData(bytes, sizeof bytes);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    std::string error;
    const auto list = zm::parse_allow_list(text, &error);
    if (!list) {
        FUZZ_CHECK(!error.empty(), "refused without a reason");
        return 0;
    }
    FUZZ_CHECK(!list->entries.empty(), "a list of no entries");

    std::string again;
    for (const zm::AllowEntry& entry : list->entries) {
        FUZZ_CHECK(entry.family == AF_INET || entry.family == AF_INET6, "an entry of no known family");
        FUZZ_CHECK(entry.prefix_bits >= 0 && entry.prefix_bits <= (entry.family == AF_INET ? 32 : 128),
                   "prefix bits beyond the family's");
        FUZZ_CHECK(host_bits_clear(entry), "host bits set in a network");
        FUZZ_CHECK(board_ok(entry.board), "a board name unfit for NAME@BOARD");
        FUZZ_CHECK(!entry.text.empty() && text.find(entry.text) != std::string::npos, "an entry not as written");
        // Asks only that some entry matches, not this one, since another entry in the list may
        // hold the same address.
        FUZZ_CHECK(zm::allowed_peer(*list, as_peer(entry.family, entry.address.data())) != nullptr,
                   "an entry's network does not hold its own address");
        if (!again.empty()) again += ',';
        again += written(entry);
    }

    const auto reread = zm::parse_allow_list(again, &error);
    // This has to come before the loop below: it aborts on a failed parse or another count, so
    // reread can be dereferenced and one index serves both lists.
    FUZZ_CHECK(reread && reread->entries.size() == list->entries.size(), "written back, the list reads otherwise");
    for (std::size_t i = 0; i < list->entries.size(); ++i) {
        const zm::AllowEntry& a = list->entries[i];
        const zm::AllowEntry& b = reread->entries[i];
        // The entries' text is not compared, as written() may spell the same network differently
        // from the input.
        FUZZ_CHECK(a.family == b.family && a.address == b.address && a.prefix_bits == b.prefix_bits &&
                       a.board == b.board,
                   "written back, an entry reads otherwise");
    }

    for (const auto& bytes : peers) {
        sockaddr_storage peer{};
        if (peer_family == 2) {
            // A peer of another family, as a socketpair gives.
            peer.ss_family = AF_UNIX;
            FUZZ_CHECK(zm::allowed_peer(*list, peer) == nullptr, "a local socket allowed");
        } else {
            peer = as_peer(peer_family == 0 ? AF_INET : AF_INET6, bytes);
            const zm::AllowEntry* entry = zm::allowed_peer(*list, peer);
            // A match must point into the list's own entries, not at a copy; no match is fine for
            // an arbitrary peer.
            FUZZ_CHECK(!entry || (entry >= list->entries.data() && entry < list->entries.data() + list->entries.size()),
                       "a match outside the list");
            if (peer_family == 0) {
                // The same IPv4 peer seen through an IPv6 socket.
                std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
                std::memcpy(mapped + 12, bytes, 4);
                const sockaddr_storage seen = as_peer(AF_INET6, mapped);
                FUZZ_CHECK(zm::allowed_peer(*list, seen) == entry, "a mapped peer matched otherwise");
                FUZZ_CHECK(zm::peer_text(seen) == zm::peer_text(peer), "a mapped peer named otherwise");
            }
        }
        FUZZ_CHECK(!zm::peer_text(peer).empty(), "a peer without a name");
    }
    return 0;
}
