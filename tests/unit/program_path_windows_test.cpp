// Finding a command as cmd.exe does: folder order first (the current folder,
// then PATH in order), within a folder the PATHEXT order, names that already
// carry one of the extensions as they are, and names with a folder part.
#include "board/process/program_path.h"
#include "tests/unit/test_support.h"
#include "tests/unit/windows_test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>

namespace zelbrim::board {
namespace {

// Windows file names match whatever their case; the extension comes back as PATHEXT spells it.
std::optional<std::string> lower(std::optional<std::string> text) {
    if (text) {
        for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

using testing_support::ScopedWindowsVariable;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

class ProgramPathWindows : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* name : {L"first", L"second", L"semi;colon", L"current"}) {
            std::filesystem::create_directories(folder_.path() / name);
        }
        for (const char* file : {"first/tool.cmd", "first/script.py", "second/tool.exe", "second/tool.com",
                                 "second/mpremote.EXE", "semi;colon/only.exe", "current/tool.exe", "current/here.exe"}) {
            write_bytes(folder_.path() / file, "MZ");
        }
        std::filesystem::create_directories(folder_.path() / "first/dir.exe");
        wchar_t old[32768];
        const DWORD length = GetCurrentDirectoryW(32768, old);
        old_current_ = std::wstring(old, length);
        SetCurrentDirectoryW((folder_.path() / L"current").c_str());
    }
    void TearDown() override { SetCurrentDirectoryW(old_current_.c_str()); }

    std::string in(const char* folder, const char* name) const {
        return path_text(folder_.path() / folder) + "\\" + name;
    }
    std::wstring path_list() const {
        return (folder_.path() / L"first").wstring() + L";;" + (folder_.path() / L"second").wstring() + L";\"" +
               (folder_.path() / L"semi;colon").wstring() + L"\"";
    }

    ScratchFolder folder_;
    std::wstring old_current_;
};

TEST_F(ProgramPathWindows, FolderOrderThenExtensionOrder) {
    ScopedWindowsVariable path(L"PATH", path_list());
    ScopedWindowsVariable no_current(L"NoDefaultCurrentDirectoryInExePath", std::wstring(L"1"));
    struct Case {
        const wchar_t* pathext;  // nothing: unset, so .COM;.EXE;.BAT;.CMD
        const char* command;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, "tool", in("first", "tool.cmd")},            // the first folder wins over better extensions later
        {L".COM;.EXE", "tool", in("second", "tool.com")},       // .cmd not executable here; .COM before .EXE
        {L".EXE;.COM", "tool", in("second", "tool.exe")},
        {L".exe", "mpremote", in("second", "mpremote.exe")},    // extensions match whatever their case
        {nullptr, "tool.exe", in("second", "tool.exe")},        // already has one: taken as it is
        {nullptr, "TOOL.Exe", in("second", "TOOL.Exe")},
        {nullptr, "script.py", std::nullopt},                   // not executable: tried only as script.py.COM etc.
        {nullptr, "dir", std::nullopt},                         // a folder named dir.exe is no program
        {nullptr, "only", in("semi;colon", "only.exe")},        // a quoted PATH entry holding ';'
        {nullptr, "here", std::nullopt},                        // the current folder is not searched when told so
        {nullptr, "absent", std::nullopt},
        {nullptr, "", std::nullopt},
    };
    for (const Case& c : cases) {
        ScopedWindowsVariable pathext(L"PATHEXT", c.pathext ? std::optional<std::wstring>(c.pathext) : std::nullopt);
        EXPECT_EQ(lower(find_on_path(c.command)), lower(c.expected)) << c.command;
    }
}

TEST_F(ProgramPathWindows, TheCurrentFolderComesBeforePath) {
    ScopedWindowsVariable path(L"PATH", path_list());
    ScopedWindowsVariable current(L"NoDefaultCurrentDirectoryInExePath", std::nullopt);
    ASSERT_TRUE(find_on_path("tool"));
    EXPECT_TRUE(std::filesystem::equivalent(path_from_text(*find_on_path("tool")), folder_.path() / "current/tool.exe"));
    EXPECT_TRUE(find_on_path("here"));
}

TEST_F(ProgramPathWindows, ANameWithAFolderPartIsLookedUpOnlyThere) {
    ScopedWindowsVariable path(L"PATH", path_list());
    ScopedWindowsVariable pathext(L"PATHEXT", std::nullopt);
    const std::string second = path_text(folder_.path() / "second");
    EXPECT_EQ(lower(find_on_path(second + "\\tool")), lower(second + "\\tool.com"));
    EXPECT_EQ(find_on_path(second + "/tool.exe"), second + "/tool.exe");
    EXPECT_EQ(find_on_path(second + "\\only"), std::nullopt);
    EXPECT_EQ(lower(find_on_path(".\\here")), ".\\here.exe");
}

}  // namespace
}  // namespace zelbrim::board
