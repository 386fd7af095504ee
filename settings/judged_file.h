#pragma once
// The judged file itself, opened just before its copy (judged_file_posix.cpp,
// judged_file_windows.cpp). Judging a name and then letting the tool open that
// name again leaves a moment in which someone who may write the folder can put
// another file in its place; a tool that is handed this open file reads the
// file that was judged, whatever the name leads to by then.

#include "settings/trusted_links.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zelbrim::settings {

class OpenedFile {
public:
    OpenedFile(std::intptr_t descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&&) = delete;

    // The file, open read-only and owned here: POSIX, its descriptor (non-blocking,
    // close-on-exec); Windows, its HANDLE (not inheritable). Never -1.
    std::intptr_t descriptor() const { return descriptor_; }
    std::uint64_t size() const { return size_; }

private:
    std::intptr_t descriptor_;  // -1 once moved from
    std::uint64_t size_;
};

// The file `path` leads to, when it is still the one judged as `identity`:
// reached by the same walk as judge_file, a regular file with that identity, and
// trusted by the same rules. Opened without following a link in the last part
// (Windows: a reparse point there is opened as itself, and refused), so what is
// open is exactly what was compared. Nothing otherwise.
std::optional<OpenedFile> open_judged_file(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace zelbrim::settings
