/*
 * Runs the tool as one child process per call and turns the way it ended into a ToolOutcome.
 * Arguments are checked before anything starts; afterwards a timeout is worded by overran, which
 * knows the command and limit, and other ends go through outcome_of.
 */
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
    // An end of a kind not listed above counts as a failure, never as success.
    return ToolOutcome::failure(end.description);
}

ToolOutcome overran(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    std::string command;
    for (const std::string& word : argv) command += (command.empty() ? "" : " ") + word;
    // Rounded up, so 1500 ms reads as 2 s and 200 ms as 1 s, not 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_limit).count();
    return ToolOutcome::failure(command + " did not end within its time limit of " + std::to_string(seconds) +
                                " s and was stopped");
}

std::optional<ToolOutcome> unpassable_argument(const std::vector<std::string>& argv) {
    for (const std::string& word : argv) {
        const auto nul = word.find('\0');
        if (nul == std::string::npos) continue;
        std::string shown;
        // Control bytes show as '?', so "COM5\0JUNK" becomes COM5?JUNK. The unsigned type keeps
        // bytes from 0x80 up, as in UTF-8 text, from comparing as negative.
        for (unsigned char c : word.substr(0, 200)) shown += c >= 0x20 && c != 0x7f ? static_cast<char>(c) : '?';
        const std::string program = argv.empty() ? "mpremote" : argv[0].substr(0, argv[0].find('\0'));
        return ToolOutcome::failure("cannot run " + program + ": the argument '" + shown +
                                    "' holds a NUL character, which no command line can carry");
    }
    return std::nullopt;
}

ToolOutcome run_device_tool(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    if (auto refused = unpassable_argument(argv)) return *refused;
    // The child shares our output, so text still in our buffers must go out first or it would
    // appear after the child's.
    flush_standard_streams();
    const ProcessEnd end = run_process(argv, time_limit);
    return end.kind == ProcessEnd::Kind::timed_out ? overran(argv, time_limit) : outcome_of(end);
}

}  // namespace zelbrim::board
