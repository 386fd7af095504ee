#pragma once
// The one way the settings code and the upload reach a file on Windows, as
// trusted_walk_posix.h does on POSIX systems: the path is walked one part at a
// time, each part opened as itself (FILE_OPEN_REPARSE_POINT) relative to the
// folder handle held before it, every symbolic link or junction met is judged
// by the rule of trusted_links.h and followed only then, and what comes back is
// the folder that holds the last part, held open, and the last part's name in
// it. What is then read, replaced or looked at is opened relative to that
// handle, so a folder on the way swapped for a junction after the walk changes
// nothing.

#include "settings/trusted_links.h"
#include "view/windows_handle.h"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zelbrim::settings {

struct HeldName {
    Handle folder;               // the folder holding the last part
    std::wstring name;           // the last part: no link or junction (a trusted one has been followed)
    std::filesystem::path path;  // the same as text, every link resolved: for messages
    // A folder on the way does not exist (or is no folder): path then names
    // the rest as written, and folder is not valid. Writing there fails.
    bool folder_missing = false;
    // A link or junction we may not trust (the text names it and its owner),
    // links that loop, or a folder on the way that cannot be opened.
    std::optional<std::string> error;
};

HeldName walk_trusted(const std::filesystem::path& path);

// Whether `file` (opened with READ_CONTROL), whose information this is, is a hard
// link to a file we may not trust: the rule judge_file applies.
bool another_users_hard_link(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information);

// Which file this is, and its size: the one reckoning for judging a file and
// for opening it later, as the two are compared.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& information);
std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& information);

// Test hook: called once a walk has its folder held, before the walk returns.
// Lets a test swap a folder on the way at exactly that moment. Empty in the program.
void set_after_walk_for_testing(void (*hook)());

// Opens `name` in `folder` as itself: a reparse point there is opened, not
// followed. Options are NtCreateFile's (FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE...),
// disposition its FILE_OPEN or FILE_CREATE. An invalid handle on failure, with
// the Win32 error code set for GetLastError().
Handle open_in_folder(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG options = 0,
                      ULONG disposition = 1 /* FILE_OPEN */,
                      ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

}  // namespace zelbrim::settings
