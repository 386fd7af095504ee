#include "board/windows_command_line.h"

namespace zelbrim::board {

std::string quote_windows_argument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only when a quote follows them.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');  // the closing quote follows them
    return quoted + '"';
}

std::optional<std::string> windows_command_line(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].find('"') != std::string::npos) return std::nullopt;
    // Always quoted: a program name is cut at the first space otherwise.
    std::string line(1, '"');
    line += argv[0];
    line += '"';
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        line += quote_windows_argument(argv[i]);
    }
    return line;
}

}  // namespace zelbrim::board
