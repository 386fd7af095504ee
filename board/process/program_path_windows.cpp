// A command found as cmd.exe finds it: a name with a folder part is taken from
// there, a bare name from the current folder (unless the user has set
// NoDefaultCurrentDirectoryInExePath) and then each PATH entry in turn. A name
// without one of the PATHEXT extensions is tried with each of them, in order,
// so "mpremote" finds pip's mpremote.exe. Batch files are found like any other
// command; program_to_start decides what to start for them.

#include "board/process/program_path.h"
#include "board/process/program_to_start.h"

#include "view/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace zelbrim::board {
namespace {

std::wstring environment_variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

// A ';'-separated list; an entry holding a ';' itself is written in double quotes.
std::vector<std::string> split_list(const std::string& list) {
    std::vector<std::string> items;
    std::string item;
    bool quoted = false;
    for (char c : list + ';') {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_file(const std::string& path) {
    const auto wide = wide_from_utf8(path);
    if (!wide) return false;
    const DWORD attributes = GetFileAttributesW(wide->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> executable_extensions() {
    std::vector<std::string> extensions = split_list(utf8_from_wide(environment_variable(L"PATHEXT")));
    if (extensions.empty()) extensions = {".COM", ".EXE", ".BAT", ".CMD"};
    return extensions;
}

// command in folder ("" for the name as given), as is when it has one of the
// extensions, else with each of them in turn.
std::optional<std::string> find_in(const std::string& folder, const std::string& command,
                                   const std::vector<std::string>& extensions) {
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    base += command;
    const std::size_t name_start = command.find_last_of("\\/:") + 1;
    const std::size_t dot = command.find_last_of('.');
    const std::string extension = dot != std::string::npos && dot >= name_start ? lower(command.substr(dot)) : "";
    for (const std::string& known : extensions) {
        if (!extension.empty() && extension == lower(known)) return is_file(base) ? std::optional(base) : std::nullopt;
    }
    for (const std::string& known : extensions) {
        if (is_file(base + known)) return base + known;
    }
    return std::nullopt;
}

std::optional<std::string> find_with(const std::string& command, const std::vector<std::string>& extensions) {
    if (command.empty()) return std::nullopt;
    if (command.find_first_of("\\/:") != std::string::npos) return find_in("", command, extensions);

    std::vector<std::string> folders;
    const auto wide_command = wide_from_utf8(command);
    if (wide_command && NeedCurrentDirectoryForExePathW(wide_command->c_str())) {
        const DWORD size = GetCurrentDirectoryW(0, nullptr);
        std::wstring current(size, L'\0');
        const DWORD length = GetCurrentDirectoryW(size, current.data());
        current.resize(length < size ? length : 0);
        if (!current.empty()) folders.push_back(utf8_from_wide(current));
    }
    for (const std::string& folder : split_list(utf8_from_wide(environment_variable(L"PATH")))) folders.push_back(folder);
    for (const std::string& folder : folders) {
        if (auto found = find_in(folder, command, extensions)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_on_path(const std::string& command) {
    return find_with(command, executable_extensions());
}

bool is_batch_file(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return false;
    const std::string extension = lower(path.substr(dot));
    return extension == ".bat" || extension == ".cmd";
}

std::optional<std::string> find_program_on_path(const std::string& command) {
    std::vector<std::string> programs;
    for (const std::string& extension : executable_extensions()) {
        if (!is_batch_file(extension)) programs.push_back(extension);
    }
    auto found = find_with(command, programs);
    // A name given with a batch file's extension finds that file as it is.
    if (found && is_batch_file(*found)) return std::nullopt;
    return found;
}

}  // namespace zelbrim::board
