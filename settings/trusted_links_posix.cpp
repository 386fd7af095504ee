// Following links on POSIX systems the way the kernel resolves a path, one part
// at a time, so that every link on the way is seen and judged: the links in
// the path itself and those in what each link says. A path resolved here has
// no link left in it, so what is then opened or replaced is what was judged.

#include "settings/trusted_links.h"

#include "view/path_text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;

// As many links as Linux follows for one path.
constexpr int max_links = 40;

std::string user_text(uid_t uid) {
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    const std::string number = "uid " + std::to_string(uid);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return std::string(found->pw_name) + " (" + number + ")";
    }
    return number;
}

// Nothing when we may follow the link; otherwise why not.
std::optional<std::string> distrust(const fs::path& link, const struct stat& link_info) {
    const uid_t owner = link_info.st_uid;
    if (owner == geteuid() || owner == 0) return std::nullopt;
    // What it finally leads to; a link to nothing has no owner to agree with.
    struct stat pointed {};
    if (stat(link.c_str(), &pointed) == 0 && pointed.st_uid == owner) return std::nullopt;
    return path_text(link) + ": not followed: a symbolic link of " + user_text(owner) +
           ", who is neither you nor the owner of what it points at";
}

}  // namespace

FollowedPath follow_trusted_links(const fs::path& path) {
    std::error_code error;
    const fs::path start = path.is_absolute() ? path : fs::current_path(error) / path;
    const fs::path parts = start.relative_path();
    std::deque<fs::path> pending(parts.begin(), parts.end());
    fs::path current = start.root_path();
    int links = 0;
    while (!pending.empty()) {
        const fs::path name = pending.front();
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        // current holds no link, so its parent is the one the kernel would take.
        if (name == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / name;
        struct stat info {};
        if (lstat(next.c_str(), &info) != 0) {
            // Nothing there (a file a write creates) or nothing we may look at: the
            // rest is taken as written, and opening it gives the system's answer.
            current = next;
            for (const fs::path& rest : pending) current /= rest;
            return {current, std::nullopt};
        }
        if (!S_ISLNK(info.st_mode)) {
            current = next;
            continue;
        }
        if (++links > max_links) return {{}, path_text(path) + ": " + std::strerror(ELOOP)};
        if (auto why = distrust(next, info)) return {{}, why};
        const fs::path text = fs::read_symlink(next, error);
        if (error) return {{}, path_text(next) + ": " + error.message()};
        if (text.is_absolute()) current = text.root_path();
        const fs::path text_parts = text.relative_path();
        pending.insert(pending.begin(), text_parts.begin(), text_parts.end());
    }
    return {current, std::nullopt};
}

JudgedFile judge_file(const fs::path& path) {
    // A link to nothing, or to a folder, is no file to copy, whoever made it.
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return {};
    const FollowedPath followed = follow_trusted_links(path);
    if (followed.error) return {JudgedFile::Verdict::refused, {}, followed.error};
    // The target holds no link: lstat sees what a reader opening it would get.
    struct stat info {};
    if (lstat(followed.target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    if (info.st_nlink > 1 && info.st_uid != geteuid() && info.st_uid != 0) {
        return {JudgedFile::Verdict::refused, {},
                path_text(path) + ": not copied: a hard link to a file of " + user_text(info.st_uid) +
                    ", who is not you"};
    }
    return {JudgedFile::Verdict::trusted,
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
            std::nullopt};
}

}  // namespace zelbrim::settings
