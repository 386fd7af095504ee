#pragma once
// mpremote as a plain command: one child process per argument vector. The
// helper interpreter (mpremote_host.h) falls back to this, and its own runs end
// in the same outcomes.

#include "board/device_tool.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

struct ProcessEnd;
// The one place where a process's end becomes a tool outcome.
ToolOutcome outcome_of(const ProcessEnd& end);

// The failure of a run stopped at its time limit, naming the whole command (and so the file).
ToolOutcome overran(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);

// The failure of a run that no process can be given as it is: a word holding a
// NUL, which an argument vector or a command line would silently cut there
// ("COM5\0JUNK" would become COM5, or end the line: `mpremote connect COM5`,
// which succeeds). Checked before the helper and the command alike.
std::optional<ToolOutcome> unpassable_argument(const std::vector<std::string>& argv);

// Starts argv[0] (looked up as the platform looks up a command, no shell) with
// its output on ours and blocks until it ends or, at most, time_limit (and the
// grace for stopping it) has passed.
ToolOutcome run_device_tool(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);

}  // namespace zelbrim::board
