#pragma once
// What the upload run needs of the board tool (mpremote): one run per argument
// vector, and how it ended. The tool itself is run by board/mpremote/.

#include <chrono>
#include <cstdint>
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
    bool tool_missing = false;  // for failed: there is no mpremote to start

    static ToolOutcome completed() { return {Kind::completed, 0, {}}; }
    static ToolOutcome exited(int code) { return {Kind::exit_code, code, {}}; }
    static ToolOutcome failure(std::string why) { return {Kind::failed, 0, std::move(why)}; }
    static ToolOutcome missing(std::string why) { return {Kind::failed, 0, std::move(why), true}; }
};

// The file a copy reads, already open: its name as the argument vector gives it,
// and its descriptor (Windows: its HANDLE; -1 when none is held open).
struct SourceFile {
    std::string path;
    std::intptr_t descriptor = -1;
};

// A tool run blocks its caller, the upload worker, until the tool has ended or
// been stopped at its time limit: every wait in it has a deadline. It reports
// nothing itself; the run shows every outcome (upload_run.h).
class DeviceTool {
public:
    virtual ~DeviceTool() = default;
    // A run still going at time_limit is stopped: a failure of the third kind.
    virtual ToolOutcome run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) = 0;
    // A copy of `source`: a tool that can read the open file where it would open
    // source.path does so; any other runs argv as it is.
    virtual ToolOutcome copy(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                             const SourceFile& source) {
        (void)source;
        return run(argv, time_limit);
    }
    // Whatever can be prepared before the first run (mpremote loaded once); blocks
    // like a run, with its own bounds. The first run does it if it was not done.
    virtual void warm_up() {}
};

// The line a failure of the third kind writes to standard error ("zelbrim: ...").
std::string tool_failure_line(const ToolOutcome& outcome);
// Writes it there, where there is a standard error; the window shows it too.
void report_tool_failure(const ToolOutcome& outcome);

}  // namespace zelbrim::board
