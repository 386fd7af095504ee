#include "board/process/windows_exit_code.h"

#include <cstdio>

namespace zelbrim::board {
namespace {

struct KnownCode {
    std::uint32_t code;
    const char* name;
};

// The ones a Python program or its launcher can realistically end with.
constexpr KnownCode known_codes[] = {
    {0xC0000005, "access violation"},
    {0xC000001D, "illegal instruction"},
    {0xC0000094, "integer division by zero"},
    {0xC00000FD, "stack overflow"},
    {0xC0000135, "a DLL it needs was not found"},
    {0xC0000139, "an entry point in a DLL was not found"},
    {0xC0000142, "a DLL failed to initialise"},
    {0xC000013A, "interrupted by Ctrl+C or Ctrl+Break"},
    {0xC0000374, "heap corruption"},
    {0xC0000409, "fast fail (stack buffer overrun or abort)"},
    {0xC0000017, "out of memory"},
};

}  // namespace

std::optional<std::string> windows_crash_description(std::uint32_t exit_code) {
    // exit(-1) and its like end with 0xFFFFFFFF and just below: an exit code, not an exception.
    if (exit_code < 0xC0000000u || exit_code >= 0xF0000000u) return std::nullopt;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(exit_code));
    for (const KnownCode& known : known_codes) {
        if (known.code == exit_code) return std::string(known.name) + " (" + hex + ")";
    }
    return std::string("exception ") + hex;
}

}  // namespace zelbrim::board
