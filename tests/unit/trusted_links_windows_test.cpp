// Links and hard links on Windows, judged as on POSIX systems. What Wine lets
// a test make decides where each case runs: Wine 8 makes hard links and shows a
// file of another Linux user as owned by ANONYMOUS LOGON, so the hard-link
// cases run under Wine on a folder tests/windows/test_unit_tests.py prepares
// (ZELBRIM_TEST_OTHERS_FOLDER); it makes no junction or symbolic link
// (FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED, CreateSymbolicLinkW
// succeeds and makes nothing), so the junction cases (JunctionsOnWindows) run
// on Windows itself and are left out of the Wine run.
#include "board/upload_entries.h"
#include "settings/judged_file.h"
#include "settings/settings_file.h"
#include "settings/trusted_links.h"
#include "tests/unit/test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;
using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// others/ (prepared outside Wine): theirs.txt and planted.txt, two names of
// one file of another user; alone.txt, that user's file with one name;
// folder/notes.txt, that user's folder and a file in it with one name.
std::optional<fs::path> others_folder() {
    if (const char* prepared = std::getenv("ZELBRIM_TEST_OTHERS_FOLDER")) return path_from_text(prepared);
    return std::nullopt;
}

// Under Wine a file of another Linux user is owned by this account.
const std::string wine_other_owner = "NT AUTHORITY\\ANONYMOUS LOGON";

std::string hard_link_refused(const fs::path& path) {
    return path_text(path) + ": not copied: a hard link to a file of " + wine_other_owner + ", who is not you";
}

TEST(HardLinksOnWindows, AHardLinkToAnotherUsersFileIsRefusedUnderBothNames) {
    const auto folder = others_folder();
    if (!folder) GTEST_SKIP() << "needs a file of another user, which a program under Wine cannot make";
    for (const char* name : {"planted.txt", "theirs.txt"}) {
        const JudgedFile judged = judge_file(*folder / name);
        EXPECT_EQ(judged.verdict, JudgedFile::Verdict::refused) << name;
        EXPECT_EQ(judged.why.value_or(""), hard_link_refused(*folder / name));
    }
    // Their file with one name is only theirs: copied, as on POSIX systems; their
    // folder on the way is no link, and is not judged.
    for (const fs::path& theirs : {*folder / "alone.txt", *folder / "folder" / "notes.txt"}) {
        const JudgedFile judged = judge_file(theirs);
        EXPECT_EQ(judged.verdict, JudgedFile::Verdict::trusted) << theirs.string() << ": " << judged.why.value_or("");
    }
}

// The upload leaves both names out and says why, before any copy.
TEST(HardLinksOnWindows, UploadLeavesOutHardLinksToFilesOfOtherUsers) {
    const auto folder = others_folder();
    if (!folder) GTEST_SKIP() << "needs a file of another user, which a program under Wine cannot make";
    const board::UploadTarget target{path_text(*folder), "COM5"};
    const board::UploadEntries entries = board::choose_entries(target, {"alone.txt", "planted.txt", "theirs.txt"});
    EXPECT_EQ(entries.to_copy, std::vector<std::string>{"alone.txt"});
    ASSERT_EQ(entries.left_out.size(), 2u);
    EXPECT_EQ(entries.left_out[0].name, "planted.txt");
    EXPECT_EQ(entries.left_out[0].reason, hard_link_refused(board::local_path(target, "planted.txt")));
    EXPECT_EQ(entries.left_out[1].name, "theirs.txt");
}

// What reading the file open_judged_file opened gives, and whether that handle is
// ours alone (not inheritable); "not opened" when it opened nothing.
std::string opened_text(const fs::path& file, const FileIdentity& identity) {
    const auto opened = open_judged_file(file, identity);
    if (!opened) return "not opened";
    const HANDLE handle = reinterpret_cast<HANDLE>(opened->descriptor());
    char buffer[64];
    DWORD got = 0;
    DWORD flags = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || !GetHandleInformation(handle, &flags)) {
        return "unreadable: " + std::to_string(GetLastError());
    }
    return std::string(buffer, got) + " size " + std::to_string(opened->size()) +
           ((flags & HANDLE_FLAG_INHERIT) ? " inheritable" : "");
}

// The file judged is opened for its copy only while the name still leads to it.
TEST(JudgedFileOnWindows, OpensTheJudgedFileOnlyWhileTheNameLeadsToIt) {
    ScratchFolder scratch;
    const fs::path file = scratch / "main.py";
    struct Case {
        const char* name;
        std::function<void()> after_judging;
        const char* opened;  // what reading the opened file gives; nullptr: not opened
    };
    const Case cases[] = {
        {"unchanged", [] {}, "import app"},
        {"written to in place", [&] { write_bytes(file, "import bpp"); }, "import bpp"},
        {"replaced", [&] { write_bytes(scratch / "new.py", "other"); fs::rename(scratch / "new.py", file); }, nullptr},
        {"a folder in its place", [&] { fs::remove(file); fs::create_directory(file); }, nullptr},
        {"gone", [&] { fs::remove(file); }, nullptr},
    };
    for (const Case& c : cases) {
        fs::remove_all(file);
        write_bytes(file, "import app");
        const JudgedFile judged = judge_file(file);
        ASSERT_EQ(judged.verdict, JudgedFile::Verdict::trusted) << c.name << ": " << judged.why.value_or("");
        c.after_judging();
        EXPECT_EQ(opened_text(file, judged.identity), c.opened ? std::string(c.opened) + " size 10" : "not opened")
            << c.name;
    }
    fs::remove_all(file);
}

// Another user's file with one name is copied; given a second name since it was
// judged, it is a hard link to their file like any other, and is not opened.
TEST(HardLinksOnWindows, AFileOfAnotherUserGivenASecondNameSinceItWasJudgedIsNotOpened) {
    const auto folder = others_folder();
    if (!folder) GTEST_SKIP() << "needs a file of another user, which a program under Wine cannot make";
    const fs::path alone = *folder / "alone.txt";
    const fs::path second = *folder / "second-name.txt";
    const JudgedFile judged = judge_file(alone);
    ASSERT_EQ(judged.verdict, JudgedFile::Verdict::trusted) << judged.why.value_or("");
    EXPECT_EQ(opened_text(alone, judged.identity), "their notes size 11");
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), alone.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(opened_text(alone, judged.identity), "not opened");
    DeleteFileW(second.c_str());
}

// The settings file is not a file to copy: a hard-linked config.json of our
// own is read and written in place as before (settings_file_windows_test.cpp).

// A junction: an empty folder whose reparse point names another folder. Any
// user who may write a folder may make one there (no privilege, unlike a
// symbolic link).
bool make_junction(const fs::path& junction, const fs::path& target) {
    if (!CreateDirectoryW(junction.c_str(), nullptr)) return false;
    HANDLE folder = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    std::vector<BYTE> data(8 + 8);
    const auto put16 = [&data](std::size_t at, std::size_t value) {
        data[at] = static_cast<BYTE>(value & 0xff);
        data[at + 1] = static_cast<BYTE>(value >> 8);
    };
    const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, 4);
    put16(4, 8 + names);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    for (const std::wstring* text : {&substitute, &print}) {
        for (wchar_t c : *text) {
            data.push_back(static_cast<BYTE>(c & 0xff));
            data.push_back(static_cast<BYTE>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    }
    DWORD ignored = 0;
    const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                      nullptr, 0, &ignored, nullptr);
    CloseHandle(folder);
    return made;
}

// Junctions of our own, on the way to the settings file or to a file to copy,
// are followed; the junction stays, and what it leads to is what is read,
// saved and copied.
TEST(JunctionsOnWindows, OurOwnJunctionIsFollowedOnTheWay) {
    ScratchFolder scratch;
    fs::create_directory(scratch / "real");
    write_bytes(scratch / "real" / "main.py", "print(3)");
    ASSERT_TRUE(make_junction(scratch / "RP2040", scratch / "real")) << GetLastError();

    ASSERT_EQ(write_settings(scratch / "RP2040" / "config.json", {"1.2.3.4", "", ""}), std::nullopt);
    EXPECT_EQ(read_settings(scratch / "real" / "config.json").values.ip, "1.2.3.4");
    EXPECT_EQ(read_settings(scratch / "RP2040" / "config.json").values.ip, "1.2.3.4");
    const JudgedFile through = judge_file(scratch / "RP2040" / "main.py");
    ASSERT_EQ(through.verdict, JudgedFile::Verdict::trusted) << through.why.value_or("");
    EXPECT_EQ(through.identity, judge_file(scratch / "real" / "main.py").identity);
    // As the last part a junction leads to a folder: no file to copy.
    EXPECT_EQ(judge_file(scratch / "RP2040").verdict, JudgedFile::Verdict::not_a_file);
    EXPECT_EQ(GetFileAttributesW((scratch / "RP2040").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              DWORD{FILE_ATTRIBUTE_REPARSE_POINT});
}

// A junction that leads to itself is not followed for ever.
TEST(JunctionsOnWindows, AJunctionLoopFailsWithTheSystemsDescription) {
    ScratchFolder scratch;
    ASSERT_TRUE(make_junction(scratch / "loop", scratch / "loop")) << GetLastError();
    const ReadResult read = read_settings(scratch / "loop" / "config.json");
    EXPECT_EQ(read.status, ReadResult::Status::failed);
    EXPECT_NE(read.error.find(path_text(scratch / "loop" / "config.json") + ": "), std::string::npos) << read.error;
    EXPECT_TRUE(write_settings(scratch / "loop" / "config.json", {"1", "", ""}));
}

}  // namespace
}  // namespace zelbrim::settings
