/*
 * Runs tool argument vectors through one long-lived Python child over a socket pair, and falls
 * back to the plain command when that cannot be had. The state_ field drives it: start() spawns
 * the child without waiting, ensure_ready() reads its greeting, and run() sends one request line
 * and blocks for one reply line. Requests and replies alternate on channel_, so they carry no
 * numbers. stop_helper() drops the channel, the buffered bytes and the process together, but
 * leaves state_ for its caller to set.
 */
#include "board/mpremote_host.h"

#include "board/mpremote_host_script.h"
#include "board/program_path.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace zelbrim::board {
namespace {

// Must equal the descriptor the helper script opens with socket.socket(fileno=3).
constexpr int helper_channel_fd = 3;

bool names_python(const std::string& program) {
    const std::string base = program.substr(program.find_last_of('/') + 1);
    return base.rfind("python", 0) == 0 || base.rfind("pypy", 0) == 0;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Hex keeps quotes, newlines and non-UTF-8 bytes out of the JSON, so no escaping is needed and a
// newline inside a word cannot end the request early: the words ls and a become ["6c73","61"]. The
// unsigned byte keeps the shift from going negative.
std::string hex_json_array(const std::vector<std::string>& words) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        line += i ? ",\"" : "\"";
        for (unsigned char byte : words[i]) {
            line += digits[byte >> 4];
            line += digits[byte & 15];
        }
        line += '"';
    }
    return line + "]\n";
}

bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a helper that has died must not take us down with SIGPIPE.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "ended";
}

}  // namespace

// The result becomes the start of an argv, so "#!/usr/bin/env python3" gives two words and
// "#!/venv/bin/python" gives one. An interpreter with an option, such as "/usr/bin/python3 -E",
// gives nothing.
std::optional<std::vector<std::string>> python_interpreter_of(const std::string& script_path) {
    std::ifstream script(script_path, std::ios::binary);
    std::string first_line;
    if (!script || !std::getline(script, first_line) || first_line.rfind("#!", 0) != 0) return std::nullopt;
    // As the kernel reads it: the interpreter, then at most one argument.
    const std::string rest = trim(first_line.substr(2));
    const auto space = rest.find_first_of(" \t");
    const std::string interpreter = rest.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : trim(rest.substr(space));
    if (interpreter.empty() || interpreter[0] != '/') return std::nullopt;
    if (names_python(interpreter) && argument.empty()) return std::vector<std::string>{interpreter};
    if (interpreter.substr(interpreter.find_last_of('/') + 1) == "env" && names_python(argument) &&
        argument.find_first_of(" \t") == std::string::npos) {
        return std::vector<std::string>{interpreter, argument};
    }
    return std::nullopt;
}

MpremoteHost::~MpremoteHost() { stop_helper(); }

void MpremoteHost::start() {
    if (state_ != State::stopped) return;
    // Every early return below leaves this value, and ensure_ready() starts only from stopped, so
    // a failed start is not tried again.
    state_ = State::unusable;
    const auto command = find_on_path("mpremote");
    if (!command) return;
    const auto interpreter = python_interpreter_of(*command);
    if (!interpreter) return;

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    // Keep the helper's end clear of fd 3 so dup2 below always clears close-on-exec.
    int helper_end = fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    close(ends[1]);
    if (helper_end < 0) {
        close(ends[0]);
        return;
    }

    std::vector<std::string> words = *interpreter;
    words.insert(words.end(), {"-c", mpremote_host_script});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, helper_end, helper_channel_fd);
    pid_t pid = -1;
    flush_standard_streams();
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy must go, or read_line() would never see end of file after the helper dies.
    close(helper_end);
    if (error != 0) {
        close(ends[0]);
        return;
    }
    channel_ = ends[0];
    helper_ = pid;
    state_ = State::starting;
}

// Blocks until the helper has finished its imports. An "unavailable" line, another version or end
// of file all end the helper and settle on unusable.
void MpremoteHost::wait_until_ready() {
    const auto greeting = read_line();
    if (greeting && *greeting == std::string("ready ") + expected_mpremote_version) {
        state_ = State::ready;
        return;
    }
    stop_helper();
    state_ = State::unusable;
}

bool MpremoteHost::ensure_ready() {
    if (state_ == State::stopped) start();
    if (state_ == State::starting) wait_until_ready();
    return state_ == State::ready;
}

// Nothing is returned only while no request has been sent, so the caller can then run the command
// itself without doing the work twice. Once sending has begun, a lost helper is reported as a
// failure, since the run may have partly happened.
std::optional<ToolOutcome> MpremoteHost::run(const std::vector<std::string>& argv) {
    if (!ensure_ready()) return std::nullopt;
    if (helper_has_ended()) {
        // It died while idle; that is no reason to fail this run.
        stop_helper();
        // stop_helper() does not touch state_; without this line ensure_ready() would still see
        // ready and return true with no helper.
        state_ = State::stopped;
        if (!ensure_ready()) return std::nullopt;
    }

    flush_standard_streams();
    std::optional<std::string> reply;
    if (send_all(channel_, hex_json_array(argv))) reply = read_line();
    if (!reply) {
        // The helper is gone (crashed, killed); the next run starts a new one.
        const std::string how = stop_helper();
        state_ = State::stopped;
        return ToolOutcome::failure("the mpremote helper " + how);
    }
    if (reply->rfind("exit ", 0) == 0) {
        const int code = std::atoi(reply->c_str() + 5);
        return code == 0 ? ToolOutcome::completed() : ToolOutcome::exited(code);
    }
    return ToolOutcome::failure(reply->rfind("failed ", 0) == 0 ? reply->substr(7) : *reply);
}

// One read may bring part of a line or more than one; what follows the newline waits in pending_.
// End of file or a read error gives nothing, even with an unfinished line buffered.
std::optional<std::string> MpremoteHost::read_line() {
    while (true) {
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        char buffer[512];
        const ssize_t n = read(channel_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool MpremoteHost::helper_has_ended() {
    int status = 0;
    if (helper_ <= 0 || waitpid(helper_, &status, WNOHANG) != helper_) return false;
    // Once reaped, the pid may be reused by another process, so stop_helper() must not wait for it
    // or kill it.
    helper_ = -1;
    return true;
}

std::string MpremoteHost::stop_helper() {
    // Closed before the wait, because end of file is what ends the helper's request loop; the wait
    // then lasts up to about 2 s (100 tries of 20 ms) before the kill.
    if (channel_ >= 0) close(channel_);
    channel_ = -1;
    pending_.clear();
    if (helper_ <= 0) return "ended";
    // End of input tells an idle helper to finish; one that does not is killed.
    int status = 0;
    pid_t done = 0;
    for (int attempt = 0; attempt < 100 && (done = waitpid(helper_, &status, WNOHANG)) == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == 0) {
        kill(helper_, SIGKILL);
        waitpid(helper_, &status, 0);
    }
    helper_ = -1;
    return describe_wait_status(status);
}

ToolOutcome FastDeviceTool::run(const std::vector<std::string>& argv) {
    if (auto outcome = host_.run(argv)) {
        report_tool_failure(*outcome);
        return *outcome;
    }
    return run_device_tool(argv);
}

}  // namespace zelbrim::board
