// zm_bench_service_door RESULTS LOCK_DIR NODES DOOR [ARG...]: what a socket
// service starts for each connection in bench/service_load.py. It runs
// DOOR ARG... --user "Load Caller PORT" --node N on the connection it got as
// standard input and output, where PORT is the caller's own TCP port (the
// load benchmark binds every connection to a port of its own, so the name
// tells the connections apart) and N the lowest node of 1 to NODES that no
// other connection holds (a lock file per node in LOCK_DIR). When the door
// has exited it appends one line to RESULTS:
//
//   PORT NODE STATUS USER_US SYSTEM_US MAXRSS_KB START_NS END_NS
//
// with the door's exit status (128 + signal when killed), its CPU time and
// peak resident set from wait4, and the wall-clock times of its start and
// exit. A connection that finds every node busy gets NODE 0 and no door.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long wall_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

int peer_port() {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(STDIN_FILENO, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return 0;
    if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    return 0;
}

// The lowest free node, its lock held by this process (and so for as long
// as the door runs); 0 when all are taken.
int take_node(const std::string& lock_dir, int nodes) {
    for (int node = 1; node <= nodes; ++node) {
        const std::string path = lock_dir + "/" + std::to_string(node) + ".lock";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return node;
        close(fd);
    }
    return 0;
}

void append_result(const char* path, const std::string& line) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write to an O_APPEND file: lines of the connections never mix.
    [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RESULTS LOCK_DIR NODES DOOR [ARG...]\n", argv[0]);
        return 2;
    }
    const char* results = argv[1];
    const int port = peer_port();
    const long long start = wall_ns();
    const int node = take_node(argv[2], std::atoi(argv[3]));
    if (node == 0) {
        append_result(results, std::to_string(port) + " 0 0 0 0 0 " + std::to_string(start) + " " +
                                   std::to_string(wall_ns()) + "\n");
        return 0;
    }
    const std::string user = "Load Caller " + std::to_string(port);
    const std::string node_text = std::to_string(node);
    std::vector<char*> args(argv + 4, argv + argc);
    for (const char* extra : {"--user", user.c_str(), "--node", node_text.c_str()}) args.push_back(const_cast<char*>(extra));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    // The door alone holds the connection: its hang-up must reach the caller.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    int status = 0;
    rusage usage{};
    while (pid > 0 && wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const int code = pid < 0 ? 126 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const long long user_us = usage.ru_utime.tv_sec * 1'000'000LL + usage.ru_utime.tv_usec;
    const long long system_us = usage.ru_stime.tv_sec * 1'000'000LL + usage.ru_stime.tv_usec;
    append_result(results, std::to_string(port) + " " + node_text + " " + std::to_string(code) + " " +
                               std::to_string(user_us) + " " + std::to_string(system_us) + " " +
                               std::to_string(usage.ru_maxrss) + " " + std::to_string(start) + " " +
                               std::to_string(wall_ns()) + "\n");
    return 0;
}
