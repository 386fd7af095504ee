#include "settings/file_read.h"

#include "settings/trusted_walk_windows.h"
#include "view/path_text.h"
#include "view/windows_text.h"

#include <windows.h>

namespace zelbrim::settings {

// Read through a handle opened relative to the folder the walk holds, as the
// file itself: a link put in its place since the walk is not followed, and
// counts as no regular file. Windows keeps no FIFOs or devices among a
// folder's files (named pipes live under \\.\pipe\), so a regular file is all
// there is to find.
FileRead read_trusted_regular_file(const std::filesystem::path& path) {
    const HeldName walked = walk_trusted(path);
    if (walked.error) return {FileRead::Status::failed, {}, *walked.error};
    if (walked.folder_missing) return {FileRead::Status::not_regular, {}, {}};
    const auto failure = [&path](DWORD code) {
        return FileRead{FileRead::Status::failed, {}, path_text(path) + ": " + windows_error_text(code)};
    };
    Handle file = open_in_folder(walked.folder.get(), walked.name, FILE_READ_DATA | FILE_READ_ATTRIBUTES);
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return {FileRead::Status::not_regular, {}, {}};
        }
        return failure(error);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        return failure(GetLastError());
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag))) {
        return {FileRead::Status::not_regular, {}, {}};
    }
    std::string bytes;
    char buffer[16 * 1024];
    while (true) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return failure(GetLastError());
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return {FileRead::Status::read, std::move(bytes), {}};
}

}  // namespace zelbrim::settings
