// The rlogin allow list: entries read as the sysop writes them or refused
// with the entry and line named, peers matched by network in both address
// families (an IPv4 peer however its socket saw it), and a file read only
// when the value is a path, and only as a regular file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "service/allow_list.h"
#include "support/door_test_support.h"

namespace zm::test {
namespace {

// A peer as getpeername gives it: IPv4 text makes an AF_INET address,
// IPv6 text (mapped ones included) an AF_INET6 one.
sockaddr_storage peer(const char* text) {
    sockaddr_storage storage{};
    sockaddr_in in{};
    sockaddr_in6 in6{};
    if (::inet_pton(AF_INET, text, &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        in.sin_port = htons(40000);
        std::memcpy(&storage, &in, sizeof in);
    } else if (::inet_pton(AF_INET6, text, &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(40000);
        std::memcpy(&storage, &in6, sizeof in6);
    } else {
        ADD_FAILURE() << "not an address: " << text;
    }
    return storage;
}

// The entry's network written back as text.
std::string network(const AllowEntry& entry) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(entry.family, entry.address.data(), text, sizeof text);
    return std::string(text) + "/" + std::to_string(entry.prefix_bits);
}

TEST(AllowList, ReadsEntriesAsWritten) {
    struct Case {
        const char* text;
        const char* networks;  // each entry's network and board, space-separated
    };
    constexpr Case cases[] = {
        // A bare address is that one host.
        {"127.0.0.1", "127.0.0.1/32"},
        {"2001:db8::1", "2001:db8::1/128"},
        {"::ffff:192.0.2.7", "::ffff:192.0.2.7/128"},
        // Host bits past the prefix are the sysop's shorthand for the network.
        {"192.0.2.77/24", "192.0.2.0/24"},
        {"10.1.2.3/9", "10.0.0.0/9"},
        {"2001:db8:abcd:12ff::9/52", "2001:db8:abcd:1000::/52"},
        {"0.0.0.0/0,::/0", "0.0.0.0/0 ::/0"},
        {"203.0.113.9/32, ::1/128", "203.0.113.9/32 ::1/128"},
        // Boards, blanks, empty items, comments and both line ends.
        {"192.0.2.0/24=DOVE-NET", "192.0.2.0/24=DOVE-NET"},
        {" 10.0.0.1=a_1 , ,2001:db8::/32=FidoBoard12,", "10.0.0.1/32=a_1 2001:db8::/32=FidoBoard12"},
        {"# door-server hubs\n\n  10.0.0.1=HUB\r\n  # old: 10.0.0.2\n10.0.0.3,10.0.0.4\n",
         "10.0.0.1/32=HUB 10.0.0.3/32 10.0.0.4/32"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string error;
        const auto list = parse_allow_list(cases[i].text, &error);
        ASSERT_TRUE(list) << "case " << i << ": " << error;
        std::string networks;
        for (const AllowEntry& entry : list->entries) {
            if (!networks.empty()) networks += ' ';
            networks += network(entry);
            if (!entry.board.empty()) networks += "=" + entry.board;
        }
        EXPECT_EQ(networks, cases[i].networks) << "case " << i;
    }
    const auto list = parse_allow_list(" 192.0.2.77/24=HUB ", nullptr);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->entries[0].text, "192.0.2.77/24=HUB");
}

TEST(AllowList, RefusesWhatIsNoEntryNamingItAndItsLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    constexpr Case cases[] = {
        // Addresses inet_pton does not take, nor a name to look up.
        {"10.0.0.256", "\"10.0.0.256\": not an IPv4 or IPv6 address"},
        {"10.0.0", "\"10.0.0\": not an IPv4 or IPv6 address"},
        {"bbs.example.net", "\"bbs.example.net\": not an IPv4 or IPv6 address"},
        {"fe80::1%eth0", "\"fe80::1%eth0\": not an IPv4 or IPv6 address"},
        {"[2001:db8::1]", "\"[2001:db8::1]\": not an IPv4 or IPv6 address"},
        {"10.0.0.1 10.0.0.2", "\"10.0.0.1 10.0.0.2\": not an IPv4 or IPv6 address"},
        {"10.0.0.1 =HUB", "\"10.0.0.1 =HUB\": not an IPv4 or IPv6 address"},
        {"/8", "\"/8\": no address"},
        {"=HUB", "\"=HUB\": no address"},
        // Prefixes within the family's bits, in plain decimal.
        {"10.0.0.0/33", "\"10.0.0.0/33\": the prefix is not a number of bits from 0 to 32"},
        {"::/129", "\"::/129\": the prefix is not a number of bits from 0 to 128"},
        {"10.0.0.0/", "\"10.0.0.0/\": the prefix is not a number of bits from 0 to 32"},
        {"10.0.0.0/-1", "\"10.0.0.0/-1\": the prefix is not a number of bits from 0 to 32"},
        {"10.0.0.0/+8", "\"10.0.0.0/+8\": the prefix is not a number of bits from 0 to 32"},
        {"10.0.0.0/ 8", "\"10.0.0.0/ 8\": the prefix is not a number of bits from 0 to 32"},
        {"10.0.0.0/0008", "\"10.0.0.0/0008\": the prefix is not a number of bits from 0 to 32"},
        {"10.0.0.0/8/8", "\"10.0.0.0/8/8\": the prefix is not a number of bits from 0 to 32"},
        // Board names short and safe in NAME@BOARD.
        {"10.0.0.1=", "\"10.0.0.1=\": no board name after '='"},
        {"10.0.0.1=ABCDEFGHIJKLM", "\"10.0.0.1=ABCDEFGHIJKLM\": the board name is longer than 12 characters"},
        {"10.0.0.1=A B", "\"10.0.0.1=A B\": a board name has only letters, digits, '-' and '_'"},
        {"10.0.0.1=A@B", "\"10.0.0.1=A@B\": a board name has only letters, digits, '-' and '_'"},
        {"10.0.0.1=A=B", "\"10.0.0.1=A=B\": a board name has only letters, digits, '-' and '_'"},
        {"10.0.0.1=\x8e", "\"10.0.0.1=?\": a board name has only letters, digits, '-' and '_'"},
        // Every bad entry is named; a text of lines names their lines too.
        {"10.0.0.1,10.0.0.x,bad", "\"10.0.0.x\": not an IPv4 or IPv6 address; \"bad\": not an IPv4 or IPv6 address"},
        {"# hubs\n10.0.0.1\n\n10.0.0.2, 10.0.0.3/40\n", "line 4: \"10.0.0.3/40\": the prefix is not a number of bits from 0 to 32"},
        {"hub.example.org=HUB\n10.0.0.1\n10.0.0.2=\n",
         "line 1: \"hub.example.org=HUB\": not an IPv4 or IPv6 address; line 3: \"10.0.0.2=\": no board name after '='"},
        {"10.0.0.1\x1b[2J", "\"10.0.0.1?[2J\": not an IPv4 or IPv6 address"},
        // Nothing to allow is a mistake, not an empty list.
        {"", "no address in the list"},
        {" , ,", "no address in the list"},
        {"# only a comment\n\n", "no address in the list"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string error;
        EXPECT_FALSE(parse_allow_list(cases[i].text, &error)) << "case " << i;
        EXPECT_EQ(error, cases[i].error) << "case " << i;
    }
    std::string error;
    EXPECT_FALSE(parse_allow_list(std::string(200, '1'), &error));
    EXPECT_EQ(error, "\"" + std::string(60, '1') + "...\": not an IPv4 or IPv6 address");
}

TEST(AllowList, MatchesPeersByNetworkInBothFamilies) {
    const auto list = parse_allow_list(
        "192.0.2.0/24=NET24, 198.51.100.9/32=HOST, 203.0.113.77/28=HOSTBITS,"
        "2001:db8:1::/48=NET48, 2001:db8:2::5=HOST128, ::ffff:100.64.0.0/106=MAPPED",
        nullptr);
    ASSERT_TRUE(list);
    struct Case {
        const char* peer;
        const char* board;  // nullptr: refused
    };
    constexpr Case cases[] = {
        {"192.0.2.0", "NET24"},
        {"192.0.2.255", "NET24"},
        {"192.0.3.0", nullptr},
        {"198.51.100.9", "HOST"},
        {"198.51.100.8", nullptr},
        {"198.51.100.10", nullptr},
        // An entry written with host bits stands for its whole network.
        {"203.0.113.64", "HOSTBITS"},
        {"203.0.113.79", "HOSTBITS"},
        {"203.0.113.80", nullptr},
        {"2001:db8:1::", "NET48"},
        {"2001:db8:1:ffff:ffff:ffff:ffff:ffff", "NET48"},
        {"2001:db8:2::5", "HOST128"},
        {"2001:db8:2::4", nullptr},
        {"2001:db8:3::", nullptr},
        // An IPv4 peer through an IPv6 socket is still that IPv4 peer.
        {"::ffff:192.0.2.7", "NET24"},
        {"::ffff:198.51.100.9", "HOST"},
        {"::ffff:198.51.100.10", nullptr},
        // An IPv6 entry holding mapped addresses takes IPv4 peers in either form.
        {"100.64.0.1", "MAPPED"},
        {"::ffff:100.127.255.255", "MAPPED"},
        {"100.128.0.0", nullptr},
        // The last 32 bits alone are not an IPv4 peer.
        {"::192.0.2.7", nullptr},
        {"2001:db8::c000:207", nullptr},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const AllowEntry* entry = allowed_peer(*list, peer(cases[i].peer));
        if (!cases[i].board) {
            EXPECT_EQ(entry, nullptr) << "case " << i << ": " << cases[i].peer;
            continue;
        }
        ASSERT_NE(entry, nullptr) << "case " << i << ": " << cases[i].peer;
        EXPECT_EQ(entry->board, cases[i].board) << "case " << i;
    }
}

TEST(AllowList, ZeroBitsHoldTheirWholeFamilyAndTheFirstEntryWins) {
    const auto v4_all = parse_allow_list("10.0.0.1=FIRST,0.0.0.0/0=ANY4", nullptr);
    ASSERT_TRUE(v4_all);
    EXPECT_EQ(allowed_peer(*v4_all, peer("10.0.0.1"))->board, "FIRST");
    EXPECT_EQ(allowed_peer(*v4_all, peer("255.255.255.255"))->board, "ANY4");
    EXPECT_EQ(allowed_peer(*v4_all, peer("::ffff:1.2.3.4"))->board, "ANY4");
    EXPECT_EQ(allowed_peer(*v4_all, peer("2001:db8::1")), nullptr);

    // ::/0 holds every IPv6 address, the mapped ones too, so every IPv4 peer.
    const auto v6_all = parse_allow_list("::/0=ANY", nullptr);
    ASSERT_TRUE(v6_all);
    for (const char* text : {"2001:db8::1", "::1", "1.2.3.4", "::ffff:1.2.3.4"})
        EXPECT_NE(allowed_peer(*v6_all, peer(text)), nullptr) << text;

    // A peer on neither family, as a socketpair gives, is never allowed.
    sockaddr_storage local{};
    local.ss_family = AF_UNIX;
    EXPECT_EQ(allowed_peer(*v6_all, local), nullptr);
    EXPECT_EQ(peer_text(local), "a local socket");
}

TEST(AllowList, NamesPeersForTheLog) {
    EXPECT_EQ(peer_text(peer("192.0.2.7")), "192.0.2.7");
    EXPECT_EQ(peer_text(peer("2001:db8:0:0::1")), "2001:db8::1");
    EXPECT_EQ(peer_text(peer("::ffff:192.0.2.7")), "192.0.2.7");
    sockaddr_storage unknown{};
    unknown.ss_family = AF_UNSPEC;
    EXPECT_EQ(peer_text(unknown), "an unknown address");
}

TEST(AllowList, ReadsAFileOnlyWhenTheValueIsAPath) {
    TempDir dir;
    dir.write("allow", "# hubs\n192.0.2.0/24=HUB\n2001:db8::/32\n");
    std::string error;
    auto list = load_allow_list(dir.path() + "allow", &error);
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].board, "HUB");

    // A relative path, from the working directory.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    list = load_allow_list("./allow", &error);
    EXPECT_TRUE(list) << error;
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);

    // Anything else is the entries themselves, even when a file has the name.
    list = load_allow_list("10.0.0.1=HUB", &error);
    ASSERT_TRUE(list) << error;
    EXPECT_EQ(list->entries[0].board, "HUB");

    // A file's errors name the file and the line, even with one line.
    dir.write("one", "10.0.0.0/99");
    EXPECT_FALSE(load_allow_list(dir.path() + "one", &error));
    EXPECT_EQ(error, dir.path() + "one: line 1: \"10.0.0.0/99\": the prefix is not a number of bits from 0 to 32");
    dir.write("empty", "");
    EXPECT_FALSE(load_allow_list(dir.path() + "empty", &error));
    EXPECT_EQ(error, dir.path() + "empty: no address in the list");

    // Only a regular file is read: not a missing one, a directory, a FIFO
    // that would hang the door, or a link someone planted.
    EXPECT_FALSE(load_allow_list(dir.path() + "missing", &error));
    EXPECT_EQ(error.rfind(dir.path() + "missing: ", 0), 0u) << error;
    ASSERT_EQ(::mkdir((dir.path() + "sub").c_str(), 0700), 0);
    EXPECT_FALSE(load_allow_list(dir.path() + "sub", &error));
    EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
    ASSERT_EQ(::mkfifo((dir.path() + "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(load_allow_list(dir.path() + "fifo", &error));
    EXPECT_NE(error.find("is a FIFO"), std::string::npos) << error;
    ASSERT_EQ(::symlink((dir.path() + "allow").c_str(), (dir.path() + "link").c_str()), 0);
    EXPECT_FALSE(load_allow_list(dir.path() + "link", &error));
    EXPECT_NE(error.find("is a symbolic link"), std::string::npos) << error;

    // A file far larger than any list is refused, not read.
    dir.write("huge", std::string(65 * 1024, '#'));
    EXPECT_FALSE(load_allow_list(dir.path() + "huge", &error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
}

}  // namespace
}  // namespace zm::test
