#pragma once
// What the upload run needs of the board tool (mpremote): one run per argument
// vector, and how it ended. The tool itself is run by board/mpremote/.

#include <chrono>
#include <string>
#include <vector>

namespace zelbrim::board {

struct ToolOutcome {
    enum class Kind {
        completed,  // exit status 0
        exit_code,  // the tool reported a failed operation with this code
        failed,     // could not be started, or was killed by a signal
    };
    Kind kind;
    int exit_code = 0;
    std::string description;  // for failed: what went wrong, in the system's words

    static ToolOutcome completed() { return {Kind::completed, 0, {}}; }
    static ToolOutcome exited(int code) { return {Kind::exit_code, code, {}}; }
    static ToolOutcome failure(std::string why) { return {Kind::failed, 0, std::move(why)}; }
};

class DeviceTool {
public:
    virtual ~DeviceTool() = default;
    // A run still going at time_limit is stopped: a failure of the third kind.
    virtual ToolOutcome run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) = 0;
};

// A failure of the third kind goes to standard error, or where there is none to a message box
// (view/error_report.h); the others are the caller's to show.
void report_tool_failure(const ToolOutcome& outcome);

}  // namespace zelbrim::board
