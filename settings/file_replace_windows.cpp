// Replacing a file on Windows: a new file beside the target, written and
// flushed, then renamed over the target (NtSetInformationFile's
// FileRenameInformation with ReplaceIfExists: a rename within the folder,
// atomic on NTFS and ReFS). Everything is reached from the folder the walk of
// trusted_walk_windows.h holds: the old file, the temporary file and the
// rename are opened or named relative to that handle, so a folder on the way
// swapped for a junction after the walk changes nothing. Not ReplaceFileW:
// it keeps the old file's ACL and attributes, but some of its failures leave
// the old file renamed away, and it cannot create a file that does not exist
// yet. The new file takes the folder's inherited permissions, as any file
// saved there by an editor does. A read-only target fails ("Access is denied")
// and stays as it was, as does one that another program holds open without
// allowing deletion. A target with other hard links is written in place
// instead, so that every name keeps it. A symbolic link or junction is
// followed by the walk, as std::filesystem of mingw's libstdc++ does not see
// one; a rename would otherwise replace the link itself.

#include "settings/file_replace.h"
#include "settings/temporary_names.h"
#include "settings/trusted_walk_windows.h"
#include "view/path_text.h"
#include "view/windows_text.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace zelbrim::settings {
namespace {

std::string system_error(const std::filesystem::path& path, DWORD code) {
    return path_text(path) + ": " + windows_error_text(code);
}

// The rename of an open file to `name` in `folder`, over a file already there.
bool rename_into(HANDLE file, HANDLE folder, const std::wstring& name) {
    std::vector<std::max_align_t> buffer((sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t)) /
                                             sizeof(std::max_align_t) + 1);
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    IO_STATUS_BLOCK status_block{};
    const NTSTATUS status = NtSetInformationFile(file, &status_block, rename,
                                                 static_cast<ULONG>(buffer.size() * sizeof(std::max_align_t)),
                                                 FileRenameInformation);
    if (status < 0) SetLastError(RtlNtStatusToDosError(status));
    return status >= 0;
}

// Marks an open file to be deleted when its last handle closes.
void delete_on_close(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// Owns the temporary file, made in the held folder, until it has been moved into place.
class TemporaryFile {
public:
    TemporaryFile(HANDLE folder, const std::filesystem::path& target) : folder_(folder) {
        // The same names as mkstemp makes elsewhere, so a leftover is recognised everywhere.
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
        const std::wstring pattern = temporary_name_template(target).filename().wstring();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::wstring name = pattern;
            for (auto c = name.end() - 6; c != name.end(); ++c) *c = static_cast<wchar_t>(letters[pick(random)]);
            handle_ = open_in_folder(folder, name, GENERIC_WRITE | DELETE, FILE_NON_DIRECTORY_FILE, FILE_CREATE, 0);
            // NtCreateFile's name collision is ERROR_ALREADY_EXISTS (CreateFileW's would be ERROR_FILE_EXISTS).
            if (handle_.valid() || GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
        error_ = handle_.valid() ? 0 : GetLastError();
    }
    ~TemporaryFile() {
        if (handle_.valid() && !committed_) delete_on_close(handle_.get());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    DWORD open_error() const { return error_; }
    HANDLE handle() const { return handle_.get(); }
    bool move_to(const std::wstring& name) {
        if (!rename_into(handle_.get(), folder_, name)) return false;
        committed_ = true;
        return true;
    }

private:
    HANDLE folder_;
    Handle handle_;
    DWORD error_ = 0;
    bool committed_ = false;
};

// Removes the temporary files an interrupted save left beside the file. One that a
// save under way is still writing is open without sharing, and stays.
void remove_abandoned_temporaries(HANDLE folder, const std::filesystem::path& target) {
    for (const std::filesystem::path& candidate : temporaries_beside(target)) {
        Handle file = open_in_folder(folder, candidate.filename().wstring(), DELETE | FILE_READ_ATTRIBUTES,
                                     FILE_NON_DIRECTORY_FILE, FILE_OPEN, 0);
        BY_HANDLE_FILE_INFORMATION information{};
        if (!file.valid() || !GetFileInformationByHandle(file.get(), &information) ||
            (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue;
        }
        delete_on_close(file.get());
    }
}

bool write_all(HANDLE file, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) return false;
        written += done;
    }
    return true;
}

// Owns a handle to the old file while it may still be written in place.
class OpenFile {
public:
    // Takes an invalid handle (nullptr or INVALID_HANDLE_VALUE) as none.
    explicit OpenFile(HANDLE handle) : handle_(handle ? handle : INVALID_HANDLE_VALUE) {}
    ~OpenFile() { close_file(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    HANDLE handle() const { return handle_; }
    bool opened() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool close_file() {
        if (handle_ == INVALID_HANDLE_VALUE) return true;
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

// True when the old file, opened for writing, has other names, which a rename
// would leave with the old content. A file that could not be opened counts as
// having none: the replace then meets and reports the problem as before.
bool has_other_names(const OpenFile& file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return file.opened() && GetFileInformationByHandle(file.handle(), &information) && information.nNumberOfLinks > 1;
}

bool is_reparse_point(const OpenFile& file) {
    BY_HANDLE_FILE_INFORMATION information{};
    return file.opened() && GetFileInformationByHandle(file.handle(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool write_all_at(HANDLE file, const std::string& bytes, std::size_t from, std::size_t to) {
    LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<LONGLONG>(from);
    if (!SetFilePointerEx(file, offset, nullptr, FILE_BEGIN)) return false;
    return write_all(file, bytes.substr(from, to - from));
}

// The part beyond the old length first, so that a full disk fails before any
// old byte is overwritten; then the rest, the new length, and a flush.
std::optional<std::string> write_in_place(OpenFile& file, const std::string& content,
                                          const std::filesystem::path& target) {
    LARGE_INTEGER old_size{};
    if (!GetFileSizeEx(file.handle(), &old_size)) return system_error(target, GetLastError());
    const std::size_t kept = static_cast<std::size_t>(std::min<LONGLONG>(old_size.QuadPart, content.size()));
    if (kept < content.size() && !write_all_at(file.handle(), content, kept, content.size())) {
        const DWORD error = GetLastError();
        SetFilePointerEx(file.handle(), old_size, nullptr, FILE_BEGIN);
        SetEndOfFile(file.handle());
        return system_error(target, error);
    }
    if (!write_all_at(file.handle(), content, 0, kept)) return system_error(target, GetLastError());
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(content.size());
    if (!SetFilePointerEx(file.handle(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.handle()) ||
        !FlushFileBuffers(file.handle())) {
        return system_error(target, GetLastError());
    }
    if (!file.close_file()) return system_error(target, GetLastError());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_file(const std::filesystem::path& path, const std::string& content) {
    // A link is saved through where it points, if we may trust it: the new file
    // replaces the file it names, and the link stays.
    const HeldName walked = walk_trusted(path);
    if (walked.error) return walked.error;
    const std::filesystem::path& target = walked.path;
    if (walked.folder_missing) return system_error(target, ERROR_PATH_NOT_FOUND);
    const HANDLE folder = walked.folder.get();
    remove_abandoned_temporaries(folder, target);
    {
        // Windows refuses to rename over a read-only file; say so before writing anything, the
        // same on every Windows file system (and under Wine, which would replace it).
        Handle looked_at = open_in_folder(folder, walked.name, FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION information{};
        if (looked_at.valid() && GetFileInformationByHandle(looked_at.get(), &information) &&
            (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
            return system_error(target, ERROR_ACCESS_DENIED);
        }
    }
    {
        // The target holds no link: one put there since it was judged is opened as
        // itself, and refused rather than written through.
        OpenFile old_file(open_in_folder(folder, walked.name, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                         FILE_NON_DIRECTORY_FILE, FILE_OPEN, FILE_SHARE_READ | FILE_SHARE_WRITE)
                              .release());
        if (is_reparse_point(old_file)) return system_error(target, ERROR_CANT_ACCESS_FILE);
        if (has_other_names(old_file)) return write_in_place(old_file, content, target);
    }
    // A folder at the path is left to the rename, which refuses it ("Access is denied").
    TemporaryFile temporary(folder, target);
    if (temporary.open_error()) return system_error(target, temporary.open_error());
    if (!write_all(temporary.handle(), content)) return system_error(target, GetLastError());
    if (!FlushFileBuffers(temporary.handle())) return system_error(target, GetLastError());
    if (!temporary.move_to(walked.name)) return system_error(target, GetLastError());
    return std::nullopt;
}

}  // namespace zelbrim::settings
