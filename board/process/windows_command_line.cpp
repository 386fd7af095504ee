/*
 * Two opposite ways to build a command line: windows_command_line escapes its arguments through
 * quote_windows_argument, while cmd_exe_command_line escapes nothing and gives no line at all
 * unless each piece passes a character check. Neither starts a process or keeps state.
 */
#include "board/process/windows_command_line.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace zelbrim::board {

std::string quote_windows_argument(const std::string& argument) {
    // An empty argument is quoted too: left bare, it would vanish between two spaces and the later
    // words would move up.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    // Backslashes are only counted until the next character shows how to write them: for a\"b the
    // count is 1, so three go before the quote, and the parser reads back one backslash and a
    // literal quote.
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
    // Windows ends the line at a NUL: every word after it would be lost without a trace.
    if (std::any_of(argv.begin(), argv.end(), [](const std::string& word) { return word.find('\0') != std::string::npos; })) {
        return std::nullopt;
    }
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

std::optional<std::string> cmd_exe_command_line(const std::string& cmd_exe, const std::string& batch_file,
                                                const std::vector<std::string>& words) {
    const auto safe_path = [](const std::string& path) {
        constexpr std::string_view special = "%^&|<>!\"";
        return !path.empty() && std::none_of(path.begin(), path.end(), [&](unsigned char c) {
            return c < 0x20 || c == 0x7f || special.find(static_cast<char>(c)) != std::string_view::npos;
        });
    };
    const auto plain_word = [](const std::string& word) {
        return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
            // The range test comes first, so no locale can make isalnum accept a byte of a UTF-8
            // character.
            return c < 0x80 && (std::isalnum(c) || c == '.' || c == '_' || c == '-');
        });
    };
    if (!safe_path(cmd_exe) || !safe_path(batch_file) || !std::all_of(words.begin(), words.end(), plain_word)) {
        return std::nullopt;
    }
    std::string line = "\"" + cmd_exe + "\" /d /v:off /s /c \"\"" + batch_file + "\"";
    for (const std::string& word : words) line += " " + word;
    return line + "\"";
}

}  // namespace zelbrim::board
