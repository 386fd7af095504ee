/*
 * Runs a helper as a child process and talks to it over one end of a Unix socket pair. start()
 * fills the shared state with our end of the pair and the child's pid; the send methods and
 * receive() then work on the socket alone, while has_ended() and stop() reap the child through
 * wait_for_child and end_child. Sends block until the socket has taken the bytes, while receive()
 * is bounded by its deadline. Nothing here locks the state, so calls on one object must not
 * overlap.
 */
#include "board/process/helper_process.h"

#include "board/process/child_start_posix.h"
#include "board/process/child_wait_posix.h"
#include "board/process/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zelbrim::board {
namespace {

// lost_child is not a real wait status, so it is sorted out before the wait macros get to decode
// it.
std::string describe_wait_status(int status) {
    if (status == lost_child) return "ended";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by " + signal_description(WTERMSIG(status));
    return "ended";
}

// The bytes from `sent` on; false once the channel fails.
bool send_rest(int channel, const std::string& bytes, std::size_t sent) {
    while (channel >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL: a helper that has died must not take us down with SIGPIPE.
        const ssize_t n = ::send(channel, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A stream socket may take only part of the bytes: if 300 of 1000 went, the next round
        // offers the 700 from offset 300.
        sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
}

}  // namespace

// The two fields end separately: has_ended() forgets the pid but leaves the channel open, so
// replies already sent can still be received until stop() closes it.
struct HelperProcess::State {
    int channel = -1;
    pid_t pid = -1;
};

HelperProcess::HelperProcess() : state_(std::make_unique<State>()) {}

HelperProcess::~HelperProcess() { stop(std::chrono::seconds(2)); }

bool HelperProcess::available() { return true; }

const char* HelperProcess::bootstrap() {
    // Only builtins: an import here would come from the working directory first.
    return "f=open(3,'rb',closefd=False);exec(f.read(int(f.readline())))";
}

bool HelperProcess::started() const { return state_->pid > 0; }

bool HelperProcess::start(const std::vector<std::string>& words) {
    if (started() || words.empty()) return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    // Keep the helper's end clear of fd 3 so the move to fd 3 always clears close-on-exec.
    const int helper_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    if (helper_end < 0) {
        close(ends[0]);
        return false;
    }
    flush_standard_streams();
    ChildSetup setup;
    setup.channel_fd = helper_end;
    const ChildStart child = start_child(words, false, setup);
    // Our copy of the helper's end must go, or the socket would never report end of file to
    // receive() after the helper has died.
    close(helper_end);
    if (child.pid <= 0) {
        close(ends[0]);
        return false;
    }
    state_->channel = ends[0];
    state_->pid = child.pid;
    return true;
}

bool HelperProcess::send(const std::string& bytes) { return send_rest(state_->channel, bytes, 0); }

bool HelperProcess::send_with_descriptor(std::intptr_t handed,
                                         const std::function<std::string(std::optional<std::uint64_t>)>& line) {
    // The range check comes before the cast to int, which could otherwise turn a too large value
    // into the number of some other open file.
    if (state_->channel < 0 || handed < 0 || handed > INT_MAX) return false;
    const int descriptor = static_cast<int>(handed);
    const std::string bytes = line(std::nullopt);
    // Without a first byte there is nothing for the descriptor to travel with.
    if (bytes.empty()) return false;
    // The descriptor travels with the first byte: the helper takes it with the line it begins.
    union {
        char bytes[CMSG_SPACE(sizeof(int))];
        cmsghdr aligned;  // the header needs its alignment
    } control{};
    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // Copied bytewise, as CMSG_DATA need not be aligned for an int.
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(state_->channel, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // Whatever sendmsg left over follows as plain bytes, so the descriptor is handed over only
    // once.
    return send_rest(state_->channel, bytes, static_cast<std::size_t>(n));
}

HelperProcess::Received HelperProcess::receive(std::string& into, Deadline deadline) {
    if (state_->channel < 0) return Received::closed;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A deadline already passed still looks once at what has arrived.
        pollfd entry{state_->channel, POLLIN, 0};
        // A negative timeout would make poll wait forever, hence the lower bound of 0. The upper
        // bound only splits long waits: a deadline 150 s away is met by polls of 60, 60 and 30 s.
        const int ready = poll(&entry, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
        if (ready < 0 && errno != EINTR) return Received::closed;
        if (ready <= 0) {
            // `left` was taken before the poll, so giving up always follows a look with no wait;
            // an interrupted or shortened poll goes round again.
            if (left.count() <= 0) return Received::timed_out;
            continue;
        }
        char buffer[512];
        const ssize_t n = read(state_->channel, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Received::closed;
        into.append(buffer, static_cast<std::size_t>(n));
        return Received::data;
    }
}

bool HelperProcess::has_ended() {
    if (!started() || !wait_for_child(state_->pid, std::chrono::milliseconds(0))) return false;
    // A reaped pid may be given to another process, so it is forgotten before stop() could signal
    // it. A later call therefore returns false.
    state_->pid = -1;
    return true;
}

std::string HelperProcess::stop(std::chrono::milliseconds patience) {
    if (state_->channel >= 0) close(state_->channel);
    state_->channel = -1;
    if (!started()) return "ended";
    std::optional<int> status = wait_for_child(state_->pid, patience);
    if (!status) status = end_child(state_->pid, termination_grace).status;
    state_->pid = -1;
    return describe_wait_status(*status);
}

}  // namespace zelbrim::board
