// Following links on Windows the way the system resolves a path, one part at a
// time, so that every link on the way is seen and judged: symbolic links and
// junctions (any name-surrogate reparse point), in the path itself and in what
// each link names. Each part is opened as itself (FILE_OPEN_REPARSE_POINT)
// relative to the folder handle held before it (NtCreateFile's RootDirectory,
// Windows' openat), so what is then opened is what was judged. std::filesystem
// of mingw's libstdc++ sees no reparse point, so Win32 and ntdll answer. Owners
// come from the security descriptors; on a volume that keeps none nobody can
// tell who made a link, and there it is followed.

#include "settings/trusted_links.h"
#include "settings/trusted_walk_windows.h"
#include "settings/windows_link_text.h"

#include "view/path_text.h"
#include "view/windows_text.h"

#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;
namespace links = windows_links;

// As many links as Windows follows for one path.
constexpr int max_links = 63;
constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using Sid = std::vector<BYTE>;

void (*after_walk)() = nullptr;

std::u16string u16(const std::wstring& text) { return {text.begin(), text.end()}; }
std::wstring wide(const std::u16string& text) { return {text.begin(), text.end()}; }

Handle nt_open(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options, ULONG disposition,
               ULONG share, bool as_itself) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status_block{};
    HANDLE opened = nullptr;
    options |= FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT | (as_itself ? FILE_OPEN_REPARSE_POINT : 0);
    const NTSTATUS status = NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, share, disposition, options, nullptr, 0);
    if (status < 0) {
        SetLastError(RtlNtStatusToDosError(status));
        return Handle();
    }
    return Handle(opened);
}

Sid sid_bytes(PSID sid) {
    if (!sid || !IsValidSid(sid)) return {};
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + GetLengthSid(sid));
}

// Nothing when the owner cannot be read.
std::optional<Sid> owner_of(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    Sid result = sid_bytes(owner);
    LocalFree(descriptor);
    if (result.empty()) return std::nullopt;
    return result;
}

// False on a volume that keeps no owners (FAT, some network shares).
bool volume_keeps_owners(HANDLE file) {
    DWORD flags = 0;
    return !GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) ||
           (flags & FILE_PERSISTENT_ACLS) != 0;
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

std::string account_text(std::optional<Sid> sid) {
    if (!sid) return "an account Windows does not name to us";
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid->data(), name, &name_size, domain, &domain_size, &use)) {
        return utf8_from_wide(domain_size ? std::wstring(domain) + L"\\" + name : std::wstring(name));
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid->data(), &text)) return "an unknown account";
    std::string result = utf8_from_wide(text);
    LocalFree(text);
    return result;
}

// Whether the owner of a file may be trusted: ours or the administrator's; an
// owner we cannot read counts as another's, except where no owners are kept.
bool owned_by_us(HANDLE file, std::optional<Sid>& owner) {
    owner = owner_of(file);
    if (owner) return is_trusted_owner(*owner);
    return !volume_keeps_owners(file);
}

const char* link_kind(DWORD tag) {
    if (tag == IO_REPARSE_TAG_SYMLINK) return "symbolic link";
    if (tag == IO_REPARSE_TAG_MOUNT_POINT) return "junction";
    return "link";
}

// Nothing when we may follow the link `name` in `folder`; otherwise why not.
std::optional<std::string> distrust(HANDLE folder, const std::wstring& name, const fs::path& link_path, DWORD tag) {
    Handle link = nt_open(folder, name, READ_CONTROL | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, share_all, true);
    std::optional<Sid> owner;
    if (link.valid() && owned_by_us(link.get(), owner)) return std::nullopt;
    // What it finally leads to; a link to nothing has no owner to agree with.
    if (owner) {
        Handle pointed = nt_open(folder, name, READ_CONTROL, 0, FILE_OPEN, share_all, false);
        if (pointed.valid() && owner_of(pointed.get()) == owner) return std::nullopt;
    }
    return path_text(link_path) + ": not followed: a " + link_kind(tag) + " of " + account_text(owner) +
           ", who is neither you nor the owner of what it points at";
}

// What the link names; nothing (the error set) when it cannot be read or is no
// link Windows follows by name.
std::optional<links::LinkText> read_link(HANDLE link) {
    std::vector<std::max_align_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE / sizeof(std::max_align_t) + 1);
    DWORD got = 0;
    if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size() * sizeof(std::max_align_t)), &got, nullptr)) {
        return std::nullopt;
    }
    auto text = links::link_text_of(std::string_view(reinterpret_cast<const char*>(buffer.data()), got));
    if (!text) SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return text;
}

std::optional<std::wstring> full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.assign(length, L'\0');
    }
    return std::nullopt;
}

// The file's own path; nothing when Windows cannot give it.
std::optional<std::wstring> final_path(HANDLE file) {
    std::wstring name(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return std::nullopt;
        if (length < name.size()) {
            name.resize(length);
            // Plain DOS paths where the name allows, as the user wrote them.
            if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + name.substr(8);
            if (name.rfind(L"\\\\?\\", 0) == 0 && name.size() < MAX_PATH + 4) return name.substr(4);
            return name;
        }
        name.assign(length, L'\0');
    }
    return std::nullopt;
}

bool same_text(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Where the file that `entry` opened really is, when that is not `name` in
// `folder`: a link the walk could not see as one (Wine shows a Linux symbolic
// link as the file it points at). Nothing when it is the entry itself.
std::optional<std::wstring> elsewhere(HANDLE folder, const std::wstring& name, HANDLE entry) {
    const std::optional<std::wstring> file = final_path(entry);
    const std::optional<std::wstring> holder = final_path(folder);
    if (!file || !holder) return std::nullopt;
    const fs::path file_path(*file);
    if (same_text(file_path.parent_path().wstring(), fs::path(*holder).wstring()) &&
        same_text(file_path.filename().wstring(), name)) {
        return std::nullopt;
    }
    return file;
}

HeldName walk_failed(std::string why) {
    HeldName failed;
    failed.error = std::move(why);
    return failed;
}

HeldName held(Handle folder, std::wstring name, fs::path path) {
    if (after_walk) after_walk();
    HeldName result;
    result.folder = std::move(folder);
    result.name = std::move(name);
    result.path = std::move(path);
    return result;
}

std::wstring joined(std::wstring path, const std::deque<std::wstring>& rest) {
    for (const std::wstring& part : rest) {
        if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
        path += part;
    }
    return path;
}

}  // namespace

void set_after_walk_for_testing(void (*hook)()) { after_walk = hook; }

Handle open_in_folder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options, ULONG disposition,
                      ULONG share) {
    return nt_open(folder, name, access, options, disposition, share, true);
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information) {
    return (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
}

bool another_users_hard_link(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information) {
    std::optional<Sid> owner;
    return information.nNumberOfLinks > 1 && !owned_by_us(file, owner);
}

HeldName walk_trusted(const fs::path& path) {
    std::optional<std::wstring> to_walk = full_path(path.wstring());
    if (!to_walk) return walk_failed(path_text(path) + ": " + windows_error_text(GetLastError()));
    int links = 0;
    bool redirected = false;
    // Messages name the path as the user wrote it, until a link takes the walk elsewhere.
    const auto as_shown = [&](const fs::path& walked) { return links == 0 && !redirected ? path : walked; };
    const auto missing_folder = [&](const fs::path& next, const std::deque<std::wstring>& rest) {
        HeldName missing;
        missing.path = next;
        for (const std::wstring& part : rest) missing.path /= part;
        missing.path = as_shown(missing.path);
        missing.folder_missing = true;
        return missing;
    };
    while (true) {
        const std::optional<links::RootedPath> rooted = links::split_rooted(u16(*to_walk));
        if (!rooted) return walk_failed(path_text(path) + ": " + windows_error_text(ERROR_BAD_PATHNAME));
        fs::path current_path = wide(rooted->root);
        Handle current(CreateFileW(current_path.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE, share_all, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!current.valid()) return walk_failed(path_text(current_path) + ": " + windows_error_text(GetLastError()));
        std::deque<std::wstring> pending;
        for (const std::u16string& part : rooted->parts) pending.push_back(wide(part));
        std::optional<std::wstring> next_walk;
        while (!pending.empty() && !next_walk) {
            const std::wstring name = std::move(pending.front());
            pending.pop_front();
            const fs::path next = current_path / name;
            Handle entry = open_in_folder(current.get(), name, FILE_READ_ATTRIBUTES);
            FILE_ATTRIBUTE_TAG_INFO tag{};
            DWORD error = ERROR_SUCCESS;
            if (!entry.valid() || !GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
                error = GetLastError();
            }
            if (error != ERROR_SUCCESS) {
                // Nothing there, or nothing we may look at: the last part is a file a
                // write creates, or whose own open says why not; a folder on the way
                // that is not there makes writing there fail.
                if (pending.empty()) return held(std::move(current), name, as_shown(next));
                if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                    return walk_failed(path_text(next) + ": " + windows_error_text(error));
                }
                return missing_folder(next, pending);
            }
            if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
                if (++links > max_links) {
                    return walk_failed(path_text(path) + ": " + windows_error_text(ERROR_CANT_RESOLVE_FILENAME));
                }
                if (auto why = distrust(current.get(), name, next, tag.ReparseTag)) return walk_failed(*why);
                const std::optional<links::LinkText> text = read_link(entry.get());
                if (!text) return walk_failed(path_text(next) + ": " + windows_error_text(GetLastError()));
                const std::u16string destination = links::link_destination(u16(current_path.wstring()), *text);
                next_walk = full_path(joined(wide(destination), pending));
                if (!next_walk) return walk_failed(path_text(next) + ": " + windows_error_text(GetLastError()));
                continue;
            }
            if (pending.empty()) {
                if (!redirected) {
                    if (auto really = elsewhere(current.get(), name, entry.get())) {
                        redirected = true;
                        next_walk = std::move(really);
                        continue;
                    }
                }
                return held(std::move(current), name, as_shown(next));
            }
            if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return missing_folder(next, pending);
            }
            current = std::move(entry);
            current_path = next;
        }
        if (!next_walk) {
            // The path named a root folder itself: no file there to read or write.
            return walk_failed(path_text(path) + ": " + windows_error_text(ERROR_DIRECTORY));
        }
        to_walk = std::move(next_walk);
    }
}

JudgedFile judge_file(const fs::path& path) {
    const HeldName walked = walk_trusted(path);
    if (walked.error) {
        // A link to nothing, or to a folder, is no file to copy, whoever made it.
        std::error_code error;
        if (!fs::is_regular_file(path, error)) return {};
        return {JudgedFile::Verdict::refused, {}, walked.error};
    }
    if (walked.folder_missing) return {};
    Handle file = open_in_folder(walked.folder.get(), walked.name, FILE_READ_ATTRIBUTES | READ_CONTROL);
    if (!file.valid()) file = open_in_folder(walked.folder.get(), walked.name, FILE_READ_ATTRIBUTES);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return {};
    }
    std::optional<Sid> owner;
    if (information.nNumberOfLinks > 1 && !owned_by_us(file.get(), owner)) {
        return {JudgedFile::Verdict::refused, {},
                path_text(path) + ": not copied: a hard link to a file of " + account_text(owner) + ", who is not you"};
    }
    return {JudgedFile::Verdict::trusted, identity_of(information), std::nullopt, size_of(information)};
}

}  // namespace zelbrim::settings
