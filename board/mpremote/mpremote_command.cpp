#include "board/mpremote/mpremote_command.h"

#include "board/process/process.h"
#include "board/process/standard_streams.h"

namespace zelbrim::board {

ToolOutcome outcome_of(const ProcessEnd& end) {
    switch (end.kind) {
        case ProcessEnd::Kind::exited:
            return end.code == 0 ? ToolOutcome::completed() : ToolOutcome::exited(end.code);
        case ProcessEnd::Kind::not_started:
            return end.program_missing ? ToolOutcome::missing(end.description) : ToolOutcome::failure(end.description);
        case ProcessEnd::Kind::crashed:
        case ProcessEnd::Kind::timed_out: return ToolOutcome::failure(end.description);
    }
    return ToolOutcome::failure(end.description);
}

ToolOutcome overran(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_limit).count();
    return ToolOutcome::failure(command + " did not end within its time limit of " + std::to_string(seconds) +
                                " s and was stopped");
}

ToolOutcome run_device_tool(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    flush_standard_streams();
    const ProcessEnd end = run_process(argv, time_limit);
    return end.kind == ProcessEnd::Kind::timed_out ? overran(argv, time_limit) : outcome_of(end);
}

}  // namespace zelbrim::board
