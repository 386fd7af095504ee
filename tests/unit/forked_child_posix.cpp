/*
 * Runs two callbacks in a forked process and carries their text back to the parent through a pipe.
 * The child writes its report once and exits; the parent collects everything up to end of file and
 * only then looks at how the child ended, so an abnormal end replaces whatever was read.
 */
#include "tests/unit/forked_child_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace zelbrim::testing_support {

std::string report_from_child(const std::function<std::optional<std::string>()>& prepare,
                              const std::function<std::string()>& body) {
    int report[2];
    if (pipe(report) != 0) return "no pipe for the child's report";
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string result;
        if (auto failure = prepare()) {
            result = *failure;
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        (void)!write(report[1], result.data(), result.size());
        // _exit skips the exit handlers and stdio buffers copied from the parent by fork, which
        // would otherwise run or be flushed a second time.
        _exit(0);
    }
    // The read loop below ends only when no write end is open any more, and the parent's own copy
    // counts.
    close(report[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    // Waiting comes after reading: a child whose report overfills the pipe blocks in write until
    // someone reads, so the other order could hang both.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return "child died";
    return result;
}

}  // namespace zelbrim::testing_support
