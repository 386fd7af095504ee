// Telling an ordinary Windows exit code from the exception code of a crash.
#include "board/process/windows_exit_code.h"

#include <gtest/gtest.h>

namespace zelbrim::board {
namespace {

TEST(WindowsExitCode, ExceptionCodesAreCrashesAndOrdinaryCodesAreNot) {
    struct Case {
        std::uint32_t code;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {1, std::nullopt},
        {3, std::nullopt},  // abort() in the C runtime exits with 3: an exit code like any other
        {259, std::nullopt},
        {0x80000003, std::nullopt},  // a warning-level status (breakpoint) is no exception exit
        {0xBFFFFFFF, std::nullopt},
        {0xC0000005, "access violation (0xC0000005)"},
        {0xC00000FD, "stack overflow (0xC00000FD)"},
        {0xC0000409, "fast fail (stack buffer overrun or abort) (0xC0000409)"},
        {0xC000013A, "interrupted by Ctrl+C or Ctrl+Break (0xC000013A)"},
        {0xC0000135, "a DLL it needs was not found (0xC0000135)"},
        {0xC0000000, "exception 0xC0000000"},
        {0xE06D7363, "exception 0xE06D7363"},  // an unhandled C++ exception under MSVC
        {0xEFFFFFFF, "exception 0xEFFFFFFF"},
        {0xFFFFFFFF, std::nullopt},  // exit(-1)
        {0xFFFF0000, std::nullopt},  // exit(-65536)
    };
    for (const Case& c : cases) EXPECT_EQ(windows_crash_description(c.code), c.expected) << std::hex << c.code;
}

}  // namespace
}  // namespace zelbrim::board
