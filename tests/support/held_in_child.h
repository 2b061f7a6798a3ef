// Something held by another process, as another node holds a lock: take
// runs in a child, which reports its result and then waits until it is
// killed, so what it took goes with the process as it does for a door.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zm::test {

class HeldInChild {
public:
    explicit HeldInChild(const std::function<int()>& take) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int result = take();
            [[maybe_unused]] ssize_t n = ::write(ready[1], &result, sizeof result);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        if (::read(ready[0], &result_, sizeof result_) != static_cast<ssize_t>(sizeof result_)) result_ = -1;
        ::close(ready[0]);
    }
    ~HeldInChild() { kill(); }
    HeldInChild(const HeldInChild&) = delete;
    HeldInChild& operator=(const HeldInChild&) = delete;

    // What take returned; -1 when the child could not tell.
    int result() const { return result_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int result_ = -1;
};

}  // namespace zm::test
