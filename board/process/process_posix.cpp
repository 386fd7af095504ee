#include "board/process/process.h"
#include "board/process/child_start_posix.h"
#include "board/process/child_wait_posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zelbrim::board {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<int> reap_if_ended(pid_t child) {
    int status = 0;
    pid_t done;
    while ((done = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == child) return status;
    // Reaped elsewhere or never ours: gone, with no status to report.
    if (done < 0) return lost_child;
    return std::nullopt;
}

// Blocks until the child may have ended or the deadline passes: a pidfd becomes
// readable when the child exits; where the kernel has none, short naps instead.
void wait_a_while(int pidfd, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        return;
    }
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(5)));
}

}  // namespace

std::string signal_description(int signal) {
    return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    std::optional<int> status;
    // The last look comes after the last wait: a child that ended as the limit
    // passed is reported as it ended.
    while (!(status = reap_if_ended(child)) && Clock::now() < deadline) wait_a_while(pidfd, deadline);
    if (pidfd >= 0) close(pidfd);
    return status;
}

ChildStop end_child(pid_t child, std::chrono::milliseconds grace) {
    if (auto status = reap_if_ended(child)) return {*status, true};
    kill(child, SIGTERM);
    if (auto status = wait_for_child(child, grace)) return {*status, false};
    kill(child, SIGKILL);
    int status = 0;
    pid_t done;
    while ((done = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return {done == child ? status : lost_child, false};
}

ProcessEnd run_process(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    if (argv.empty()) return {ProcessEnd::Kind::not_started, 0, "no command given"};
    const ChildStart started = start_child(argv, true);
    if (started.pid <= 0) {
        ProcessEnd end{ProcessEnd::Kind::not_started, 0, "cannot run " + argv[0] + ": " + std::strerror(started.error)};
        end.program_missing = started.error == ENOENT;
        return end;
    }
    const pid_t child = started.pid;
    std::optional<int> status = wait_for_child(child, time_limit);
    if (!status) {
        const ChildStop stop = end_child(child, termination_grace);
        // Ended by itself just as its time was up, before it was asked to: that is its real end.
        if (stop.ended_before_asked) {
            status = stop.status;
        } else {
            return {ProcessEnd::Kind::timed_out, 0, argv[0] + " did not end within its time limit and was stopped"};
        }
    }
    if (*status == lost_child) return {ProcessEnd::Kind::crashed, 0, "lost track of " + argv[0]};
    if (WIFEXITED(*status)) return {ProcessEnd::Kind::exited, WEXITSTATUS(*status), {}};
    return {ProcessEnd::Kind::crashed, 0, argv[0] + " was killed by " + signal_description(WTERMSIG(*status))};
}

}  // namespace zelbrim::board
