// The Windows command line built from an argument vector, against lines worked
// out by hand from the CommandLineToArgvW rules: 2n backslashes before a quote
// give n backslashes, 2n+1 give n and a literal quote, backslashes anywhere
// else are literal. The Windows tests feed the same kind of vectors through a
// real process start and the real parser.
#include "board/windows_command_line.h"

#include <gtest/gtest.h>

namespace zelbrim::board {
namespace {

TEST(WindowsArgumentQuoting, FollowsTheParsersBackslashAndQuoteRules) {
    struct Case {
        std::string argument;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"new\nline", "\"new\nline\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\"", "\"\\\"\""},
        {R"(C:\path\to\file)", R"(C:\path\to\file)"},      // no quoting needed: backslashes stay literal
        {R"(C:\Program Files\dir\)", R"("C:\Program Files\dir\\")"},  // doubled before the closing quote
        {R"(a\"b)", R"("a\\\"b")"},                          // 1 backslash + quote -> 3 + quote
        {R"(a\\"b)", R"("a\\\\\"b")"},                       // 2 backslashes + quote -> 5 + quote
        {R"(trail\\ x\\)", R"("trail\\ x\\\\")"},
        {R"(end\)", R"(end\)"},
        {"%PATH%", "%PATH%"},
        {"a&b|c<d>e^f", "a&b|c<d>e^f"},
        {":Grüße 😀.py", "\":Grüße 😀.py\""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.expected) << c.argument;
}

TEST(WindowsCommandLine, QuotesTheProgramNameByItsOwnRuleAndJoinsWithSpaces) {
    EXPECT_EQ(windows_command_line({"mpremote", "connect", "COM3", "fs", "cp", R"(C:\My Files\a b.py)", ":a b.py"}),
              R"("mpremote" connect COM3 fs cp "C:\My Files\a b.py" ":a b.py")");
    // The program name is read up to the next quote, without escapes: a trailing backslash stays one.
    EXPECT_EQ(windows_command_line({R"(C:\tools\)", ""}), R"("C:\tools\" "")");
    EXPECT_EQ(windows_command_line({"prog"}), "\"prog\"");
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
    EXPECT_EQ(windows_command_line({}), std::nullopt);
    EXPECT_EQ(windows_command_line({"my\"prog", "x"}), std::nullopt);
}

}  // namespace
}  // namespace zelbrim::board
