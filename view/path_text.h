#pragma once
// Paths as the text the user reads (messages, window fields) and back. Our
// text is UTF-8 everywhere; std::filesystem::path::string() is not on Windows,
// where it converts through the ANSI code page and loses what that cannot hold.

#include <filesystem>
#include <string>

namespace zelbrim {

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

inline std::filesystem::path path_from_text(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace zelbrim
