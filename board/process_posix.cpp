/*
 * Runs one command to its end: posix_spawnp starts it, waitpid blocks until it is over, and the
 * wait status is turned into a ProcessEnd.
 */
#include "board/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zelbrim::board {

ProcessEnd run_process(const std::vector<std::string>& argv, std::chrono::milliseconds /*time_limit*/) {
    if (argv.empty()) return {ProcessEnd::Kind::not_started, 0, "no command given"};
    std::vector<char*> args;
    // These pointers borrow argv's own strings, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child = 0;
    // The error comes back as the return value, not through errno.
    if (int error = posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
        return {ProcessEnd::Kind::not_started, 0, "cannot run " + argv[0] + ": " + std::strerror(error)};
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal handled in this process can interrupt the wait while the child still runs, so
        // wait again.
        if (errno != EINTR) {
            return {ProcessEnd::Kind::crashed, 0, "lost track of " + argv[0] + ": " + std::strerror(errno)};
        }
    }
    if (WIFEXITED(status)) return {ProcessEnd::Kind::exited, WEXITSTATUS(status), {}};
    const int signal = WTERMSIG(status);
    return {ProcessEnd::Kind::crashed, 0,
            argv[0] + " was killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"};
}

}  // namespace zelbrim::board
