// The Windows command line built from an argument vector, against lines worked
// out by hand from the CommandLineToArgvW rules: 2n backslashes before a quote
// give n backslashes, 2n+1 give n and a literal quote, backslashes anywhere
// else are literal. The Windows tests feed the same kind of vectors through a
// real process start and the real parser.
#include "board/process/windows_command_line.h"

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
    using namespace std::string_literals;
    // A NUL anywhere would end the line there: "mpremote connect COM5" would run and succeed.
    EXPECT_EQ(windows_command_line({"mpremote", "connect", "COM5\0JUNK"s, "fs", "cp", "a", ":a"}), std::nullopt);
    EXPECT_EQ(windows_command_line({"mpremote", "connect", "COM5", "fs", "cp", "a", ":a\0"s}), std::nullopt);
    EXPECT_EQ(windows_command_line({"mpre\0mote"s}), std::nullopt);
}

TEST(CmdExeCommandLine, QuotesTheBatchFileOrRefusesWhatQuotesCannotHold) {
    const std::string cmd = R"(C:\windows\system32\cmd.exe)";
    struct Case {
        std::string batch_file;
        std::vector<std::string> words;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"(C:\Users\me\.pyenv\pyenv-win\bin\pyenv.bat)", {"which", "mpremote"},
         R"("C:\windows\system32\cmd.exe" /d /v:off /s /c ""C:\Users\me\.pyenv\pyenv-win\bin\pyenv.bat" which mpremote")"},
        // Spaces, parentheses and letters beyond ASCII are plain text inside the quotes.
        {"C:\\Users\\J\xc3\xbcrgen M (work)\\.pyenv\\pyenv-win\\bin\\pyenv.bat", {"which", "mpremote"},
         "\"" + cmd + "\" /d /v:off /s /c \"\"C:\\Users\\J\xc3\xbcrgen M (work)\\.pyenv\\pyenv-win\\bin\\pyenv.bat\" "
         "which mpremote\""},
        // cmd.exe expands %VAR% even inside quotes, and !VAR! where delayed expansion is on.
        {R"(C:\Users\100%PATH%\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {R"(C:\Users\a!b!\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {R"(C:\a&b\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {R"(C:\a^b\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {R"(C:\a|b\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {R"(C:\a"b\pyenv.bat)", {"which", "mpremote"}, std::nullopt},
        {"C:\\a\nb\\pyenv.bat", {"which", "mpremote"}, std::nullopt},
        {"", {"which"}, std::nullopt},
        {R"(C:\pyenv.bat)", {"which", "a&b"}, std::nullopt},
        {R"(C:\pyenv.bat)", {"which", "two words"}, std::nullopt},
        {R"(C:\pyenv.bat)", {"which", ""}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cmd_exe_command_line(cmd, c.batch_file, c.words), c.expected) << c.batch_file;
}

}  // namespace
}  // namespace zelbrim::board
