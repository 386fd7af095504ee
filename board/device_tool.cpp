#include "board/device_tool.h"

#include "view/error_report.h"

namespace zelbrim::board {

void report_tool_failure(const ToolOutcome& outcome) {
    if (outcome.kind == ToolOutcome::Kind::failed) report_error("zelbrim: " + outcome.description);
}

}  // namespace zelbrim::board
