#pragma once
// Runs the board tool (mpremote) once per argument vector.

#include "board/while_waiting.h"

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

// Our own lines must reach the streams before the tool writes to them.
void flush_standard_streams();

// A failure of the third kind goes to standard error, or where there is none to a message box
// (view/error_report.h); the others are the caller's to show.
void report_tool_failure(const ToolOutcome& outcome);

struct ProcessEnd;
ToolOutcome outcome_of(const ProcessEnd& end);

// The failure of a run stopped at its time limit, naming the whole command (and so the file).
ToolOutcome overran(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);

// Starts argv[0] (looked up as the platform looks up a command, no shell) with
// its output on ours, waits for it at most time_limit, and reports a failure of
// the third kind on standard error. while_waiting is called between slices of the wait.
ToolOutcome run_device_tool(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                            const WhileWaiting& while_waiting = {});

}  // namespace zelbrim::board
