/*
 * Formats a failed tool outcome as an error line and writes it; completed runs and exit codes
 * write nothing.
 */
#include "board/device_tool.h"

#include "view/error_report.h"

namespace zelbrim::board {

std::string tool_failure_line(const ToolOutcome& outcome) { return "zelbrim: " + outcome.description; }

void report_tool_failure(const ToolOutcome& outcome) {
    if (outcome.kind == ToolOutcome::Kind::failed) write_error_line(tool_failure_line(outcome));
}

}  // namespace zelbrim::board
