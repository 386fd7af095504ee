// Following links on Windows. A symbolic link is a reparse point, which
// std::filesystem of mingw's libstdc++ does not see (is_symlink is false,
// read_symlink "not implemented"), so Win32 answers: each link on the way is
// opened as itself to tell that it is one and whose it is, and read for what
// it names (FSCTL_GET_REPARSE_POINT); the file at the end is opened and
// GetFinalPathNameByHandleW says which file it is, wherever the folders on the
// way lead. Owners come from the security descriptors; a file system that keeps
// none cannot tell who made a link, and there the link is followed.

#include "settings/trusted_links.h"

#include "view/path_text.h"
#include "view/windows_handle.h"
#include "view/windows_text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <vector>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;

// As many links as Windows follows for one path.
constexpr int max_links = 63;

using Sid = std::vector<BYTE>;

Sid sid_bytes(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

HANDLE open_for_owner(const fs::path& path, bool the_link_itself) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (the_link_itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool is_symbolic_link(HANDLE file) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
}

// Empty when the file system keeps no owner.
Sid owner_of(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    Sid result = sid_bytes(owner);
    LocalFree(descriptor);
    return result;
}

Sid token_sid(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    if (!GetTokenInformation(token, which, buffer.data(), size, &size)) return {};
    if (which == TokenUser) return sid_bytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    return sid_bytes(reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner);
}

Sid well_known_sid(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(type, nullptr, sid, &size)) return {};
    return Sid(sid, sid + size);
}

// We, the owner our files get (Administrators, for an elevated administrator),
// and those who may change any file anyway.
bool is_trusted_owner(const Sid& owner) {
    std::vector<Sid> trusted = {well_known_sid(WinLocalSystemSid), well_known_sid(WinBuiltinAdministratorsSid)};
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        trusted.push_back(token_sid(token, TokenUser));
        trusted.push_back(token_sid(token, TokenOwner));
        CloseHandle(token);
    }
    for (const Sid& sid : trusted) {
        if (!sid.empty() && sid == owner) return true;
    }
    return false;
}

std::string account_text(Sid sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid.data(), name, &name_size, domain, &domain_size, &use)) {
        return utf8_from_wide(domain_size ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text)) return "an unknown account";
    std::string result = utf8_from_wide(text);
    LocalFree(text);
    return result;
}

// The reparse data of a symbolic link (REPARSE_DATA_BUFFER's symbolic-link form).
struct SymbolicLinkData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    DWORD flags;
    WCHAR names[1];
};
constexpr DWORD relative_link = 1;  // SYMLINK_FLAG_RELATIVE

// What the link names, as a path; nothing when it cannot be read.
std::optional<fs::path> link_text(HANDLE link, const fs::path& link_path) {
    std::vector<std::max_align_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(std::max_align_t) + 1);
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size() * sizeof(std::max_align_t)), &got, nullptr)) {
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
    if (data->tag != IO_REPARSE_TAG_SYMLINK) {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return std::nullopt;
    }
    std::wstring text(data->names + data->substitute_offset / sizeof(WCHAR), data->substitute_length / sizeof(WCHAR));
    if (data->flags & relative_link) return link_path.parent_path() / fs::path(text);
    // "\??\C:\..." names the path in the object manager; Win32 spells it "\\?\C:\...".
    if (text.rfind(L"\\??\\", 0) == 0) text[1] = L'\\';
    return fs::path(text);
}

// The file's own path; nothing when Windows cannot give it.
std::optional<fs::path> final_path(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            // Plain DOS paths where the name allows, as the user wrote them.
            if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + name.substr(8));
            if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() < MAX_PATH + 4) return fs::path(name.substr(4));
            return fs::path(name);
        }
        name.assign(length, L'\0');
    }
    return std::nullopt;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// True when path, as given, is the entry final names: the same name in the same
// folder. The path is then kept as the user wrote it (its case, its short names),
// for the messages; a link elsewhere, even one of the same name, is not.
bool names_same_entry(const fs::path& path, const fs::path& final) {
    if (!same_text(path.filename().wstring(), final.filename().wstring())) return false;
    std::error_code error;
    const fs::path folder = fs::absolute(path, error).parent_path();
    if (error) return false;
    Handle opened(open_for_owner(folder, false));
    if (!opened.valid()) return false;
    const std::optional<fs::path> folder_final = final_path(opened.get());
    return folder_final && same_text(folder_final->wstring(), final.parent_path().wstring());
}

}  // namespace

FollowedPath follow_trusted_links(const fs::path& path) {
    fs::path current = path;
    for (int links = 0; links <= max_links; ++links) {
        Handle link(open_for_owner(current, true));
        if (!link.valid() || !is_symbolic_link(link.get())) {
            // The end of the chain: the file itself, or nothing yet (a write creates it there).
            Handle file(open_for_owner(current, false));
            if (!file.valid()) return {current, std::nullopt};
            const std::optional<fs::path> final = final_path(file.get());
            if (!final || names_same_entry(current, *final)) return {current, std::nullopt};
            return {*final, std::nullopt};
        }
        const Sid owner = owner_of(link.get());
        if (!owner.empty() && !is_trusted_owner(owner)) {
            Handle pointed(open_for_owner(current, false));
            if (!pointed.valid() || owner_of(pointed.get()) != owner) {
                return {{}, path_text(current) + ": not followed: a symbolic link of " + account_text(owner) +
                                ", who is neither you nor the owner of what it points at"};
            }
        }
        const std::optional<fs::path> next = link_text(link.get(), current);
        if (!next) return {{}, path_text(current) + ": " + windows_error_text(GetLastError())};
        current = *next;
    }
    return {{}, path_text(path) + ": " + windows_error_text(ERROR_CANT_RESOLVE_FILENAME)};
}

// Windows keeps no owner rule for hard links that we could apply here: only the
// links on the way are judged.
JudgedFile judge_file(const fs::path& path) {
    // A link to nothing, or to a folder, is no file to copy, whoever made it.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return {};
    const FollowedPath followed = follow_trusted_links(path);
    if (followed.error) return {JudgedFile::Verdict::refused, {}, followed.error};
    Handle file(CreateFileW(followed.target.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return {};
    }
    return {JudgedFile::Verdict::trusted,
            {information.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow},
            std::nullopt, (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow};
}

}  // namespace zelbrim::settings
