// Windows: the judged file is opened relative to the folder the trusted walk
// holds, as itself, and handed to the tool as a HANDLE (the mpremote helper
// gets a duplicate of it, helper_process_windows.cpp).
#include "settings/judged_file.h"

#include "settings/trusted_walk_windows.h"

#include <windows.h>
#include <winternl.h>

#include <utility>

namespace zelbrim::settings {

OpenedFile::~OpenedFile() {
    if (descriptor_ != -1) CloseHandle(reinterpret_cast<HANDLE>(descriptor_));
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

std::optional<OpenedFile> open_judged_file(const std::filesystem::path& path, const FileIdentity& identity) {
    const HeldName walked = walk_trusted(path);
    if (walked.error || !walked.folder.valid()) return std::nullopt;
    // Shared for reading, writing and deleting, as the tool's own open would be: someone
    // editing or replacing the file meanwhile is not locked out; what is read is this file.
    // READ_CONTROL (in GENERIC_READ): the owner, for the hard-link rule.
    Handle file = open_in_folder(walked.folder.get(), walked.name, GENERIC_READ, FILE_NON_DIRECTORY_FILE);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        GetFileType(file.get()) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    if (identity_of(information) != identity || another_users_hard_link(file.get(), information)) return std::nullopt;
    return OpenedFile(reinterpret_cast<std::intptr_t>(file.release()), size_of(information));
}

}  // namespace zelbrim::settings
