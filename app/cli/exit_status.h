#pragma once
// The command line's exit statuses, for scripts to test.

namespace zelbrim::cli {

inline constexpr int exit_success = 0;
inline constexpr int exit_copy_failed = 1;      // mpremote ended a copy with an exit code; no reset
inline constexpr int exit_usage = 2;            // a usage or settings error: nothing written, board untouched
inline constexpr int exit_no_board = 3;         // no supported board found
inline constexpr int exit_tool_failed = 4;      // mpremote could not be started, crashed or passed its time limit
// Interrupted: 128 + the signal's number, as a shell reports a command ended by it
// (interrupted_exit_status(): 130 for Ctrl+C, 143 for SIGTERM, 129 for SIGHUP).

}  // namespace zelbrim::cli
