// The settings file on POSIX systems: its exact written form with LF line
// endings, permissions, owners, hard and symbolic links, and that a failed
// write never costs the user the old file.
#include "settings/settings_file.h"
#include "settings/trusted_walk_posix.h"
#include "tests/unit/forked_child_posix.h"
#include "tests/unit/mount_namespace_posix.h"
#include "tests/unit/other_user_posix.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace zelbrim::settings {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

const std::filesystem::path expected_files = std::filesystem::path(ZELBRIM_SOURCE_DIR) / "tests/unit/data/written_form";

struct WrittenFormCase {
    const char* expected_file;
    NetworkSettings values;
};

class WrittenForm : public ::testing::TestWithParam<WrittenFormCase> {};

TEST_P(WrittenForm, MatchesExpectedBytesAndReadsBackTheSameText) {
    const WrittenFormCase& c = GetParam();
    const std::string expected = read_bytes(expected_files / (std::string(c.expected_file) + ".json"));
    ASSERT_FALSE(expected.empty());

    ScratchFolder folder;
    const auto path = folder / "config.json";
    ASSERT_EQ(write_settings(path, c.values), std::nullopt);
    EXPECT_EQ(read_bytes(path), expected);

    const ReadResult back = read_settings(path);
    ASSERT_EQ(back.status, ReadResult::Status::loaded) << back.error;
    EXPECT_EQ(back.values.ip, c.values.ip);
    EXPECT_EQ(back.values.subnet, c.values.subnet);
    EXPECT_EQ(back.values.gateway, c.values.gateway);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Values, WrittenForm,
    ::testing::Values(
        WrittenFormCase{"plain", {"192.168.1.50", "255.255.255.0", "192.168.1.1"}},
        WrittenFormCase{"empty", {"", "", ""}},
        WrittenFormCase{"quote_backslash_slash", {"say \"hi\"", "C:\\path\\", "a/b"}},
        WrittenFormCase{"short_escapes", {"\b\f\n\r\t", "tab\there", "line1\nline2"}},
        WrittenFormCase{"other_controls", {std::string("\0\x01\x1f", 3), "\x0b", "\x1b[31m"}},
        WrittenFormCase{"delete_and_latin1",
                        {"\x7f", "caf\xc3\xa9 \xc3\xbc\xc3\x9f", "\xc2\xa0\xc3\xbf"}},
        WrittenFormCase{"bmp", {"\xe4\xb8\xad\xe6\x96\x87", "\xe2\x82\xac\xe2\x80\xa8", "\xef\xbf\xbf\xef\xbf\xbd"}},
        WrittenFormCase{"above_bmp", {"\xf0\x9f\x98\x80", "\xf0\x9d\x84\x9e", "\xf4\x8f\xbf\xbf"}}),
    [](const auto& info) { return std::string(info.param.expected_file); });

// Here the platform's encoding is UTF-8, so other bytes are the JSON reader's
// error; Windows reads them in its ANSI code page instead (the Windows tests).
TEST(Reading, BytesThatAreNotUtf8AreTheReadersError) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "{\"ip\": \"\xff\xfe\"}");
    const ReadResult result = read_settings(folder / "config.json");
    EXPECT_EQ(result.status, ReadResult::Status::failed);
    EXPECT_NE(result.error.find("invalid"), std::string::npos) << result.error;
}

TEST(Writing, KeepsPermissionBitsAndReplacesExtraMembers) {
    ScratchFolder folder;
    const auto path = folder / "config.json";
    write_bytes(path, R"({"ssid": "home", "ip": "old"})");
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    ASSERT_EQ(write_settings(path, {"new", "", ""}), std::nullopt);
    EXPECT_EQ(read_bytes(path), "{\n    \"ip\": \"new\",\n    \"subnet\": \"\",\n    \"gateway\": \"\"\n}");
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

// The value of system.posix_acl_access (always little-endian) that also lets the
// user other read and write: u::rw-, u:other:rw-, g::r--, m::rw-, o::r-- (mode 0664).
std::string access_acl_letting_write(uid_t other) {
    std::string value;
    auto put = [&value](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((number >> (8 * i)) & 0xff);
    };
    constexpr std::uint32_t no_id = 0xffffffff;
    put(2, 4);  // version
    const std::uint32_t entries[][3] = {{0x01, 6, no_id}, {0x02, 6, other}, {0x04, 4, no_id}, {0x10, 6, no_id}, {0x20, 4, no_id}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return value;
}

// A save changes only the file's content, and only where we may write the file:
// a file we may not open for writing is refused and left alone; one the rename
// would change otherwise (another owner, other names) is written in place; one
// with an ACL is replaced by a new file with the same ACL.
TEST(Writing, SavesOnlyAsTheFileAllows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and to become one";
    constexpr uid_t root = 0;
    constexpr uid_t saver = 4321;  // an ordinary user, in its own group and in shared
    constexpr gid_t shared = 4322;
    constexpr uid_t colleague = 4323;
    const testing_support::OrdinaryUser ordinary_user{saver, saver, {shared}};
    enum class Extra { none, hard_link, acl };  // acl: the colleague may write it too
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        Extra extra;
        bool folder_ours;   // else root's, mode 0755
        bool by_root;       // else by the ordinary user
        const char* error;  // nullptr: saved
        bool same_file;     // written in place or left alone, else replaced
    };
    const Case cases[] = {
        {"read-only file of our own", saver, saver, 0444, Extra::none, true, false, "Permission denied", true},
        {"another's file we may not write", root, root, 0644, Extra::none, true, false, "Permission denied", true},
        {"group-shared file of another", root, shared, 0664, Extra::none, true, false, nullptr, true},
        {"hard-linked file", saver, saver, 0644, Extra::hard_link, true, false, nullptr, true},
        {"hard-linked read-only file", saver, saver, 0444, Extra::hard_link, true, false, "Permission denied", true},
        {"file with an ACL", saver, saver, 0664, Extra::acl, true, false, nullptr, false},
        {"ordinary file", saver, saver, 0640, Extra::none, true, false, nullptr, false},
        {"own file in a group of ours", saver, shared, 0660, Extra::none, true, false, nullptr, false},
        {"writable file in a folder we may not write", saver, saver, 0644, Extra::none, false, false, nullptr, true},
        {"read-only file of another, saved by root", saver, shared, 0444, Extra::none, true, true, nullptr, false},
    };
    const std::string old_content = "{\"ip\": \"old\"}";
    const NetworkSettings values{"10.0.0.7", "255.255.255.0", "10.0.0.1"};
    const std::string acl = access_acl_letting_write(colleague);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto path = folder / "config.json";
        write_bytes(path, old_content);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.extra == Extra::hard_link) std::filesystem::create_hard_link(path, folder / "backup.json");
        if (c.extra == Extra::acl && setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
            GTEST_SKIP() << "the file system of " << folder.path() << " has no ACLs: " << std::strerror(errno);
        }
        ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
        if (c.folder_ours) {
            ASSERT_EQ(chown(folder.path().c_str(), saver, saver), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        std::string outcome;
        if (c.by_root) {
            outcome = write_settings(path, values).value_or("");
        } else {
            const auto report =
                testing_support::as_ordinary_user(ordinary_user, [&] { return write_settings(path, values).value_or(""); });
            ASSERT_TRUE(report.has_value());
            outcome = *report;
        }

        if (c.error) {
            EXPECT_EQ(outcome, path.string() + ": " + c.error);
        } else {
            EXPECT_EQ(outcome, "");
        }
        const std::string expected = c.error ? old_content : format_settings(values);
        EXPECT_EQ(read_bytes(path), expected);
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
        EXPECT_EQ(after.st_nlink, c.extra == Extra::hard_link ? 2u : 1u);
        std::string acl_after(acl.size() + 1, '\0');
        const ssize_t acl_size = getxattr(path.c_str(), "system.posix_acl_access", acl_after.data(), acl_after.size());
        EXPECT_EQ(acl_size >= 0 ? acl_after.substr(0, static_cast<std::size_t>(acl_size)) : "",
                  c.extra == Extra::acl ? acl : "");
        std::vector<std::string> names{"config.json"};
        if (c.extra == Extra::hard_link) {
            EXPECT_EQ(read_bytes(folder / "backup.json"), expected);
            names.insert(names.begin(), "backup.json");
        }
        EXPECT_EQ(folder.names(), names);
    }
}

std::string attribute(const std::filesystem::path& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
    return size < 0 ? "(none)" : value.substr(0, static_cast<std::size_t>(size));
}

// The attributes a save must keep on a file, set on it for a test; false when
// the file system has none of them.
struct Attributes {
    bool acl = false;  // lets uid 4323 write the file
    std::vector<std::pair<std::string, std::string>> user;
};

bool set_attributes(const std::filesystem::path& path, const Attributes& attributes) {
    const std::string acl = access_acl_letting_write(4323);
    if (attributes.acl && setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) return false;
    for (const auto& [name, value] : attributes.user) {
        if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

void expect_attributes(const std::filesystem::path& path, const Attributes& attributes) {
    EXPECT_EQ(attribute(path, "system.posix_acl_access"), attributes.acl ? access_acl_letting_write(4323) : "(none)");
    for (const auto& [name, value] : attributes.user) EXPECT_EQ(attribute(path, name.c_str()), value) << name;
}

// The new file stands in for the old one: a file with an ACL or attributes of
// its own is replaced atomically like any other, and keeps them; a file without
// an ACL does not gain one from the folder's default ACL.
TEST(Writing, NewFileKeepsTheAccessAclAndUserAttributes) {
    struct Case {
        const char* name;
        Attributes attributes;
        bool folder_default_acl;
    };
    const Case cases[] = {
        {"an access ACL", {true, {}}, false},
        {"user attributes", {false, {{"user.origin", "bench 3"}, {"user.empty", ""}}}, false},
        {"both, in a folder with a default ACL", {true, {{"user.origin", "bench 3"}}}, true},
        {"neither, in a folder with a default ACL", {false, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        const auto path = folder / "config.json";
        write_bytes(path, "{\"ip\": \"old\"}");
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        const std::string acl = access_acl_letting_write(4323);
        if (!set_attributes(path, c.attributes) ||
            (c.folder_default_acl &&
             setxattr(folder.path().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)) {
            GTEST_SKIP() << "the file system of " << folder.path() << " has no ACLs or user attributes: " << std::strerror(errno);
        }
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        ASSERT_EQ(write_settings(path, {"10.0.0.7", "", ""}), std::nullopt);

        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0664u);
        EXPECT_EQ(read_bytes(path), format_settings({"10.0.0.7", "", ""}));
        expect_attributes(path, c.attributes);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
    }
}

// A save killed part-way through writing leaves the old file whole, a file with
// an ACL too (once written in place, it was left as the new start and the old
// tail). The kill is the kernel's: the save runs with a file size limit below
// the new content's length, and the write past it ends the process (SIGXFSZ).
TEST(Writing, SaveKilledWhileWritingLeavesTheOldFileWhole) {
    const std::string old = "{\n    \"ip\": \"192.168.1.50\",\n    \"subnet\": \"255.255.255.0\",\n"
                            "    \"gateway\": \"192.168.1.1\",\n    \"note\": \"the old file is longer than the new\"\n}";
    const NetworkSettings values{"10.1.1.1", "255.0.0.0", "10.0.0.1"};
    ASSERT_LT(format_settings(values).size(), old.size());
    const Attributes cases[] = {{false, {}}, {true, {{"user.origin", "bench 3"}}}};
    for (const Attributes& attributes : cases) {
        SCOPED_TRACE(attributes.acl ? "with an ACL" : "plain");
        ScratchFolder folder;
        const auto path = folder / "config.json";
        write_bytes(path, old);
        ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        if (!set_attributes(path, attributes)) GTEST_SKIP() << "no ACLs or user attributes here: " << std::strerror(errno);

        const std::string report = testing_support::report_from_child(
            []() -> std::optional<std::string> {
                const rlimit no_core{0, 0};
                const rlimit small_files{16, 16};
                if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_FSIZE, &small_files) != 0) {
                    return std::string("setrlimit: ") + std::strerror(errno);
                }
                return std::nullopt;
            },
            [&] { return "the save ended: " + write_settings(path, values).value_or("saved"); });
        EXPECT_EQ(report, "child died");
        EXPECT_EQ(read_bytes(path), old);
        expect_attributes(path, attributes);

        // The next save clears away what the killed one left.
        ASSERT_EQ(write_settings(path, values), std::nullopt);
        EXPECT_EQ(read_bytes(path), format_settings(values));
        expect_attributes(path, attributes);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
    }
}

TEST(Writing, WritesThroughASymbolicLinkLikeAnInPlaceWrite) {
    ScratchFolder folder;
    write_bytes(folder / "real.json", "{}");
    std::filesystem::create_symlink("real.json", folder / "config.json");
    ASSERT_EQ(write_settings(folder / "config.json", {"a", "b", "c"}), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "config.json"));
    EXPECT_EQ(read_settings(folder / "real.json").values.ip, "a");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"config.json", "real.json"}));
}

TEST(Writing, DanglingLinkIsKeptAndItsFileCreated) {
    struct Case {
        const char* name;
        std::string link_target;  // relative to the folder, or absolute
        std::string written;      // where the new file appears, relative to the folder
    };
    ScratchFolder outside;
    const Case cases[] = {
        {"beside it", "real.json", "real.json"},
        {"in a subfolder", "sub/real.json", "sub/real.json"},
        {"through a second link", "second.json", "real.json"},
        {"absolute", (outside / "real.json").string(), ""},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        std::filesystem::create_directory(folder / "sub");
        std::filesystem::create_symlink("real.json", folder / "second.json");
        std::filesystem::create_symlink(c.link_target, folder / "config.json");
        ASSERT_EQ(write_settings(folder / "config.json", {"a", "b", "c"}), std::nullopt) << c.name;
        EXPECT_TRUE(std::filesystem::is_symlink(folder / "config.json")) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(folder / "config.json"), c.link_target) << c.name;
        const auto written = c.written.empty() ? outside / "real.json" : folder / c.written;
        EXPECT_EQ(read_settings(written).values.ip, "a") << c.name;
        EXPECT_EQ(read_settings(folder / "config.json").values.ip, "a") << c.name;
    }
}

TEST(Writing, LinkThatCannotBeWrittenThroughFailsAndStaysALink) {
    struct Case {
        const char* name;
        const char* link_target;
        const char* error;
    };
    const Case cases[] = {
        {"into a missing folder", "missing/real.json", "No such file or directory"},
        {"loop", "config.json", "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        ScratchFolder folder;
        std::filesystem::create_symlink(c.link_target, folder / "config.json");
        const auto error = write_settings(folder / "config.json", {"a", "b", "c"});
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(c.error), std::string::npos) << c.name << ": " << *error;
        EXPECT_EQ(std::filesystem::read_symlink(folder / "config.json"), c.link_target) << c.name;
        EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"}) << c.name;
    }
}

TEST(Writing, RemovesOnlyTemporaryFilesAnEarlierSaveLeftBehind) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "{}");
    const std::vector<std::string> leftovers = {".config.json.AbC123", ".config.json.zzzzzz", ".config.json.000000"};
    const std::vector<std::string> kept = {
        ".config.json.abc12",     // too short
        ".config.json.abc1234",   // too long
        ".config.json.ab-123",    // not a character the template uses
        ".config.json.ab\xc3\xa9zz",  // nor is this
        "config.json.abc123",     // not hidden
        ".other.json.abc123",     // another file's
        ".config.json.",          // nothing filled in
        "main.py",
    };
    for (const auto& name : leftovers) write_bytes(folder / name, "{\"ip\": \"half");
    for (const auto& name : kept) write_bytes(folder / name, "keep");
    std::filesystem::create_directory(folder / ".config.json.dir123");
    std::filesystem::create_symlink("main.py", folder / ".config.json.lnk123");

    ASSERT_EQ(write_settings(folder / "config.json", {"a", "b", "c"}), std::nullopt);

    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"config.json", ".config.json.dir123", ".config.json.lnk123"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
    for (const auto& name : kept) EXPECT_EQ(read_bytes(folder / name), "keep") << name;
}

// Something other than a regular file in the settings file's place is not
// read: a FIFO without a writer or an endless device would hold the window's
// start for ever. (Should a read ever wait, the alarm ends the tests loudly.)
TEST(Reading, FifoOrDeviceInPlaceOfTheFileCountsAsMissingAndNeverWaits) {
    struct Case {
        const char* name;
        std::function<int(const std::filesystem::path&)> make;
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::filesystem::path& path) { return mkfifo(path.c_str(), 0644); }, false},
        {"an endless device", [](const std::filesystem::path& path) {
             return mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5));  // as /dev/zero
         }, true},
    };
    for (const Case& c : cases) {
        if (c.needs_root && geteuid() != 0) continue;
        ScratchFolder folder;
        ASSERT_EQ(c.make(folder / "config.json"), 0) << c.name << ": " << std::strerror(errno);
        alarm(60);
        const ReadResult result = read_settings(folder / "config.json");
        alarm(0);
        EXPECT_EQ(result.status, ReadResult::Status::missing) << c.name << ": " << result.error;
    }
}

// The folder swapped for a link to another folder (a private one) just after the
// save has judged the path: the save goes on in the folder it judged and holds,
// and nothing lands in the other.
std::filesystem::path swapped_folder;
std::filesystem::path swap_target;

void swap_folder_for_a_link() {
    std::filesystem::rename(swapped_folder, swapped_folder.string() + ".moved");
    std::filesystem::create_symlink(swap_target, swapped_folder);
}

TEST(Writing, AFolderSwappedForALinkAfterTheWalkDoesNotRedirectTheSave) {
    ScratchFolder top;
    std::filesystem::create_directory(top / "upload");
    std::filesystem::create_directory(top / "private");
    write_bytes(top / "upload" / "config.json", "{}");
    swapped_folder = top / "upload";
    swap_target = top / "private";

    set_after_walk_for_testing(swap_folder_for_a_link);
    const auto error = write_settings(top / "upload" / "config.json", {"a", "b", "c"});
    set_after_walk_for_testing(nullptr);

    EXPECT_EQ(error, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(top / "private" / "config.json"));
    EXPECT_EQ(read_bytes(top / "upload.moved" / "config.json"), format_settings({"a", "b", "c"}));
    EXPECT_EQ(std::filesystem::directory_iterator(top / "private"), std::filesystem::directory_iterator());
}

// Another program's save under way holds its temporary file locked; a
// leftover of another user is theirs. Neither is removed.
TEST(Writing, LeavesTemporaryFilesOfASaveUnderWayAndOfOtherUsers) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "{}");
    write_bytes(folder / ".config.json.Busy01", "{\"ip\": \"be");
    const int busy = open((folder / ".config.json.Busy01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    write_bytes(folder / ".config.json.Their1", "theirs");
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(chown((folder / ".config.json.Their1").c_str(), 65534, 65534), 0);
    }
    write_bytes(folder / ".config.json.Ours01", "{\"ip\": \"half");

    ASSERT_EQ(write_settings(folder / "config.json", {"a", "b", "c"}), std::nullopt);
    close(busy);

    std::vector<std::string> expected = {".config.json.Busy01", "config.json"};
    if (as_root) expected.push_back(".config.json.Their1");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
    EXPECT_EQ(read_bytes(folder / ".config.json.Busy01"), "{\"ip\": \"be");
}

// Saves at the same time, from several threads (as from several programs), each
// find their own temporary file where they left it, and all succeed.
TEST(Writing, ConcurrentSavesAllSucceed) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "{}");
    constexpr int threads = 4;
    constexpr int saves_each = 300;
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex failure_mutex;
    std::vector<std::thread> savers;
    for (int t = 0; t < threads; ++t) {
        savers.emplace_back([&, t] {
            for (int i = 0; i < saves_each; ++i) {
                const std::string ip = std::to_string(t) + "." + std::to_string(i);
                if (const auto error = write_settings(folder / "config.json", {ip, "m", "g"})) {
                    std::lock_guard lock(failure_mutex);
                    if (failures++ == 0) first_failure = *error;
                }
            }
        });
    }
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_settings(folder / "config.json").status, ReadResult::Status::loaded);
}

TEST(Writing, FolderAtThePathFailsAndLeavesNothingBehind) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "config.json");
    const auto error = write_settings(folder / "config.json", {"a", "b", "c"});
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Is a directory"), std::string::npos) << *error;
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
    EXPECT_TRUE(std::filesystem::is_empty(folder / "config.json"));
}

// Root ignores permission bits, so the failures are made real with mounts in a
// private namespace: a read-only bind mount and a tmpfs that is full.
const std::string kept_content = "{\"ip\": \"keep me\"}";

std::string failed_write_keeps_old_file(const std::filesystem::path& folder, const char* expected_error,
                                        const std::string& old = kept_content,
                                        const NetworkSettings& values = {"new", "new", "new"}) {
    const auto path = folder / "config.json";
    const auto error = write_settings(path, values);
    std::string problems;
    if (!error) problems += "write reported success; ";
    else if (error->find(expected_error) == std::string::npos) problems += "unexpected error: " + *error + "; ";
    if (read_bytes(path) != old) problems += "old file changed; ";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name != "config.json" && name != "filler" && name != "backup.json") problems += "left behind: " + name + "; ";
    }
    return problems;
}

TEST(WritingOnRealFailures, ReadOnlyFolder) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "{\"ip\": \"keep me\"}");
    const auto report = testing_support::in_private_mount_namespace([&] {
        const char* dir = folder.path().c_str();
        if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return std::string("mount failed: ") + std::strerror(errno);
        }
        return failed_write_keeps_old_file(folder.path(), "Read-only file system");
    });
    if (!report) GTEST_SKIP() << "needs root and a private mount namespace";
    EXPECT_EQ(*report, "");
}

// Replaced, the temporary file runs out of space; written in place (a hard-linked
// file), the part beyond the old length is written first, so the old bytes stay.
TEST(WritingOnRealFailures, FullFileSystem) {
    // One whole page of the tmpfs, so that the new form needs more.
    const std::string old = kept_content + std::string(4096 - kept_content.size(), ' ');
    const NetworkSettings values{std::string(8192, '1'), "", ""};
    for (const bool hard_linked : {false, true}) {
        SCOPED_TRACE(hard_linked ? "hard-linked" : "one name");
        ScratchFolder folder;
        const auto report = testing_support::in_private_mount_namespace([&] {
            const char* dir = folder.path().c_str();
            if (mount("zelbrim-test", dir, "tmpfs", 0, "size=64k") != 0) {
                return std::string("mount failed: ") + std::strerror(errno);
            }
            write_bytes(folder / "config.json", old);
            if (hard_linked) std::filesystem::create_hard_link(folder / "config.json", folder / "backup.json");
            {
                std::ofstream filler(folder / "filler", std::ios::binary);
                const std::string block(4096, 'x');
                for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
            }
            std::string problems = failed_write_keeps_old_file(folder.path(), "No space left on device", old, values);
            if (hard_linked && read_bytes(folder / "backup.json") != old) problems += "other name changed; ";
            return problems;
        });
        if (!report) GTEST_SKIP() << "needs root and a private mount namespace";
        EXPECT_EQ(*report, "");
    }
}

}  // namespace
}  // namespace zelbrim::settings
