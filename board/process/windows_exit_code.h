#pragma once
// What a Windows process's exit code says about how it ended. Windows has no
// signals: a process killed by an unhandled exception (access violation, stack
// overflow, abort's fast fail) ends with that exception's NTSTATUS code as its
// exit code, 0xC0000000 or above. A program that exits with a small negative
// number (exit(-1): 0xFFFFFFFF) lands at the top of the same range, so codes
// from 0xF0000000 up count as exit codes. Plain text, tested everywhere.

#include <cstdint>
#include <optional>
#include <string>

namespace zelbrim::board {

// Nothing for an ordinary exit code; for an exception code, how to describe it
// ("access violation (0xC0000005)"), the name omitted when we do not know it.
std::optional<std::string> windows_crash_description(std::uint32_t exit_code);

}  // namespace zelbrim::board
