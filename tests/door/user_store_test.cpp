// The user store under faults, through the door host: a damaged file stops
// the start and stays as it is, a lock at the start costs nothing, and a
// deposit the store cannot commit (locked, full, read-only) is not made.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "door/door_host.h"
#include "door/signals.h"
#include "door/user_store.h"
#include "tests/support/door_test_support.h"

namespace zm::test {
namespace {

// The expected log lines further down spell this name out ("JOHN DOE's deposit of 5 minutes not
// made"), so a change here needs the same change there.
constexpr const char* CALLER = "JOHN DOE";

// A file that cannot be opened reads as "", the same as an empty one. Comparing two reads
// therefore does not prove that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the next line already sees the bytes.
void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own directory, clock and connection. A host from make() refers back to these
// members, so it must be gone before the fixture is. Tests that need another directory assign
// system_dir before they call make().
class StoreTest : public ::testing::Test {
protected:
    // Reads system_dir at the time of the call: a host made earlier is not moved by a later
    // assignment.
    DoorConfig options() const {
        DoorConfig o;
        o.user_name = CALLER;
        o.system_dir = system_dir;
        return o;
    }
    std::unique_ptr<DoorHost> make() {
        // The first clock looks up now_ms through the captured fixture at each call, while the
        // second is fixed at one moment, so no result here depends on the real time of day.
        auto host = std::make_unique<DoorHost>(connection, options(), DoorClock{[this] { return now_ms; }, [] {
                                                   return std::time_t{1'800'000'000};
                                               }});
        host->set_end_call_action([] {});
        return host;
    }
    // No separator is put in between, so a directory assigned to system_dir has to end with a
    // slash, as TempDir's path does.
    std::string store_path() const { return system_dir + USER_STORE_NAME; }
    std::string system_log() const { return read_file(system_dir + SYSTEM_LOG_NAME); }
    // A store with one deposit in it, as the door leaves it.
    void make_store() const { ASSERT_TRUE(UserStore(store_path()).add("Someone Else", {7, 7, 7})); }
    // Deposits minutes through host as the game does; true when kept.
    static bool deposit(DoorHost& host, int minutes) {
        // Mirrors a deposit by raising all three counters before the host is asked to keep it. The
        // two 16-bit ones are added as int and narrowed back, so the amounts used here must stay
        // well below 32767. What refresh_status returns tells whether the store took it.
        host.current_user.bank_minutes_2 = static_cast<std::int16_t>(host.current_user.bank_minutes_2 + minutes);
        host.current_user.bank_minutes_3 = static_cast<std::int16_t>(host.current_user.bank_minutes_3 + minutes);
        host.current_user.bank_minutes_1 += minutes;
        return host.refresh_status();
    }

    // The order of these members matters: system_dir is initialised from dir, and connection from
    // now_ms, so each source must be declared first.
    TempDir dir;
    std::string system_dir = dir.path();  // ends with '/'
    std::int64_t now_ms = 0;
    FakeConnection connection{now_ms};
};

// ---- At the start ---------------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<void(const std::string& path)> apply;
    const char* reason;  // in the reason the door gives
};

// Changes bytes in place: the open neither creates nor truncates, so the file must exist and its
// other bytes stay. A failed ASSERT leaves only this helper, and the calling test runs on.
void overwrite(const std::string& path, off_t at, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_F(StoreTest, AStoreThatCannotBeUsedStopsTheStartAndIsLeftAsItIs) {
    // Offsets fit SQLite's layout of a 100-byte header and default pages of 4096 bytes. Writing at
    // 0 spoils the signature; 4100 lies 4 bytes into the second page, so the header still reads
    // well and only a check of the content finds it. Cutting to 50 bytes leaves half a header,
    // cutting to 5000 leaves 904 bytes of page two. resize_file would also lengthen a file, so the
    // store must be larger than 5000 bytes to begin with.
    const std::vector<Damage> damages = {
        {"garbage over the header", [](const std::string& p) { overwrite(p, 0, "garbage!"); },
         "file is not a database"},
        {"garbage inside a page", [](const std::string& p) { overwrite(p, 4100, "garbage garbage garbage"); },
         "fails its check: "},
        {"truncated inside the header", [](const std::string& p) { std::filesystem::resize_file(p, 50); },
         "database disk image is malformed"},
        {"truncated inside a page", [](const std::string& p) { std::filesystem::resize_file(p, 5000); },
         "database disk image is malformed"},
        {"a text file", [](const std::string& p) { write_file(p, "name,minutes\nJOHN DOE,12\n"); },
         "file is not a database"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A directory for each damage keeps the log and any journal of one case out of the next.
        // It is declared before host, so the host is destroyed while the directory still exists.
        TempDir fresh;
        system_dir = fresh.path();
        // The connection is shared by all the cases, so the output of an earlier one has to go
        // before "nothing shown" can be checked.
        connection.written.clear();
        make_store();
        damage.apply(store_path());
        // Taken after the damage and before the host starts: the damaged bytes are what must
        // survive.
        const std::string before = read_file(store_path());
        auto host = make();
        // SQLite's wording may have more text around the expected reason, so that part is searched
        // for, while the two checks after it pin the beginning and end of the sentence.
        EXPECT_NE(host->unusable_store().find(damage.reason), std::string::npos) << host->unusable_store();
        EXPECT_TRUE(host->unusable_store().starts_with("the user store " + store_path() + " cannot be used ("));
        EXPECT_TRUE(host->unusable_store().ends_with("): the door stops and leaves it as it is"));
        EXPECT_NE(system_log().find("node 1  Door : " + host->unusable_store() + "\n"), std::string::npos)
            << system_log();
        // The end of the call comes before the comparison, so a write made while finishing would
        // show up as well.
        host->finish();
        EXPECT_EQ(read_file(store_path()), before) << "never written over";
        EXPECT_FALSE(std::filesystem::exists(store_path() + "-journal"));
        EXPECT_EQ(connection.written, "") << "nothing shown";
    }
}

TEST_F(StoreTest, OnlyARegularFileIsOpenedAsTheStore) {
    TempDir elsewhere;
    // The link leads to a sound database that even holds this caller's minutes. Nothing but the
    // link itself can then be the reason to refuse it.
    ASSERT_TRUE(UserStore(elsewhere.path() + "real.db").add(CALLER, {5, 5, 5}));
    const std::string target = elsewhere.read("real.db");
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a symbolic link to a database",
         [&](const std::string& p) { std::filesystem::create_symlink(elsewhere.path() + "real.db", p); },
         "is a symbolic link"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case planted, whether link, directory or FIFO. On a symbolic
        // link remove_all removes the link and not the file it leads to.
        std::filesystem::remove_all(store_path());
        c.plant(store_path());
        auto host = make();  // a FIFO would hang it here
        EXPECT_EQ(host->unusable_store(), "the user store " + store_path() + " cannot be used (" + c.reason +
                                              "): the door stops and leaves it as it is");
        // The refusal has to hold after the start too: a host used in spite of it must not report
        // a deposit as kept.
        EXPECT_FALSE(deposit(*host, 3));
    }
    EXPECT_EQ(elsewhere.read("real.db"), target) << "nothing written through the link";
    EXPECT_EQ(UserStore(elsewhere.path() + "real.db").load(CALLER)->minutes_1, 5);
}

// SQLite opens its journal (and in WAL mode its log and shared memory) by
// name: a FIFO there hung the door before it showed anything.
TEST_F(StoreTest, OnlyARegularFileIsOpenedBesideTheStore) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* reason;
    };
    TempDir elsewhere;
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
        {"a symbolic link",
         [&](const std::string& p) { std::filesystem::create_symlink(elsewhere.path() + "elsewhere", p); },
         "is a symbolic link"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "is a directory"},
    };
    // The store itself is sound here, so each refusal below comes from the planted neighbour,
    // which the message names by its full path.
    make_store();
    const std::string before = read_file(store_path());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(suffix) + ": " + c.name);
            const std::string side = store_path() + suffix;
            c.plant(side);
            auto host = make();  // a FIFO as the journal hung it here
            EXPECT_EQ(host->unusable_store(), "the user store " + store_path() + " cannot be used (" + side + " " +
                                                  c.reason + "): the door stops and leaves it as it is");
            EXPECT_FALSE(deposit(*host, 3));
            // The name must be free again, or planting the next kind under the same suffix would
            // fail.
            std::filesystem::remove_all(side);
        }
    }
    EXPECT_EQ(read_file(store_path()), before);
    // The planted link points to a name that does not exist. Opening it with leave to create would
    // have made this file, so its absence shows the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "elsewhere"));
    EXPECT_TRUE(make()->unusable_store().empty()) << "usable again once they are gone";
}

TEST_F(StoreTest, AMissingOrEmptyStoreIsMadeAndADirectoryReachedByALinkIsTheSysops) {
    {
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        EXPECT_TRUE(deposit(*host, 4));
    }
    // Read by a separate UserStore after the host is destroyed, so the value comes from the file
    // and not from the host's counters.
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 4);

    std::filesystem::remove(store_path());
    // A file of zero bytes is a valid empty database to SQLite, unlike the text file in the damage
    // test. The 4 minutes went with the removed file, so the next total is 2 and not 6.
    write_file(store_path(), "");
    {
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        EXPECT_TRUE(deposit(*host, 2));
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 2);

    TempDir links;
    // Here the link is a directory on the way and the store at its end is a regular file, so it is
    // accepted. The add through the link reaches the same file: 2 + 1 = 3.
    const std::string linked = links.path() + "board";
    std::filesystem::create_directory_symlink(dir.path(), linked);
    EXPECT_EQ(UserStore(linked + "/" + USER_STORE_NAME).load(CALLER, true)->minutes_1, 2);
    EXPECT_TRUE(UserStore(linked + "/" + USER_STORE_NAME).add(CALLER, {1, 1, 1}));
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 3);
}

// Held by another process through the start: the game goes on without the
// counters (deposits add to what the store holds), and a hang-up ends the
// wait for the lock.
TEST_F(StoreTest, AStoreLockedAtTheStartIsNoReasonToStop) {
    make_store();
    ASSERT_TRUE(UserStore(store_path()).add(CALLER, {10, 10, 10}));
    // A second connection in this process plays the other process, since SQLite's locks hold
    // between connections too. BEGIN EXCLUSIVE takes the lock at once instead of at the first
    // write.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        auto host = make();
        EXPECT_EQ(host->unusable_store(), "");
        // The store holds 10 for this caller; 0 shows that the counters were not read.
        EXPECT_EQ(host->current_user.bank_minutes_1, 0);
        EXPECT_NE(system_log().find("Door : user store " + store_path() +
                                    " not read at the start: database is locked (another process held it past "
                                    "3000 ms); each deposit is tried when it is made\n"),
                  std::string::npos)
            << system_log();
        // With the lock released the deposit goes through. The host's counter only goes from 0 to
        // 5, yet the store must end at 10 + 5 = 15, so the amount is added and the counter's value
        // does not replace the total. The caller's time drops from 60 to 55.
        ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_TRUE(deposit(*host, 5));
        EXPECT_EQ(host->time_left(), 55);
    }
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 15) << "added to what the store held";

    // The handlers must be in place before the raise below, because SIGHUP by default ends the
    // process.
    door_signals::install();
    struct Forget {
        // As a destructor it also runs when an ASSERT leaves the test early, so the raised hang-up
        // does not reach later tests. Declared before the second host, it runs after that host is
        // gone.
        ~Forget() { door_signals::reset(); }  // also stops the watchdog
    } forget;
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Raised before the host is made, so the hang-up is already there when the wait for the lock
    // begins.
    std::raise(SIGHUP);
    auto host = make();
    EXPECT_EQ(host->unusable_store(), "");
    EXPECT_NE(system_log().find("not read at the start: database is locked (the wait for its lock ended with the "
                                "hang-up)"),
              std::string::npos)
        << system_log();
    sqlite3_close(other);
}

// ---- A full or read-only file system ------------------------------------------------------

// Mounts of this test process only, where it may mount (as root).
bool private_mounts() {
    // Worked out once for the process, since leaving the shared mount namespace needs doing only
    // once. Root alone may not be enough: where unshare or mount is refused the result is false
    // and the tests skip.
    static const bool ready = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
        // A new namespace starts with copies of the old mounts, and shared ones would still pass
        // changes back. Making the whole tree private keeps the test's mounts inside this process.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ready;
}

// Declare it after the TempDir it covers: destruction runs in reverse, so the mount goes before
// the directory is removed. MNT_DETACH lets it go even while files on it are open.
struct Unmount {
    std::string path;
    ~Unmount() {
        if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
    }
};

TEST_F(StoreTest, ADepositOnAFullDiskIsNotMade) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace";
    TempDir small;
    ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    Unmount unmount{small.path()};
    // Set before make(), so the store and the log both live on the 256k file system.
    system_dir = small.path();

    auto host = make();
    ASSERT_TRUE(deposit(*host, 3));
    host->write_system_log_text(0, "Door : the disk fills up");  // the log keeps a page with room
    {
        const int fd = ::open((system_dir + "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        // Whole blocks go in until write reports an error; the single bytes after that use up any
        // room too small for a block.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "x", 1) > 0) {
        }
        ::close(fd);
    }
    const std::string before = read_file(store_path());
    EXPECT_FALSE(deposit(*host, 5));
    // The counter was raised to 8 before the host was asked, so 3 shows that it was put back. The
    // time stays at 60 - 3 = 57.
    EXPECT_EQ(host->current_user.bank_minutes_1, 3);
    EXPECT_EQ(host->time_left(), 57) << "the 5 minutes stay in the caller's time";
    EXPECT_NE(system_log().find("Door : JOHN DOE's deposit of 5 minutes not made: user store " + store_path() +
                                ": database or disk is full\n"),
              std::string::npos)
        << system_log();
    // Finishing happens while the disk is still full, and the comparison below shows that this
    // leaves the store as it was too.
    host->finish();
    std::filesystem::remove(system_dir + "filler");
    EXPECT_EQ(read_file(store_path()), before);
    EXPECT_EQ(UserStore(store_path()).load(CALLER, true)->minutes_1, 3);
}

TEST_F(StoreTest, ADepositOnAReadOnlyStoreIsNotMade) {
    if (!private_mounts()) GTEST_SKIP() << "needs root and a mount namespace";
    auto host = make();
    // Also creates the file, which has to exist before it can be bound onto itself.
    ASSERT_TRUE(deposit(*host, 3));
    // The store alone turns read-only: a bind mount of it, remounted.
    ASSERT_EQ(::mount(store_path().c_str(), store_path().c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // Stands between the two mount calls so that the bind is undone even if the remount fails.
    Unmount unmount{store_path()};
    // Linux ignores MS_RDONLY on the first bind call, so a second call is needed to set it. Only
    // this one file becomes read-only: the directory still takes the log line checked below.
    // Removing write permission from the file would not stop root.
    ASSERT_EQ(::mount(nullptr, store_path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    EXPECT_FALSE(deposit(*host, 5));
    EXPECT_EQ(host->time_left(), 57);
    EXPECT_NE(system_log().find("Door : JOHN DOE's deposit of 5 minutes not made: user store " + store_path() +
                                ": attempt to write a readonly database\n"),
              std::string::npos)
        << system_log();
    EXPECT_EQ(UserStore(store_path()).load(CALLER)->minutes_1, 3);
}

}  // namespace
}  // namespace zm::test
