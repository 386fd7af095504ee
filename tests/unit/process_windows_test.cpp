// Starting programs on Windows through the real CreateProcessW: hostile
// argument vectors arrive intact in a spy program that parses its own command
// line with the system's CommandLineToArgvW; exit codes, exception ends, a
// missing tool, a refused batch file, a pyenv-win shim resolved as it resolves
// itself, the time limit and the shared standard output.
#include "board/process/process.h"
#include "tests/unit/test_support.h"
#include "tests/unit/windows_test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace zelbrim::board {
namespace {

using testing_support::argv_spy_path;
using testing_support::read_bytes;
using testing_support::ScopedWindowsVariable;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// Runs a spy program through run_process and judges the run by the returned ProcessEnd and by the
// files left in a scratch folder. The ProcessWindows fixture copies the spy there and points
// ZELBRIM_SPY_OUTPUT at the file that takes its words, while ZELBRIM_SPY_DO picks what it does.
// PyenvWinShim adds a small pyenv-win tree to that fixture. Environment variables and the standard
// output handle belong to the whole process, so a change to them must last until run_process
// returns. The 60 s limit is for runs expected to end long before it.
constexpr std::chrono::seconds generous(60);

// A word counts only once its NUL is found, so bytes after the last NUL are dropped and an empty
// argument is kept. For example "a", NUL, NUL, "b" gives "a" and "": the NULs are at 1 and 2, and
// the search from 3 finds none.
std::vector<std::string> split_at_nul(const std::string& bytes) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        words.push_back(bytes.substr(start, end - start));
    }
    return words;
}

class ProcessWindows : public ::testing::Test {
protected:
    // Each test gets a fresh copy of the spy, so it may delete it or put other programs beside it.
    // A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_regular_file(argv_spy_path())) << "argv_spy.exe missing";
        // A folder name with a space and a non-ASCII letter, as under C:\Users\Jürgen Müller.
        bin_ = folder_.path() / std::filesystem::path(u8"bin dir ü");
        std::filesystem::create_directories(bin_);
        std::filesystem::copy_file(argv_spy_path(), bin_ / L"argv_spy.exe");
    }
    std::string spy() const { return path_text(bin_ / L"argv_spy.exe"); }
    std::vector<std::string> received() const { return split_at_nul(read_bytes(output_)); }

    // Declaration order matters: output_ is built from folder_, and output_variable_ from output_.
    ScratchFolder folder_;
    std::filesystem::path bin_;
    std::filesystem::path output_ = folder_.path() / L"received";
    ScopedWindowsVariable output_variable_{L"ZELBRIM_SPY_OUTPUT", output_.wstring()};
    // Unset, so that a value inherited from the shell that started the tests cannot change what
    // the spy does; tests set their own in an inner scope.
    ScopedWindowsVariable action_{L"ZELBRIM_SPY_DO", std::nullopt};
};

TEST_F(ProcessWindows, HostileArgumentsArriveExactly) {
    // For CommandLineToArgvW, n backslashes and a literal quote must be written as 2n+1
    // backslashes and the quote: one backslash before a quote becomes three, two become five. The
    // special characters of cmd.exe must stay plain text. The last word of the non-ASCII row is
    // split into two literals because the e of e.py would otherwise be read as a further hex digit
    // of \x9f.
    const std::vector<std::vector<std::string>> vectors = {
        {"connect", "COM3", "fs", "cp", "C:\\My Files\\main.py", ":main.py"},
        {"two words", "tab\there", "new\nline", ""},
        {"say \"hi\"", "\"", "\"\"", "a\\\"b", "a\\\\\"b"},
        {"C:\\dir\\", "end\\\\", "\\", "\\\\server\\share\\"},
        {"%PATH%", "%ZELBRIM_SPY_DO%", "a&b", "a|b", "<in", ">out", "^", "!x!"},
        {"caf\xc3\xa9", "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", ":Gr\xc3\xbc\xc3\x9f" "e.py"},
        {"-c", "import os; os.system('calc')", "--", "' ; rm -rf / '"},
    };
    for (const auto& arguments : vectors) {
        std::vector<std::string> argv{spy()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // Without this, words left by the previous vector could stand in for a run that wrote
        // none.
        std::filesystem::remove(output_);
        const ProcessEnd end = run_process(argv, generous);
        ASSERT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(received(), argv);
    }
}

TEST_F(ProcessWindows, FoundOnPathByNameAloneAndGivenTheNameAsItsFirstWord) {
    ScopedWindowsVariable path(L"PATH", bin_.wstring());
    // With PATHEXT unset the default list applies, which holds .EXE, so the bare name resolves
    // whatever the machine's own setting is.
    ScopedWindowsVariable pathext(L"PATHEXT", std::nullopt);
    const ProcessEnd end = run_process({"argv_spy", "x y"}, generous);
    ASSERT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
    EXPECT_EQ(received(), (std::vector<std::string>{"argv_spy", "x y"}));
}

TEST_F(ProcessWindows, ExitCodesAndExceptionEnds) {
    struct Case {
        const wchar_t* action;
        ProcessEnd::Kind kind;
        int code;
        // An empty text is found at position 0 of every description, so rows with "" put no
        // condition on it.
        const char* description_contains;
    };
    // After a crash the exception value is in the description and code is 0, the same as after a
    // normal exit 0, so only kind tells the two apart.
    const Case cases[] = {
        {L"exit 0", ProcessEnd::Kind::exited, 0, ""},
        {L"exit 1", ProcessEnd::Kind::exited, 1, ""},
        {L"exit 2", ProcessEnd::Kind::exited, 2, ""},
        {L"exit 255", ProcessEnd::Kind::exited, 255, ""},
        {L"status 0xC0000005", ProcessEnd::Kind::crashed, 0, "access violation (0xC0000005)"},
        {L"status 0xC0000409", ProcessEnd::Kind::crashed, 0, "0xC0000409"},
    };
    for (const Case& c : cases) {
        ScopedWindowsVariable action(L"ZELBRIM_SPY_DO", std::wstring(c.action));
        const ProcessEnd end = run_process({spy()}, generous);
        EXPECT_EQ(end.kind, c.kind) << end.description;
        EXPECT_EQ(end.code, c.code);
        EXPECT_NE(end.description.find(c.description_contains), std::string::npos) << end.description;
        if (c.kind == ProcessEnd::Kind::crashed) {
            EXPECT_NE(end.description.find(spy()), std::string::npos);
        }
    }
}

TEST_F(ProcessWindows, AMissingToolIsNotStartedWithTheSystemsWords) {
    ScopedWindowsVariable path(L"PATH", bin_.wstring());
    for (const std::string& missing : {std::string("zelbrim-no-such-tool"), path_text(bin_ / L"absent.exe")}) {
        const ProcessEnd end = run_process({missing, "x"}, generous);
        EXPECT_EQ(end.kind, ProcessEnd::Kind::not_started);
        // rfind from position 0 can match only at the front, so this tests for a prefix; the next
        // check asks that some reason follows it.
        EXPECT_EQ(end.description.rfind("cannot run " + missing + ": ", 0), 0u) << end.description;
        EXPECT_GT(end.description.size(), ("cannot run " + missing + ": ").size());
    }
}

TEST_F(ProcessWindows, ABatchFileIsRefusedAndNeverRun) {
    // Run through cmd.exe, "&" would start a second command.
    write_bytes(bin_ / L"mpremote.bat", "@echo off\r\necho ran > \"%~dp0ran.txt\"\r\n");
    ScopedWindowsVariable path(L"PATH", bin_.wstring());
    const ProcessEnd end = run_process({"mpremote", "a & echo injected"}, generous);
    EXPECT_EQ(end.kind, ProcessEnd::Kind::not_started);
    EXPECT_NE(end.description.find("batch file"), std::string::npos) << end.description;
    EXPECT_FALSE(std::filesystem::exists(bin_ / L"ran.txt"));
}

TEST_F(ProcessWindows, AToolStillRunningAtItsTimeLimitIsEnded) {
    ScopedWindowsVariable action(L"ZELBRIM_SPY_DO", std::wstring(L"sleep"));
    const ProcessEnd end = run_process({spy()}, std::chrono::milliseconds(300));
    EXPECT_EQ(end.kind, ProcessEnd::Kind::timed_out);
    EXPECT_NE(end.description.find("still running"), std::string::npos) << end.description;
    // It really was ended: its copy can be deleted, which Windows refuses for a running program.
    EXPECT_TRUE(std::filesystem::remove(bin_ / L"argv_spy.exe"));
}

TEST_F(ProcessWindows, TheToolWritesToOurStandardOutput) {
    const auto captured = folder_.path() / L"stdout.txt";
    HANDLE file = CreateFileW(captured.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE ours = GetStdHandle(STD_OUTPUT_HANDLE);
    // From here to the restoring call nothing may return early, or the process would keep this
    // file as its standard output. So the checks on the run wait until the old handle is back.
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    ScopedWindowsVariable action(L"ZELBRIM_SPY_DO", std::wstring(L"say cp main.py :main.py"));
    const ProcessEnd end = run_process({spy()}, generous);
    SetStdHandle(STD_OUTPUT_HANDLE, ours);
    CloseHandle(file);
    EXPECT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
    EXPECT_EQ(read_bytes(captured), "cp main.py :main.py");
}

// A pyenv-win installation with one version holding mpremote.exe (the spy), its
// shim first on PATH, and a stand-in pyenv.bat that answers `which` as
// pyenv-win does and marks any other use.
class PyenvWinShim : public ProcessWindows {
protected:
    // which_answer is batch text placed after two guard lines, so it runs only for `pyenv which
    // mpremote`; other words write misused.txt and end with status 2. pyenv_win_ is set first
    // because program() builds its path from it. Use a new root for each call: copy_file fails
    // when its target exists.
    void make_installation(const std::filesystem::path& pyenv_win, const std::string& which_answer) {
        pyenv_win_ = pyenv_win;
        std::filesystem::create_directories(pyenv_win / L"shims");
        std::filesystem::create_directories(pyenv_win / L"bin");
        std::filesystem::create_directories(program().parent_path());
        std::filesystem::copy_file(argv_spy_path(), program());
        write_bytes(pyenv_win / L"shims" / L"mpremote.bat", "@echo off\r\nchcp 1250 > NUL\r\ncall pyenv exec %~n0 %*\r\n");
        write_bytes(pyenv_win / L"bin" / L"pyenv.bat",
                    "@echo off\r\n"
                    "if not \"%~1\"==\"which\" (echo %* > \"%~dp0misused.txt\" & exit /b 2)\r\n"
                    "if not \"%~2\"==\"mpremote\" (echo %* > \"%~dp0misused.txt\" & exit /b 2)\r\n" +
                        which_answer);
    }
    std::filesystem::path program() const { return pyenv_win_ / L"versions" / L"3.12.1" / L"Scripts" / L"mpremote.exe"; }
    // Shows wrong use, not use: it is also false when pyenv.bat was not run at all or only with
    // the expected words.
    bool pyenv_misused() const { return std::filesystem::exists(pyenv_win_ / L"bin" / L"misused.txt"); }

    std::filesystem::path pyenv_win_;
};

TEST_F(PyenvWinShim, StartsTheProgramPyenvWhichNamesWithTheArgumentsIntact) {
    // The answer has to name program(), whose path is known only once this call has set
    // pyenv_win_, so the echo line is appended afterwards.
    make_installation(folder_.path() / L"Jane Doe (work)" / L".pyenv" / L"pyenv-win", "");
    write_bytes(pyenv_win_ / L"bin" / L"pyenv.bat", read_bytes(pyenv_win_ / L"bin" / L"pyenv.bat") +
                                                       "echo " + path_text(program()) + "\r\n");
    // Only shims is on PATH, not bin, so pyenv.bat has to be found from the shim's own place in
    // the tree.
    ScopedWindowsVariable path(L"PATH", (pyenv_win_ / L"shims").wstring());
    ScopedWindowsVariable pathext(L"PATHEXT", std::nullopt);
    const std::vector<std::string> argv{"mpremote", "connect", "COM3", "a & echo injected", "%PATH%", "say \"hi\""};
    const ProcessEnd end = run_process(argv, generous);
    ASSERT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(received(), argv);
    EXPECT_FALSE(pyenv_misused());
}

TEST_F(PyenvWinShim, PyenvIsAskedOnceAndItsAnswerServesEveryLaterRun) {
    make_installation(folder_.path() / L"once" / L"pyenv-win", "");
    // Each `pyenv which` leaves a line behind.
    write_bytes(pyenv_win_ / L"bin" / L"pyenv.bat", read_bytes(pyenv_win_ / L"bin" / L"pyenv.bat") +
                                                       "echo asked>> \"%~dp0asked.txt\"\r\n"
                                                       "echo " + path_text(program()) + "\r\n");
    ScopedWindowsVariable path(L"PATH", (pyenv_win_ / L"shims").wstring());
    // The output file is not removed between runs; the differing last word shows that the words
    // come from the run just made.
    for (const char* name : {"a.py", "b.py", "c.py"}) {
        const std::vector<std::string> argv{"mpremote", "fs", "cp", name};
        const ProcessEnd end = run_process(argv, generous);
        ASSERT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
        EXPECT_EQ(received(), argv);
    }
    // Three runs but one line: a second `pyenv which` would have added another.
    EXPECT_EQ(read_bytes(pyenv_win_ / L"bin" / L"asked.txt"), "asked\r\n");
}

TEST_F(PyenvWinShim, WhenPyenvNamesNoProgramTheRunIsRefusedWithItsAnswer) {
    struct Case {
        const char* name;
        std::string which_answer;
        const char* description_contains;
    };
    // The last row loops forever and is bounded by a 5 s limit on the question to pyenv, so it
    // ends well before the 60 s given to run_process.
    const Case cases[] = {
        {"not_installed", "echo pyenv: mpremote: command not found\r\nexit /b 1\r\n", "status 1"},
        {"a_batch_file", "echo C:\\tools\\mpremote.bat\r\n", "C:\\tools\\mpremote.bat"},
        {"a_missing_exe", "echo C:\\nowhere\\mpremote.exe\r\n", "C:\\nowhere\\mpremote.exe"},
        {"never_ends", ":again\r\ngoto again\r\n", "no answer within 5 s"},
    };
    for (const Case& c : cases) {
        // A root for each row, since make_installation cannot copy the program twice to one place.
        const auto root = folder_.path() / c.name / L"pyenv-win";
        make_installation(root, c.which_answer);
        ScopedWindowsVariable path(L"PATH", (root / L"shims").wstring());
        const ProcessEnd end = run_process({"mpremote", "x"}, generous);
        EXPECT_EQ(end.kind, ProcessEnd::Kind::not_started) << c.name;
        EXPECT_NE(end.description.find("pyenv-win shim"), std::string::npos) << end.description;
        EXPECT_NE(end.description.find(c.description_contains), std::string::npos) << end.description;
        EXPECT_FALSE(std::filesystem::exists(output_)) << c.name << ": the program ran";
    }
}

TEST_F(PyenvWinShim, AFolderCmdExeCannotQuoteIsRefusedUnrun) {
    // cmd.exe expands %PATH% even inside double quotes, so quoting could not carry this folder
    // name to it unchanged.
    make_installation(folder_.path() / L"100%PATH%" / L"pyenv-win", "echo C:\\x\\mpremote.exe\r\n");
    ScopedWindowsVariable path(L"PATH", (pyenv_win_ / L"shims").wstring());
    const ProcessEnd end = run_process({"mpremote", "x"}, generous);
    EXPECT_EQ(end.kind, ProcessEnd::Kind::not_started);
    EXPECT_NE(end.description.find("cmd.exe"), std::string::npos) << end.description;
    EXPECT_FALSE(pyenv_misused());
}

TEST_F(ProcessWindows, AnotherBatchFileFirstOnPathGivesWayToTheProgramAfterIt) {
    const auto first = folder_.path() / L"first";
    std::filesystem::create_directories(first);
    write_bytes(first / L"mpremote.bat", "@echo off\r\necho ran > \"%~dp0ran.txt\"\r\n");
    std::filesystem::copy_file(argv_spy_path(), bin_ / L"mpremote.exe");
    // The plain batch file is met first, but it neither runs nor ends the search, because a
    // program of that name follows in bin_.
    ScopedWindowsVariable path(L"PATH", first.wstring() + L";" + bin_.wstring());
    ScopedWindowsVariable pathext(L"PATHEXT", std::nullopt);
    const ProcessEnd end = run_process({"mpremote", "a & b"}, generous);
    ASSERT_EQ(end.kind, ProcessEnd::Kind::exited) << end.description;
    EXPECT_EQ(received(), (std::vector<std::string>{"mpremote", "a & b"}));
    EXPECT_FALSE(std::filesystem::exists(first / L"ran.txt"));
}

}  // namespace
}  // namespace zelbrim::board
