#pragma once
// What a Windows link names, from the bytes FSCTL_GET_REPARSE_POINT gives, and
// the path that makes, as plain text work with no system call, so that it is
// tested on every platform. trusted_links_windows.cpp uses it to follow a
// symbolic link or a junction one part at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelbrim::settings::windows_links {

inline constexpr std::uint32_t symbolic_link_tag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t junction_tag = 0xA0000003;       // IO_REPARSE_TAG_MOUNT_POINT

struct LinkText {
    enum class Kind { symbolic_link, junction };
    Kind kind = Kind::symbolic_link;
    // A Win32 path ("C:\x", "\\server\share\x", "\\?\Volume{...}\x"), or, when
    // relative, one taken from the folder that holds the link.
    std::u16string path;
    bool relative = false;
};

// The substitute name of a symbolic link or a junction (REPARSE_DATA_BUFFER),
// its object-manager prefix "\??\" turned into the Win32 form. Nothing for
// another kind of reparse point, or data that does not hold what it claims.
std::optional<LinkText> link_text_of(std::string_view reparse_data);

// An absolute Win32 path as its root ("C:\", "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\", "\\?\Volume{...}\") and the names below it; "\" and
// "/" both separate, empty names are dropped. Nothing for a path with no such root.
struct RootedPath {
    std::u16string root;
    std::vector<std::u16string> parts;
};
std::optional<RootedPath> split_rooted(std::u16string_view path);

// Where a link leads, given the folder that holds it (absolute): an absolute
// text as it is, a relative one below that folder, and one that starts with a
// separator on that folder's drive. ".." is left for the caller's GetFullPathNameW.
std::u16string link_destination(std::u16string_view link_folder, const LinkText& text);

}  // namespace zelbrim::settings::windows_links
