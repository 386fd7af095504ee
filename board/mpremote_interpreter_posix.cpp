/*
 * Finds the Python argv behind a command file. The first 4096 bytes are tried as a Python script;
 * if that fails and they begin with "#!", they are searched for a pyenv exec line, that pyenv is
 * run with "which", and the file it names is read in the same way. A step that fails gives nothing
 * rather than an error, so callers see one kind of miss.
 */
#include "board/mpremote_interpreter.h"

#include "board/child_wait_posix.h"
#include "board/python_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>

extern char** environ;

namespace zelbrim::board {
namespace {

// pyenv answers in well under a second; one that hangs must not hold up the upload.
constexpr int answer_limit_ms = 5000;

// A file shorter than limit gives just its own bytes, and one that cannot be opened gives an empty
// string.
std::string file_head(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string head(limit, '\0');
    file.read(head.data(), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(file.gcount()));
    return head;
}

// A program's standard output when it exits with 0; its errors go nowhere.
std::optional<std::string> output_of(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    std::vector<std::string> environment = extra_env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string setting = *entry;
        // The name keeps its "=", so an inherited PYENV= is not taken for PYENV_ROOT=.
        const std::string name = setting.substr(0, setting.find('=') + 1);
        bool replaced = false;
        for (const std::string& extra : extra_env) replaced = replaced || extra.rfind(name, 0) == 0;
        if (!replaced) environment.push_back(setting);
    }
    std::vector<char*> env_pointers;
    // Pointers are taken only once environment is complete, since growing it could move the
    // strings.
    for (std::string& entry : environment) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output loses close-on-exec while both pipe ends keep it, so the started
    // program holds the pipe only as its output.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    const int error = posix_spawn(&child, args[0], &actions, nullptr, args.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // Without this our own write end would keep the pipe open and the read below would never
    // return 0.
    close(out[1]);
    if (error != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    bool in_time = true;
    while (true) {
        pollfd ready{out[0], POLLIN, 0};
        const int polled = poll(&ready, 1, answer_limit_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            in_time = false;
            break;
        }
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    std::optional<int> status;
    // After a timeout status stays empty, so the child goes to end_child() below instead of being
    // waited for here.
    if (in_time) status = wait_for_child(child, std::chrono::milliseconds(answer_limit_ms));
    if (!status) {
        end_child(child);
        return std::nullopt;
    }
    if (*status == lost_child || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return output;
}

// The real mpremote behind a pyenv shim, as `pyenv which` names it. A shim is
// recognised by the lines pyenv writes into every one:
//   export PYENV_ROOT="/home/me/.pyenv"
//   exec "/home/me/.pyenv/libexec/pyenv" exec "$program" "$@"
std::optional<std::string> behind_pyenv_shim(const std::string& shim_path, const std::string& text) {
    static const std::regex exec_line(R"re(\n\s*exec "(/[^"]*/libexec/pyenv)" exec "\$program" "\$@")re");
    static const std::regex root_line(R"re(\n\s*export PYENV_ROOT="(/[^"]*)")re");
    std::smatch exec_match;
    std::smatch root_match;
    if (!std::regex_search(text, exec_match, exec_line)) return std::nullopt;
    std::vector<std::string> environment;
    // Without an export line in the shim, pyenv runs with our own environment unchanged.
    if (std::regex_search(text, root_match, root_line)) environment.push_back("PYENV_ROOT=" + root_match[1].str());
    const std::string program = shim_path.substr(shim_path.find_last_of('/') + 1);
    auto answer = output_of({exec_match[1].str(), "which", program}, environment);
    if (!answer) return std::nullopt;
    while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
    // Only a single absolute path counts; trailing line ends are already gone, so a newline here
    // means several lines.
    if (answer->empty() || (*answer)[0] != '/' || answer->find('\n') != std::string::npos) return std::nullopt;
    return answer;
}

}  // namespace

std::optional<std::vector<std::string>> mpremote_interpreter(const std::string& command_path) {
    const std::string head = file_head(command_path, 4096);
    if (auto interpreter = python_from_script(head)) return interpreter;
    if (head.rfind("#!", 0) != 0) return std::nullopt;
    // The file found is read only as a Python script, not as another shim, so the lookup cannot
    // loop.
    if (const auto real = behind_pyenv_shim(command_path, head)) return python_from_script(file_head(*real, 4096));
    return std::nullopt;
}

}  // namespace zelbrim::board
