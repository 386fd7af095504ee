#include "board/process/child_start_posix.h"
#include "board/process/program_path_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace zelbrim::board {
namespace {

constexpr int child_channel_fd = 3;

// posix_spawnp goes on to the next entry after these, and gives up at any other error.
bool try_next_entry(int error) {
    return error == EACCES || error == ENOENT || error == ESTALE || error == ENOTDIR || error == ENODEV ||
           error == ETIMEDOUT;
}

void write_all(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void fail_start(int error_pipe) {
    const int error = errno;
    write_all(error_pipe, &error, sizeof error);
    _exit(127);
}

// Between fork and exec: async-signal-safe calls only. Reports a failure to
// start on error_pipe and ends; a successful exec closes error_pipe.
[[noreturn]] void become_child(pid_t parent, char* const* argv, char* const* environment,
                               const std::vector<const char*>& paths, const ChildSetup& setup, int error_pipe) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // We may have died before the request was in place: then nobody would send it.
    if (getppid() != parent) _exit(127);
    if (setup.own_group && setpgid(0, 0) != 0) fail_start(error_pipe);

    // Tcl ignores SIGPIPE for itself; whoever started us may have ignored SIGCHLD.
    // Neither choice is the tool's.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(SIGPIPE, &defaults, nullptr);
    sigaction(SIGCHLD, &defaults, nullptr);
    // A Ctrl+C at the terminal reaches its whole foreground group, our children
    // too; it is ours to answer, and mpremote ended by it would leave a file
    // half-written on the board. Python installs no handler for a SIGINT it
    // finds ignored, so the helper ignores it too.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);

    // The channel's place must not be the pipe's.
    if (error_pipe == child_channel_fd) error_pipe = fcntl(error_pipe, F_DUPFD_CLOEXEC, child_channel_fd + 1);
    if (setup.channel_fd >= 0 && dup2(setup.channel_fd, child_channel_fd) < 0) fail_start(error_pipe);
    if (setup.output_fd >= 0 && dup2(setup.output_fd, STDOUT_FILENO) < 0) fail_start(error_pipe);
    if (setup.quiet) {
        const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 || dup2(nothing, STDERR_FILENO) < 0) {
            fail_start(error_pipe);
        }
    }
    int error = ENOENT;
    bool denied = false;
    for (const char* path : paths) {
        execve(path, argv, environment);
        error = errno;
        if (!try_next_entry(error)) break;
        denied = denied || error == EACCES;
    }
    if (try_next_entry(error) && denied) error = EACCES;
    write_all(error_pipe, &error, sizeof error);
    _exit(127);
}

// Ours, with each of changes in place of the setting of the same name.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> environment = changes;
    for (char** entry = environ; *entry; ++entry) {
        const std::string setting = *entry;
        const std::string name = setting.substr(0, setting.find('=') + 1);
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const std::string& change) { return change.rfind(name, 0) == 0; });
        if (!changed) environment.push_back(setting);
    }
    return environment;
}

}  // namespace

ChildStart start_child(const std::vector<std::string>& argv, bool search_path, const ChildSetup& setup) {
    if (argv.empty()) return {-1, EINVAL};
    // Everything the child needs is made here: after fork it may not allocate.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> paths = search_path ? command_candidates(argv[0]) : std::vector{argv[0]};
    std::vector<const char*> path_texts;
    for (const std::string& path : paths) path_texts.push_back(path.c_str());
    std::vector<std::string> environment;
    std::vector<char*> environment_texts;
    if (!setup.environment_changes.empty()) {
        environment = environment_with(setup.environment_changes);
        for (std::string& setting : environment) environment_texts.push_back(setting.data());
        environment_texts.push_back(nullptr);
    }
    char* const* child_environment = environment_texts.empty() ? environ : environment_texts.data();

    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) return {-1, errno};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(error_pipe[0]);
        close(error_pipe[1]);
        return {-1, error};
    }
    if (pid == 0) become_child(parent, args.data(), child_environment, path_texts, setup, error_pipe[1]);
    close(error_pipe[1]);
    // Set here too: whoever ends the group may come before the child has set it.
    if (setup.own_group) setpgid(pid, pid);

    // The pipe closes at the exec without a word, or carries the reason it failed.
    int error = 0;
    ssize_t got = 0;
    while ((got = read(error_pipe[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(error_pipe[0]);
    if (got <= 0) return {pid, 0};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {-1, error};
}

}  // namespace zelbrim::board
