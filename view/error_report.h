#pragma once
// A failure that no window of ours reports: one the program cannot go on
// from at start-up. It goes to standard error. A Windows program started from
// Explorer or a shortcut has no standard error at all; there it is shown in an
// error message box instead (error_report_windows.cpp), so the user still
// learns of it.
//
// Failures the window does show (a board tool that failed outright) are also
// written to standard error for whoever started the program from a terminal,
// with write_error_line: never a box, since the window has one already.

#include <string>

namespace zelbrim {

// Blocks until the text is written or the box dismissed.
void report_error(const std::string& text);

// The line on standard error where there is one; nothing where there is none.
void write_error_line(const std::string& text);

}  // namespace zelbrim
