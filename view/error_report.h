#pragma once
// A failure that no window of ours reports: one the program cannot go on
// from at start-up, or a board tool that failed outright. It goes to
// standard error. A Windows program started from Explorer or a shortcut has
// no standard error at all; there it is shown in an error message box instead
// (error_report_windows.cpp), so the user still learns of it.

#include <string>

namespace zelbrim {

// Blocks until the text is written or the box dismissed.
void report_error(const std::string& text);

}  // namespace zelbrim
