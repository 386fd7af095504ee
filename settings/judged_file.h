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
    OpenedFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&&) = delete;

    // POSIX: the file, open read-only (non-blocking, close-on-exec), owned here.
    // -1 where nothing is held open (Windows: the name was only judged anew).
    int descriptor() const { return descriptor_; }
    std::uint64_t size() const { return size_; }

private:
    int descriptor_;
    std::uint64_t size_;
};

// The file `path` leads to, when it is still the one judged as `identity`:
// reached by the same walk as judge_file, a regular file with that identity, and
// trusted by the same rules. POSIX: opened without following a link in the last
// part, so what is open is exactly what was compared. Nothing otherwise.
std::optional<OpenedFile> open_judged_file(const std::filesystem::path& path, const FileIdentity& identity);

}  // namespace zelbrim::settings
