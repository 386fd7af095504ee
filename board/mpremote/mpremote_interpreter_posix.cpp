#include "board/mpremote/mpremote_interpreter.h"

#include "board/process/child_start_posix.h"
#include "board/process/child_wait_posix.h"
#include "board/mpremote/python_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>

namespace zelbrim::board {
namespace {

using Clock = std::chrono::steady_clock;

// pyenv answers in well under a second. Whatever it runs (its hooks are the
// user's own scripts) must not hold up the program's start for longer than
// this, in all: past it the search gives up and the command is run instead.
constexpr std::chrono::seconds search_limit{5};
// A path is far shorter; more output than this is no answer.
constexpr std::size_t answer_limit = 64 * 1024;

// Up to `limit` bytes of the file, or nothing when it is longer.
std::optional<std::string> whole_file(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string text(limit + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > limit) return std::nullopt;
    return text;
}

std::string file_head(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string head(limit, '\0');
    file.read(head.data(), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head;
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Ends the child and everything it started (its own process group) and reaps it.
void end_group(pid_t child) {
    kill(-child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A program's standard output when it exits with 0 by the deadline, having
// written at most answer_limit bytes; its errors go nowhere. Otherwise it is
// ended, with anything it started, and the result is nothing.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                                     Clock::time_point deadline) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    // Like every child of ours, it dies with us; in a group of its own, so that
    // ending it also ends what it started.
    ChildSetup setup;
    setup.output_fd = out[1];
    setup.quiet = true;
    setup.own_group = true;
    setup.environment_changes = extra_env;
    const ChildStart started = start_child(argv, false, setup);
    close(out[1]);
    if (started.pid <= 0) {
        close(out[0]);
        return std::nullopt;
    }
    const pid_t child = started.pid;

    std::string output;
    bool answered = false;  // its output ended within the limits
    while (true) {
        pollfd ready{out[0], POLLIN, 0};
        const int polled = poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            answered = n == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(n));
        if (output.size() > answer_limit) break;
    }
    close(out[0]);

    // Its output has ended; the program itself gets what is left of the time.
    const auto status = answered ? wait_for_child(child, std::chrono::milliseconds(milliseconds_until(deadline)))
                                 : std::nullopt;
    if (!status) {
        end_group(child);
        return std::nullopt;
    }
    if (*status == lost_child) return std::nullopt;
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return output;
}

// The real mpremote behind a pyenv shim, as `pyenv which` names it, asked in
// the environment the shim would give pyenv.
std::optional<std::string> behind_pyenv_shim(const std::string& shim_path, const PyenvShim& shim,
                                             Clock::time_point deadline) {
    std::vector<std::string> environment{"PYENV_ROOT=" + shim.root};
    const auto slash = shim_path.find_last_of('/');
    // ${0%/*} of the path the command is run by.
    const std::string shim_folder = slash == std::string::npos ? shim_path : shim_path.substr(0, slash);
    if (shim.exports_shim_path && shim_folder != shim.root + "/shims") {
        environment.push_back("_PYENV_SHIM_PATH=" + shim_folder);
    }
    const std::string program = shim_path.substr(slash == std::string::npos ? 0 : slash + 1);
    auto answer = output_of({shim.pyenv, "which", program}, environment, deadline);
    if (!answer) return std::nullopt;
    // As the shim's $(pyenv-which ...) takes it: trailing newlines dropped, nothing else.
    while (!answer->empty() && answer->back() == '\n') answer->pop_back();
    if (answer->empty() || (*answer)[0] != '/' || answer->find('\n') != std::string::npos) return std::nullopt;
    return answer;
}

}  // namespace

std::optional<std::vector<std::string>> mpremote_interpreter(const std::string& command_path) {
    const auto deadline = Clock::now() + search_limit;
    const std::string head = file_head(command_path, 4096);
    if (auto interpreter = python_from_script(head)) return interpreter;
    if (head.rfind("#!", 0) != 0) return std::nullopt;
    const auto text = whole_file(command_path, 16 * 1024);
    const auto shim = text ? pyenv_shim(*text) : std::nullopt;
    if (!shim) return std::nullopt;
    if (const auto real = behind_pyenv_shim(command_path, *shim, deadline)) {
        return python_from_script(file_head(*real, 4096));
    }
    return std::nullopt;
}

}  // namespace zelbrim::board
