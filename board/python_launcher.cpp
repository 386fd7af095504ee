/*
 * Works out which Python a launcher would start from its bytes alone, running nothing.
 * python_from_script tries python_from_hash_bang on the first line, then the two-line /bin/sh
 * form; python_from_windows_launcher lets zip_start find the archive and reads the line before it.
 * Whatever does not fit a known form exactly gives nothing rather than a guess.
 */
#include "board/python_launcher.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace zelbrim::board {
namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string base_name(const std::string& path, const char* separators) {
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is
    // returned.
    return path.substr(path.find_last_of(separators) + 1);
}

bool names_python(std::string base) {
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only the start is compared, so python3.11, Python.exe and pypy3 all pass.
    return base.rfind("python", 0) == 0 || base.rfind("pypy", 0) == 0;
}

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    // Goes from the highest byte down: 16 01 00 00 (hex) gives 0x0116, or 278. The cast keeps
    // bytes from 0x80 up from being sign-extended. The caller must make sure the bytes exist.
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where the appended zip archive starts, from its end-of-central-directory record.
std::optional<std::size_t> zip_start(const std::string& bytes) {
    constexpr std::size_t record_size = 22;
    if (bytes.size() < record_size) return std::nullopt;
    // The record is last, followed only by an archive comment of up to 65535 bytes.
    const std::size_t lowest = bytes.size() > record_size + 65535 ? bytes.size() - record_size - 65535 : 0;
    // Searches backwards from the last place a whole record fits. The decrement sits in the
    // condition so that offset 0 is still tested without the unsigned counter wrapping first: for
    // 100 bytes, at starts as 79, and 78 down to 0 are tried.
    for (std::size_t at = bytes.size() - record_size + 1; at-- > lowest;) {
        if (bytes.compare(at, 4, "PK\x05\x06") != 0) continue;
        const std::uint32_t directory_size = little_endian(bytes, at + 12, 4);
        const std::uint32_t directory_offset = little_endian(bytes, at + 16, 4);
        // The directory ends where the record begins, and its offset counts from the archive's
        // start, so the two add up to the archive bytes before the record. With the record at
        // 5000, size 300 and offset 1700, the archive starts at 3000. The sum is 64-bit because
        // two 32-bit values could overflow.
        const std::uint64_t before = std::uint64_t(directory_size) + directory_offset;
        if (before > at) return std::nullopt;
        return at - static_cast<std::size_t>(before);
    }
    return std::nullopt;
}

bool is_absolute_windows_path(const std::string& path) {
    const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                       (path[2] == '\\' || path[2] == '/');
    const bool share = path.rfind("\\\\", 0) == 0;
    return drive || share;
}

}  // namespace

std::optional<std::vector<std::string>> python_from_hash_bang(const std::string& first_line) {
    if (first_line.rfind("#!", 0) != 0) return std::nullopt;
    // As the kernel reads it: the interpreter, then at most one argument.
    const std::string rest = trim(first_line.substr(2));
    const auto space = rest.find_first_of(" \t");
    const std::string interpreter = rest.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : trim(rest.substr(space));
    if (interpreter.empty() || interpreter[0] != '/') return std::nullopt;
    if (names_python(base_name(interpreter, "/")) && argument.empty()) return std::vector<std::string>{interpreter};
    // "env python3" passes; "env -S python3" fails the name test, and "env python3 -E" fails the
    // blank test.
    if (base_name(interpreter, "/") == "env" && names_python(argument) &&
        argument.find_first_of(" \t") == std::string::npos) {
        return std::vector<std::string>{interpreter, argument};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> python_from_script(const std::string& head) {
    const auto first_end = head.find('\n');
    const std::string first = head.substr(0, first_end);
    if (auto interpreter = python_from_hash_bang(first)) return interpreter;
    if (trim(first) != "#!/bin/sh" || first_end == std::string::npos) return std::nullopt;
    // Without a second newline, find gives npos and the huge count simply makes substr run to the
    // end of head.
    const std::string second = trim(head.substr(first_end + 1, head.find('\n', first_end + 1) - first_end - 1));
    const std::string prefix = "'''exec' ";
    const std::string suffix = R"( "$0" "$@")";
    // The length test keeps the prefix and suffix from matching overlapping characters, and the
    // later substr count from wrapping.
    if (second.rfind(prefix, 0) != 0 || second.size() < prefix.size() + suffix.size() ||
        second.compare(second.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string interpreter = second.substr(prefix.size(), second.size() - prefix.size() - suffix.size());
    // In double quotes when it holds a space; plain when it is only too long.
    if (interpreter.size() >= 2 && interpreter.front() == '"' && interpreter.back() == '"') {
        interpreter = interpreter.substr(1, interpreter.size() - 2);
    } else if (interpreter.find_first_of(" \t") != std::string::npos) {
        return std::nullopt;
    }
    // Characters the shell would expand or treat specially; pip never writes them.
    if (interpreter.empty() || interpreter[0] != '/' || interpreter.find_first_of("\"$`\\'") != std::string::npos ||
        !names_python(base_name(interpreter, "/"))) {
        return std::nullopt;
    }
    return std::vector<std::string>{interpreter};
}

std::optional<std::string> python_from_windows_launcher(const std::string& bytes) {
    if (bytes.rfind("MZ", 0) != 0) return std::nullopt;
    const auto start = zip_start(bytes);
    // The zero test must come before the index: an archive at the very start has no byte before
    // it.
    if (!start || *start == 0 || bytes[*start - 1] != '\n') return std::nullopt;
    // The line before the archive; a path is far shorter than this.
    const std::size_t window = std::min<std::size_t>(*start, 4096);
    // Stops one short to leave out the newline just checked, so a newline found after "#!" means
    // that "#!" belongs to an earlier line.
    const std::string tail = bytes.substr(*start - window, window - 1);
    const auto line_start = tail.rfind("#!");
    if (line_start == std::string::npos || tail.find('\n', line_start) != std::string::npos) return std::nullopt;
    const std::string line = trim(tail.substr(line_start + 2));

    std::string interpreter;
    if (!line.empty() && line[0] == '"') {
        const auto close = line.find('"', 1);
        // Nothing may follow the closing quote, so a line with interpreter options is refused.
        if (close == std::string::npos || close + 1 != line.size()) return std::nullopt;
        interpreter = line.substr(1, close - 1);
    } else {
        if (line.find_first_of(" \t\"") != std::string::npos) return std::nullopt;
        interpreter = line;
    }
    if (!is_absolute_windows_path(interpreter) || !names_python(base_name(interpreter, "\\/"))) return std::nullopt;
    return interpreter;
}

}  // namespace zelbrim::board
