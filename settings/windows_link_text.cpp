/*
 * Works out in two steps where a link leads. link_text_of checks the raw reparse data, copies out
 * the substitute name and, unless the link is relative, puts it in Win32 form and accepts it only
 * if split_rooted finds a root in it. link_destination then joins that text to the folder holding
 * the link, again using split_rooted when only the folder's root counts. The functions share no
 * state, and data they cannot make sense of gives an empty optional.
 */
#include "settings/windows_link_text.h"

#include <cstring>

namespace zelbrim::settings::windows_links {
namespace {

constexpr std::size_t header_size = 8;  // tag, data length, reserved
constexpr std::uint32_t relative_flag = 1;  // SYMLINK_FLAG_RELATIVE

// No bounds check here: link_text_of compares the data's size with the fixed fields before it
// reads them. Each byte is widened before its shift, so a high byte such as 0xA0 is not shifted
// into the sign bit of an int.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_drive(std::u16string_view text) {
    return text.size() >= 2 && text[1] == u':' &&
           ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
}

// The object manager's "\??\" names the caller's DOS devices: "\??\C:\x" is
// "C:\x", "\??\UNC\server\share" is "\\server\share", anything else (a volume
// by its GUID) keeps Win32's literal form "\\?\".
std::u16string win32_form(std::u16string text) {
    // Text without the prefix passes unchanged; link_text_of still drops it if it has no root.
    if (!starts_with(text, u"\\??\\")) return text;
    const std::u16string_view rest = std::u16string_view(text).substr(4);
    if (is_drive(rest)) return std::u16string(rest);
    if (rest.size() >= 4 && (rest.substr(0, 4) == u"UNC\\" || rest.substr(0, 4) == u"unc\\")) {
        return u"\\\\" + std::u16string(rest.substr(4));
    }
    text[1] = u'\\';
    return text;
}

// The end of the name that starts at `from`: the next separator or the end.
std::size_t name_end(std::u16string_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
}

}  // namespace

std::optional<LinkText> link_text_of(std::string_view data) {
    if (data.size() < header_size) return std::nullopt;
    const std::uint32_t tag = read_u32(data, 0);
    LinkText link;
    std::size_t names_at = 0;
    if (tag == symbolic_link_tag) {
        link.kind = LinkText::Kind::symbolic_link;
        // The name fields are four 16-bit numbers; a symbolic link has 32 bits of flags after
        // them, so its names start at byte 20, a junction's at 16.
        names_at = header_size + 12;
    } else if (tag == junction_tag) {
        link.kind = LinkText::Kind::junction;
        names_at = header_size + 8;
    } else {
        return std::nullopt;
    }
    if (data.size() < names_at) return std::nullopt;
    // The smaller of what was received and what the header claims: a data length of 40 in a buffer
    // of 100 bytes ends at 48.
    const std::size_t end = std::min<std::size_t>(data.size(), header_size + read_u16(data, 4));
    const std::size_t offset = read_u16(data, header_size);
    const std::size_t length = read_u16(data, header_size + 2);
    // The offset counts from names_at, and both numbers are bytes, so an odd one cannot mark whole
    // UTF-16 units. The sum is of 16-bit values in size_t and cannot wrap.
    if (offset % 2 != 0 || length % 2 != 0 || length == 0 || names_at + offset + length > end) return std::nullopt;
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), data.data() + names_at + offset, length);
    // The walk passes the path on as a C string, which would end at an embedded NUL and name
    // something else.
    if (text.find(u'\0') != std::u16string::npos) return std::nullopt;
    // The kind is tested first because in a junction these bytes already belong to the names.
    link.relative = link.kind == LinkText::Kind::symbolic_link && (read_u32(data, header_size + 8) & relative_flag);
    link.path = link.relative ? std::move(text) : win32_form(std::move(text));
    // A junction names an absolute path; a symbolic link not marked relative does too.
    if (!link.relative && !split_rooted(link.path)) return std::nullopt;
    return link;
}

std::optional<RootedPath> split_rooted(std::u16string_view path) {
    std::size_t root_end = 0;
    if (starts_with(path, u"\\\\?\\") || starts_with(path, u"\\\\.\\")) {
        std::u16string_view rest = path.substr(4);
        if (is_drive(rest) && rest.size() >= 3 && is_separator(rest[2])) {
            root_end = 4 + 3;
        } else if (rest.size() >= 4 && (rest.substr(0, 4) == u"UNC\\" || rest.substr(0, 4) == u"unc\\")) {
            // Server and share must both be there: in "\\?\UNC\srv\share\x" the server ends at 11
            // and the share at 17, where the root ends.
            const std::size_t server_end = name_end(path, 8);
            if (server_end == 8 || server_end >= path.size()) return std::nullopt;
            const std::size_t share_end = name_end(path, server_end + 1);
            if (share_end == server_end + 1) return std::nullopt;
            root_end = share_end;
        } else {
            root_end = name_end(path, 4);
            if (root_end == 4) return std::nullopt;
        }
    } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        const std::size_t server_end = name_end(path, 2);
        if (server_end == 2 || server_end >= path.size()) return std::nullopt;
        const std::size_t share_end = name_end(path, server_end + 1);
        if (share_end == server_end + 1) return std::nullopt;
        root_end = share_end;
    } else if (is_drive(path) && path.size() >= 3 && is_separator(path[2])) {
        // The separator is required, since "C:x" depends on the drive's current folder.
        root_end = 3;
    } else {
        return std::nullopt;
    }
    RootedPath rooted;
    rooted.root = std::u16string(path.substr(0, root_end));
    for (char16_t& c : rooted.root) {
        if (c == u'/') c = u'\\';
    }
    // A share's root stops before its separator, a drive's includes it. Ending both alike lets
    // link_destination cut exactly one character.
    if (rooted.root.back() != u'\\') rooted.root += u'\\';
    std::size_t at = root_end;
    while (at < path.size()) {
        const std::size_t end = name_end(path, at);
        // Drops the empty name before a share's first separator, and those between doubled ones:
        // "C:/a//b" gives "a" and "b".
        if (end > at) rooted.parts.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return rooted;
}

std::u16string link_destination(std::u16string_view link_folder, const LinkText& text) {
    if (!text.relative) return text.path;
    if (!text.path.empty() && is_separator(text.path[0])) {
        // "\x" in a link on C: is C:\x: the folder's root without its last separator.
        const std::optional<RootedPath> folder = split_rooted(link_folder);
        const std::u16string root = folder ? folder->root.substr(0, folder->root.size() - 1) : std::u16string();
        return root + text.path;
    }
    std::u16string destination(link_folder);
    if (destination.empty() || !is_separator(destination.back())) destination += u'\\';
    return destination + text.path;
}

}  // namespace zelbrim::settings::windows_links
