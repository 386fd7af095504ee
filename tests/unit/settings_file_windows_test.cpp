// The settings file on Windows: the exact written form with CRLF line endings,
// replacing it so that a failed write keeps the old file and leaves nothing
// behind, paths with letters beyond ASCII, and reading hand-edited files in
// UTF-8 or the ANSI code page.
#include "settings/settings_file.h"
#include "settings/trusted_walk_windows.h"
#include "tests/unit/test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace zelbrim::settings {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

const std::filesystem::path expected_files = path_from_text(ZELBRIM_SOURCE_DIR) / "tests/unit/data/written_form";

std::string with_crlf(const std::string& text) {
    std::string result;
    for (char c : text) result += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return result;
}

const std::string old_content = "{\r\n    \"ip\": \"old\"\r\n}";

TEST(SettingsFileWindows, WrittenFormHasCrlfLineEndings) {
    struct Case {
        const char* expected_file;  // the LF form
        NetworkSettings values;
    };
    const Case cases[] = {
        {"plain", {"192.168.1.50", "255.255.255.0", "192.168.1.1"}},
        {"empty", {"", "", ""}},
        {"short_escapes", {"\b\f\n\r\t", "tab\there", "line1\nline2"}},
        {"above_bmp", {"\xf0\x9f\x98\x80", "\xf0\x9d\x84\x9e", "\xf4\x8f\xbf\xbf"}},
    };
    for (const Case& c : cases) {
        const std::string lf = read_bytes(expected_files / (std::string(c.expected_file) + ".json"));
        ASSERT_FALSE(lf.empty()) << c.expected_file;
        ScratchFolder folder;
        const auto path = folder / "config.json";
        write_bytes(path, old_content);
        ASSERT_EQ(write_settings(path, c.values), std::nullopt);
        EXPECT_EQ(read_bytes(path), with_crlf(lf)) << c.expected_file;
        const ReadResult back = read_settings(path);
        ASSERT_EQ(back.status, ReadResult::Status::loaded) << back.error;
        EXPECT_EQ(back.values.ip, c.values.ip);
        EXPECT_EQ(back.values.gateway, c.values.gateway);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
    }
}

TEST(SettingsFileWindows, WorksInAFolderWithLettersBeyondAscii) {
    ScratchFolder folder;
    const auto place = folder.path() / path_from_text("Gr\xc3\xbc\xc3\x9f" "e \xe4\xb8\xad\xe6\x96\x87");
    std::filesystem::create_directories(place);
    ASSERT_EQ(write_settings(place / "config.json", {"1", "2", "3"}), std::nullopt);
    EXPECT_EQ(read_settings(place / "config.json").values.ip, "1");
}

// Each way the final rename can fail: the old file stays as it was, the
// temporary file is gone, and the message names the file in UTF-8.
TEST(SettingsFileWindows, AFailedReplaceKeepsTheOldFile) {
    ScratchFolder folder;
    const auto place = folder.path() / path_from_text("\xc3\xbc");
    std::filesystem::create_directories(place);
    const auto path = place / "config.json";
    const std::string shown = path_text(path);

    write_bytes(path, old_content);
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    auto error = write_settings(path, {"new", "", ""});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind(shown + ": ", 0), 0u) << *error;
    EXPECT_EQ(read_bytes(path), old_content);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);

    {
        // Another program holds it open without letting it be deleted or renamed over.
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        error = write_settings(path, {"new", "", ""});
        CloseHandle(held);
        ASSERT_TRUE(error);
        EXPECT_EQ(read_bytes(path), old_content);
    }

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    error = write_settings(path, {"new", "", ""});
    ASSERT_TRUE(error);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::filesystem::remove(path);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(place)) left.push_back(path_text(entry.path()));
    EXPECT_EQ(left, std::vector<std::string>{});
}

DWORD link_count(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return known ? information.nNumberOfLinks : 0;
}

// A rename would leave the other name with the old content.
TEST(SettingsFileWindows, AHardLinkedFileIsWrittenInPlace) {
    ScratchFolder folder;
    const auto path = folder / "config.json";
    const auto other = folder / "backup.json";
    for (const std::string& old : {old_content, old_content + std::string(500, ' ')}) {  // it grows, it shrinks
        write_bytes(path, old);
        std::filesystem::remove(other);
        ASSERT_TRUE(CreateHardLinkW(other.c_str(), path.c_str(), nullptr));
        ASSERT_EQ(write_settings(path, {"new", "", ""}), std::nullopt);
        const std::string expected = format_settings({"new", "", ""});
        EXPECT_EQ(read_bytes(path), expected);
        EXPECT_EQ(read_bytes(other), expected);
        EXPECT_EQ(link_count(path), 2u);
        EXPECT_EQ(folder.names(), (std::vector<std::string>{"backup.json", "config.json"}));
    }
}

bool is_symbolic_link(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool known = file != INVALID_HANDLE_VALUE && GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return known && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
}

// A folder holding real.json with old_content and config.json, a symbolic link
// to it. Under Wine, which shows a Linux link to a Windows program as the file it
// points at and cannot make one itself, the test run makes it from outside and
// names it in ZELBRIM_TEST_LINKED_FOLDER, and checks afterwards that it is still
// a link. On Windows it is made here, where Windows lets us.
std::optional<std::filesystem::path> linked_folder(const ScratchFolder& scratch) {
    if (const char* prepared = std::getenv("ZELBRIM_TEST_LINKED_FOLDER")) return path_from_text(prepared);
    constexpr DWORD allow_unprivileged_create = 0x2;
    write_bytes(scratch / "real.json", old_content);
    if (!CreateSymbolicLinkW((scratch / "config.json").c_str(), L"real.json", allow_unprivileged_create) ||
        !is_symbolic_link(scratch / "config.json")) {
        return std::nullopt;
    }
    return scratch.path();
}

// The new file replaces the one the link names, and the link stays: renamed
// over, the link would have become a plain file and real.json kept the old settings.
TEST(SettingsFileWindows, ALinkedSettingsFileIsSavedWhereItPointsAndStaysALink) {
    ScratchFolder scratch;
    const auto folder = linked_folder(scratch);
    if (!folder) GTEST_SKIP() << "no symbolic link here: Windows lets administrators and developer mode make one";
    ASSERT_EQ(read_bytes(*folder / "real.json"), old_content);

    ASSERT_EQ(write_settings(*folder / "config.json", {"new", "", ""}), std::nullopt);

    EXPECT_EQ(read_bytes(*folder / "real.json"), format_settings({"new", "", ""}));
    EXPECT_EQ(read_settings(*folder / "config.json").values.ip, "new");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(*folder)) names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", "real.json"}));
    if (!std::getenv("ZELBRIM_TEST_LINKED_FOLDER")) {
        EXPECT_TRUE(is_symbolic_link(*folder / "config.json"));
    }
}

std::filesystem::path swapped_folder;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(path_text(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The folder the walk holds is renamed away and another, holding a decoy
// config.json, takes its name: what a junction put in its place would do, in
// the form Wine can make.
void swap_folder() {
    std::filesystem::rename(swapped_folder, swapped_folder.wstring() + L".moved");
    std::filesystem::create_directory(swapped_folder);
    write_bytes(swapped_folder / "config.json", "{\"ip\": \"decoy\"}");
}

// Everything after the walk goes from the folder it holds, not by the path again.
TEST(SettingsFileWindows, AFolderSwappedAfterTheWalkDoesNotRedirectTheReadOrTheSave) {
    ScratchFolder top;
    swapped_folder = top / "upload";
    std::filesystem::create_directory(swapped_folder);
    write_bytes(swapped_folder / "config.json", old_content);

    set_after_walk_for_testing(swap_folder);
    const ReadResult read = read_settings(top / "upload" / "config.json");
    set_after_walk_for_testing(nullptr);
    EXPECT_EQ(read.values.ip, "old") << read.error;

    std::filesystem::remove_all(top / "upload.moved");
    std::filesystem::remove_all(top / "upload");
    std::filesystem::create_directory(swapped_folder);
    write_bytes(swapped_folder / "config.json", old_content);
    // On Windows the save lands in the folder the walk holds. Wine fails it instead ("Invalid
    // handle"): its server renames and deletes by the name a folder had when it was opened, and
    // leaves the temporary file there, which the next save removes. Either way the decoy stays.
    set_after_walk_for_testing(swap_folder);
    const auto error = write_settings(top / "upload" / "config.json", {"new", "", ""});
    set_after_walk_for_testing(nullptr);
    EXPECT_EQ(read_bytes(top / "upload" / "config.json"), "{\"ip\": \"decoy\"}");
    EXPECT_EQ(read_bytes(top / "upload.moved" / "config.json"), error ? old_content : format_settings({"new", "", ""}))
        << error.value_or("saved");
    EXPECT_EQ(names_in(top / "upload"), std::vector<std::string>{"config.json"});
    ASSERT_EQ(write_settings(top / "upload.moved" / "config.json", {"next", "", ""}), std::nullopt);
    EXPECT_EQ(names_in(top / "upload.moved"), std::vector<std::string>{"config.json"});
}

TEST(SettingsFileWindows, HandEditedFilesInUtf8OrTheAnsiCodePage) {
    ScratchFolder folder;
    const auto path = folder / "config.json";
    write_bytes(path, "\xef\xbb\xbf{\r\n  \"ip\": \"B\xc3\xbcro\"\r\n}\r\n");  // Notepad's UTF-8 with a mark
    EXPECT_EQ(read_settings(path).values.ip, "B\xc3\xbcro");
    write_bytes(path, "{\"ip\": \"\xe4\xb8\xad\"}");
    EXPECT_EQ(read_settings(path).values.ip, "\xe4\xb8\xad");
    if (GetACP() != 1252) GTEST_SKIP() << "the ANSI case is written for code page 1252, this system uses " << GetACP();
    write_bytes(path, "{\"ip\": \"B\xfcro \x80\"}");  // ü and the euro sign in 1252
    EXPECT_EQ(read_settings(path).values.ip, "B\xc3\xbcro \xe2\x82\xac");
}

}  // namespace
}  // namespace zelbrim::settings
