#include "app/cli/command_arguments.h"

#include "view/windows_text.h"

#include <windows.h>
#include <shellapi.h>

namespace zelbrim::cli {

// The command line split as the C runtime splits it for main (CommandLineToArgvW's rules), in UTF-16.
std::vector<std::string> command_arguments(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return words;
    for (int i = 1; i < count; ++i) words.push_back(utf8_from_wide(wide[i]));
    LocalFree(wide);
    return words;
}

}  // namespace zelbrim::cli
