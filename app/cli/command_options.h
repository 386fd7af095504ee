#pragma once
// The command line's words, read into what to do. Nothing here touches a
// file, a port or the console, so every form is tested alone.

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelbrim::cli {

struct UploadOptions {
    std::optional<std::string> port;
    std::optional<std::string> ip;
    std::optional<std::string> subnet;
    std::optional<std::string> gateway;
    std::optional<std::string> folder;
    std::optional<std::chrono::milliseconds> wait;
};

struct HelpCommand {};
struct VersionCommand {};
struct ListCommand {
    bool json = false;
};
struct UploadCommand {
    UploadOptions options;
};
// A command line that cannot be read: the one line that says why.
struct UsageError {
    std::string message;
};

using ParsedCommand = std::variant<HelpCommand, VersionCommand, ListCommand, UploadCommand, UsageError>;

// args: the words after the program's name, at least one.
ParsedCommand parse_command_line(const std::vector<std::string>& args);

// Starts with "Usage:", names both commands and every option.
std::string usage_text();

// A word of the command line as a message quotes it: '10.1.2.300'. Control
// characters, which would rewrite the terminal's line, show as '?'.
std::string quoted(const std::string& word);

}  // namespace zelbrim::cli
