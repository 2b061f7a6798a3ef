// The game's file operations: what its records need of the file system.
// Every operation opens, uses and closes its file; none throws, and failures
// are reported by value, with the reason where the caller asks for it.
//
// A file is opened relative to its directory, never through a symbolic link
// as its last part (the directory itself may be one: it is the sysop's),
// never blocking on the open (a FIFO would hang the door), and only as a
// regular file. So nothing planted in the directory can make a write land
// elsewhere or stop a node.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zm {

// How long an append waits for the lock another node holds for its write.
inline constexpr int APPEND_WAIT_MS = 3000;
// The same once the caller is gone: the door has only seconds before it is
// ended, and each record still to come must get its turn.
inline constexpr int GONE_APPEND_WAIT_MS = 500;

// Opens the regular file at path with open(2) flags (O_CREAT makes it with
// mode 0644 less the umask); the descriptor blocks as usual once open. -1
// on failure, and *why (when given) says what stands there instead ("is a
// directory", "is a symbolic link", "is a FIFO", ...) or the system's reason.
int open_regular_file(const std::string& path, int flags, std::string* why = nullptr);

// What stands at path when it is something other than a regular file, in
// the words of open_regular_file ("is a FIFO", ...), looked at without
// following a symbolic link; empty for a regular file or nothing at all.
std::string irregular_file_kind(const std::string& path);

// Appends bytes to the regular file at path (created with mode 0644 when
// missing, never truncated) in one write under an exclusive POSIX record
// lock waited for up to wait_ms. Bytes that end with a line end (CR LF or
// LF) always begin a line of their own: where the file does not end with a
// line end, that line end goes first, in the same write. False when the lock
// could not be had or the write failed, with *why saying why; the file then
// ends where it did before.
bool append_locked(const std::string& path, std::string_view bytes, int wait_ms = APPEND_WAIT_MS,
                   std::string* why = nullptr);

// Replaces the regular file at path (or makes it) with exactly these bytes:
// they are written to a temporary file beside it, ".<name>.tmp", which is
// then renamed over it, so a reader finds the old content or the new and
// never part of it. Something other than a regular file at path is left
// alone. False on failure, with *why saying why; the file is then as it was
// and no temporary file is left. The new file may be given a mode (the one
// the old file had, when it is another program's) and a time stamp.
struct ReplaceOptions {
    int mode = -1;                 // permission bits; -1: 0644 less the umask
    std::int64_t mtime_seconds = -1;  // modification time; -1: now
    // Owner and group to keep (-1: the writer's). Set where the process may:
    // as root both, else the group where it is one of the writer's groups;
    // what it may not set stays the writer's.
    std::int64_t owner = -1;
    std::int64_t group = -1;
    // Where several processes replace one file at once, each its own
    // temporary file, ".<name>.<tag>.tmp": the last rename wins whole.
    std::string temporary_tag;
};
bool replace_file(const std::string& path, std::string_view bytes, std::string* why = nullptr,
                  const ReplaceOptions& options = {});

// Reads the whole regular file at path, opened as open_regular_file opens
// it, into bytes: at most limit bytes (a whole number of KiB), else false
// with *why "is larger than N KiB"; false with the reason on any failure.
// The file's status as it was read, in *status when given.
bool read_regular_file(const std::string& path, std::size_t limit, std::string& bytes, std::string* why = nullptr,
                       struct stat* status = nullptr);

// The directory part of path with its closing '/' ("./" for a bare name),
// and a directory name given its closing '/' ("./" for an empty one).
std::string directory_of(const std::string& path);
std::string with_slash(std::string dir);

// Removes the file; a missing file is no error.
void remove_file(const std::string& path);

// The path of the entry of dir whose name equals file_name in any letter
// case (an exact match first), a directory excepted; empty when there is
// none. The entry may still be no file that can be read (a FIFO, say).
std::string find_file_any_case(const std::string& dir, std::string_view file_name);

// Something stands at path, of whatever kind (a link not followed).
bool path_exists(const std::string& path);

// 0 when this process may make entries in the directory dir (as open and
// mkdir would find), else the system's reason (an errno value).
int may_add_entries(const std::string& dir);

// Reads a file opened "rb" line by line, at most 254 characters a read (a
// longer line arrives in pieces, each taken as a line); each line keeps its
// line end.
class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool open(const std::string& path);
    // Next line or piece; false at the end of the file.
    bool next(std::string& line);

private:
    // Reads whole blocks and cuts the pieces out of them: one fgets call per
    // line costs more than the scan of the line itself.
    void fill();

    std::FILE* file_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // BLOCK_SIZE bytes once opened
    std::size_t begin_ = 0;           // unread bytes are [begin_, end_)
    std::size_t end_ = 0;
    std::size_t zero_ = 0;            // first zero byte at or after begin_, or end_
    bool at_end_ = false;             // the file gave no more bytes
};

}  // namespace zm
