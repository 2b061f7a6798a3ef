// A small file system of its own (tmpfs) for the tests of a full disk and of
// a file system that turns read-only. Mounting needs root and a kernel that
// lets the tests mount; where either is missing, mounted() is false and the
// test skips.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace zm::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes) {
        char pattern[] = "/tmp/zm-fs-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir_ = std::string(pattern) + "/";
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = geteuid() == 0 &&
                   ::mount("tmpfs", pattern, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_; }  // ends with '/'

    // Takes every free block with one file: true once the file system
    // refuses more (the last blocks of other files keep their room).
    bool fill() const {
        const int fd = ::open((dir_ + "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const std::vector<char> block(64 * 1024, 'f');
        bool full = false;
        for (;;) {
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                full = errno == ENOSPC;
                break;
            }
        }
        ::close(fd);
        return full;
    }

    // Remounts it read-only; false while a file on it is open for writing.
    bool make_read_only() const {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace zm::test
