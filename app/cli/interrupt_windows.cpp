// The console calls the handler on a thread of its own. The tools we start
// share the console in process groups of their own, where Ctrl+C is off.
#include "app/cli/interrupt.h"

#include "view/error_report.h"

#include <windows.h>

#include <string>

namespace zelbrim::cli {
namespace {

std::atomic<bool> requested{false};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logoff: as before
    // Asked again: the console's own handling, which ends the program at once.
    if (requested.exchange(true)) return FALSE;
    write_error_line(std::string(stopping_after_copy_text));
    return TRUE;
}

}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

const std::atomic<bool>& interrupt_requested() { return requested; }

// What a POSIX shell reports for Ctrl+C, so scripts test one number everywhere.
int interrupted_exit_status() { return 130; }

}  // namespace zelbrim::cli
