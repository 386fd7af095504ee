#include "board/device_tool.h"

#include "board/process.h"

#include <cstdio>
#include <iostream>

namespace zelbrim::board {

void flush_standard_streams() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
}

void report_tool_failure(const ToolOutcome& outcome) {
    if (outcome.kind == ToolOutcome::Kind::failed) std::cerr << "zelbrim: " << outcome.description << std::endl;
}

// The one place where a process's end becomes a tool outcome.
ToolOutcome outcome_of(const ProcessEnd& end) {
    switch (end.kind) {
        case ProcessEnd::Kind::exited:
            return end.code == 0 ? ToolOutcome::completed() : ToolOutcome::exited(end.code);
        case ProcessEnd::Kind::not_started:
        case ProcessEnd::Kind::crashed:
        case ProcessEnd::Kind::timed_out: return ToolOutcome::failure(end.description);
    }
    return ToolOutcome::failure(end.description);
}

ToolOutcome run_device_tool(const std::vector<std::string>& argv) {
    flush_standard_streams();
    ToolOutcome outcome = outcome_of(run_process(argv, std::chrono::hours(24)));
    report_tool_failure(outcome);
    return outcome;
}

}  // namespace zelbrim::board
