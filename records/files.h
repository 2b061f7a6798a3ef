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

// Appends bytes with one write on an O_APPEND descriptor (file created with
// mode 0644 when missing, never truncated), under an exclusive POSIX record
// lock waited for up to wait_ms. False when the lock could not be had or the
// write failed; the bytes are then not written.
bool append_locked(const std::string& path, std::string_view bytes, int wait_ms = APPEND_WAIT_MS);

// Creates or replaces the file with exactly these bytes. False on failure.
bool replace_file(const std::string& path, std::string_view bytes);

// Removes the file; a missing file is no error.
void remove_file(const std::string& path);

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
