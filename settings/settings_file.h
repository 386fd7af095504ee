#pragma once
// The settings file: three text values stored as one JSON object. Values are
// plain text in both directions; nothing here interprets them.

#include "settings/text_file.h"

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

struct NetworkSettings {
    std::string ip;
    std::string subnet;
    std::string gateway;
};

// The exact bytes written: "{", one member per line in the order ip, subnet,
// gateway with four spaces of indent, "}" without a line ending; all ASCII.
// Lines end with line_ending, by default the platform's text line ending.
// Throws std::runtime_error when a value is not valid UTF-8.
std::string format_settings(const NetworkSettings& values, const std::string& line_ending = text_line_ending());

struct StoredSettings {
    std::optional<std::string> ip;
    std::optional<std::string> subnet;
    std::optional<std::string> gateway;
};

struct ReadResult {
    enum class Status { loaded, missing, failed };
    Status status;
    StoredSettings values;  // when loaded; members absent from the file stay empty
    std::string error;      // when failed: the system's or the JSON parser's description
};

// Parsing is iterative, but turning a value back into text is recursive: content
// nested deeper than this (the object itself is the first level) is refused
// rather than allowed to exhaust the stack. Real settings files nest two levels.
constexpr int max_settings_nesting = 512;

// Parses file content. A value that is not a JSON string comes back as its JSON text.
ReadResult parse_settings(const std::string& content);

// Missing: the path is not a regular file (absent, or a folder). The bytes are
// taken as text in the platform's default encoding (text_file.h). A path
// through a symbolic link we may not trust (trusted_links.h) fails, naming it.
ReadResult read_settings(const std::filesystem::path& path);

// Saves the file as replace_file does (file_replace.h): atomically, keeping
// what the file is besides its content, through links only we may trust. On
// failure the description is returned.
std::optional<std::string> write_settings(const std::filesystem::path& path, const NetworkSettings& values);

}  // namespace zelbrim::settings
