#include "board/device_tool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

extern char** environ;

namespace zelbrim::board {

void flush_standard_streams() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
}

namespace {

ToolOutcome spawn_and_wait(const std::vector<std::string>& argv) {
    if (argv.empty()) return ToolOutcome::failure("no command given");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    flush_standard_streams();

    pid_t child = 0;
    if (int error = posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ); error != 0) {
        return ToolOutcome::failure("cannot run " + argv[0] + ": " + std::strerror(error));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return ToolOutcome::failure("lost track of " + argv[0] + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        return code == 0 ? ToolOutcome::completed() : ToolOutcome::exited(code);
    }
    int signal = WTERMSIG(status);
    return ToolOutcome::failure(argv[0] + " was killed by signal " + std::to_string(signal) + " (" +
                                strsignal(signal) + ")");
}

}  // namespace

void report_tool_failure(const ToolOutcome& outcome) {
    if (outcome.kind == ToolOutcome::Kind::failed) std::cerr << "zelbrim: " << outcome.description << std::endl;
}

ToolOutcome run_device_tool(const std::vector<std::string>& argv) {
    ToolOutcome outcome = spawn_and_wait(argv);
    report_tool_failure(outcome);
    return outcome;
}

}  // namespace zelbrim::board
