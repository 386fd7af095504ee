// Following links on POSIX systems the way the kernel resolves a path, one part
// at a time, so that every link on the way is seen and judged: the links in
// the path itself and those in what each link says. The walk holds each
// folder it reaches open and goes on from that descriptor, so what is then
// opened or replaced is what was judged.

#include "settings/trusted_links.h"
#include "settings/trusted_walk_posix.h"

#include "view/path_text.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;

// As many links as Linux follows for one path.
constexpr int max_links = 40;

void (*after_walk)() = nullptr;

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

// Nothing when we may follow the link `name` in `folder`; otherwise why not.
std::optional<std::string> distrust(int folder, const std::string& name, const fs::path& link,
                                    const struct stat& link_info) {
    const uid_t owner = link_info.st_uid;
    if (owner == geteuid() || owner == 0) return std::nullopt;
    // What it finally leads to; a link to nothing has no owner to agree with.
    struct stat pointed {};
    if (fstatat(folder, name.c_str(), &pointed, 0) == 0 && pointed.st_uid == owner) return std::nullopt;
    return path_text(link) + ": not followed: a symbolic link of " + user_text(owner) +
           ", who is neither you nor the owner of what it points at";
}

std::optional<std::string> read_link(int folder, const std::string& name, const fs::path& link, fs::path& text) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t size = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (size < 0) return path_text(link) + ": " + std::strerror(errno);
    text = fs::path(std::string(buffer.data(), static_cast<std::size_t>(size)));
    return std::nullopt;
}

Descriptor open_folder(int at, const char* name) {
    return Descriptor(openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

HeldName walk_failed(std::string why) {
    HeldName failed;
    failed.error = std::move(why);
    return failed;
}

HeldName held(Descriptor folder, std::string name, fs::path path) {
    if (after_walk) after_walk();
    return {std::move(folder), std::move(name), std::move(path), false, std::nullopt};
}

}  // namespace

void set_after_walk_for_testing(void (*hook)()) { after_walk = hook; }

bool another_users_hard_link(const struct stat& info) {
    return info.st_nlink > 1 && info.st_uid != geteuid() && info.st_uid != 0;
}

FileIdentity identity_of(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

HeldName walk_trusted(const fs::path& path) {
    std::error_code error;
    const fs::path start = path.is_absolute() ? path : fs::current_path(error) / path;
    const fs::path parts = start.relative_path();
    std::deque<fs::path> pending(parts.begin(), parts.end());
    Descriptor current = open_folder(AT_FDCWD, "/");
    fs::path current_path = start.root_path();
    if (!current.valid()) return walk_failed("/: " + std::string(std::strerror(errno)));
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front().string();
        pending.pop_front();
        if (name.empty() || name == ".") continue;
        // current holds no link, so its parent is the one the kernel would take.
        if (name == "..") {
            Descriptor parent = open_folder(current.get(), "..");
            if (!parent.valid()) return walk_failed(path_text(current_path) + "/..: " + std::strerror(errno));
            current = std::move(parent);
            current_path = current_path.parent_path();
            continue;
        }
        const fs::path next = current_path / name;
        struct stat info {};
        if (fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there: the last part is a file a write creates; a folder on the
            // way is missing, and writing there gives the system's answer.
            if (pending.empty()) return held(std::move(current), name, next);
            HeldName missing;
            missing.path = next;
            for (const fs::path& rest : pending) missing.path /= rest;
            missing.folder_missing = true;
            return missing;
        }
        if (S_ISLNK(info.st_mode)) {
            if (++links > max_links) return walk_failed(path_text(path) + ": " + std::strerror(ELOOP));
            if (auto why = distrust(current.get(), name, next, info)) return walk_failed(*why);
            fs::path text;
            if (auto why = read_link(current.get(), name, next, text)) return walk_failed(*why);
            if (text.is_absolute()) {
                current = open_folder(AT_FDCWD, "/");
                current_path = text.root_path();
            }
            const fs::path text_parts = text.relative_path();
            pending.insert(pending.begin(), text_parts.begin(), text_parts.end());
            continue;
        }
        if (pending.empty()) return held(std::move(current), name, next);
        Descriptor folder = open_folder(current.get(), name.c_str());
        if (!folder.valid()) return walk_failed(path_text(next) + ": " + std::strerror(errno));
        current = std::move(folder);
        current_path = next;
    }
    // The path named a folder itself ("/", or ending in "."): its parent holds it.
    const std::string name = current_path.filename().string();
    Descriptor parent = open_folder(current.get(), "..");
    if (!parent.valid() || name.empty()) return walk_failed(path_text(path) + ": " + std::strerror(EISDIR));
    return held(std::move(parent), name, current_path);
}

JudgedFile judge_file(const fs::path& path) {
    const HeldName walked = walk_trusted(path);
    if (walked.error) {
        // A link to nothing, or to a folder, is no file to copy, whoever made it.
        std::error_code error;
        if (!fs::is_regular_file(path, error)) return {};
        return {JudgedFile::Verdict::refused, {}, walked.error};
    }
    struct stat info {};
    if (!walked.folder.valid() || fstatat(walked.folder.get(), walked.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return {};
    }
    if (another_users_hard_link(info)) {
        return {JudgedFile::Verdict::refused, {},
                path_text(path) + ": not copied: a hard link to a file of " + user_text(info.st_uid) +
                    ", who is not you"};
    }
    return {JudgedFile::Verdict::trusted, identity_of(info), std::nullopt, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace zelbrim::settings
