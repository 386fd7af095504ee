// Finding the Python behind the installed mpremote: a script named directly or
// through a symbolic link (venv, pipx, pip --user, distribution), and a pyenv
// shim, with the real pyenv when this machine has one and a stand-in
// otherwise, always under a scratch PYENV_ROOT.
#include "board/mpremote/mpremote_interpreter.h"
#include "board/process/process.h"
#include "board/process/program_path.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace zelbrim::board {
namespace {

using testing_support::ScratchFolder;
using testing_support::write_bytes;

void write_executable(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, text);
    chmod(path.c_str(), 0755);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::optional<std::filesystem::path> real_pyenv() {
    std::vector<std::filesystem::path> roots;
    if (const char* root = std::getenv("PYENV_ROOT")) roots.emplace_back(root);
    if (const char* home = std::getenv("HOME")) roots.push_back(std::filesystem::path(home) / ".pyenv");
    for (const auto& root : roots) {
        if (access((root / "libexec/pyenv").c_str(), X_OK) == 0) return root / "libexec/pyenv";
    }
    return std::nullopt;
}

TEST(MpremoteInterpreter, ScriptsNameTheirInterpreterDirectlyOrThroughALink) {
    ScratchFolder folder;
    write_executable(folder / "venv/bin/mpremote", "#!" + (folder / "venv/bin/python").string() + "\nimport sys\n");
    std::filesystem::create_directories(folder / "local/bin");
    std::filesystem::create_symlink(folder / "venv/bin/mpremote", folder / "local/bin/mpremote");  // pipx style
    write_executable(folder / "usr/bin/mpremote", "#!/usr/bin/env python3\n");
    write_executable(folder / "other/mpremote", "#!/bin/sh\nexec python3 -m mpremote \"$@\"\n");

    const std::vector<std::string> venv_python{(folder / "venv/bin/python").string()};
    EXPECT_EQ(mpremote_interpreter((folder / "venv/bin/mpremote").string()), venv_python);
    EXPECT_EQ(mpremote_interpreter((folder / "local/bin/mpremote").string()), venv_python);
    EXPECT_EQ(mpremote_interpreter((folder / "usr/bin/mpremote").string()),
              (std::vector<std::string>{"/usr/bin/env", "python3"}));
    EXPECT_EQ(mpremote_interpreter((folder / "other/mpremote").string()), std::nullopt);
    EXPECT_EQ(mpremote_interpreter((folder / "missing").string()), std::nullopt);
}

// Each form as the kernel and the shell run it: the helper gets exactly the
// interpreter the command would get, and none where the command cannot run.
TEST(MpremoteInterpreter, EachScriptFormGivesTheInterpreterTheCommandWouldRun) {
    ScratchFolder folder;
    const std::string python = (folder / "venv/bin/python").string();
    write_executable(python, "#!/bin/sh\n");
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<std::string>> expected;
    };
    const std::string trampoline_end = "\n' '''\nimport sys\n";
    const Case cases[] = {
        {"plain", "#!" + python + "\nimport sys\n", std::vector<std::string>{python}},
        {"crlf", "#!" + python + "\r\nimport sys\r\n", std::nullopt},
        {"blanks", "#! \t" + python + " \t\nimport sys\n", std::vector<std::string>{python}},
        {"argument", "#!" + python + " -E\nimport sys\n", std::nullopt},
        {"env", "#!/usr/bin/env python3\nimport sys\n", std::vector<std::string>{"/usr/bin/env", "python3"}},
        {"env_crlf", "#!/usr/bin/env python3\r\nimport sys\r\n", std::nullopt},
        {"name_past_256_bytes", "#!/" + std::string(300, 'd') + "/python\nimport sys\n", std::nullopt},
        {"trampoline", "#!/bin/sh\n'''exec' \"" + python + "\" \"$0\" \"$@\"" + trampoline_end,
         std::vector<std::string>{python}},
        {"trampoline_crlf", "#!/bin/sh\r\n'''exec' \"" + python + "\" \"$0\" \"$@\"\r" + trampoline_end,
         std::nullopt},
        {"trampoline_second_line_crlf", "#!/bin/sh\n'''exec' \"" + python + "\" \"$0\" \"$@\"\r" + trampoline_end,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto script = folder / (std::string("bin/") + c.name);
        write_executable(script, c.text);
        EXPECT_EQ(mpremote_interpreter(script.string()), c.expected) << c.name;
    }
}

TEST(MpremoteInterpreter, AScriptWithACrlfHashBangFailsAsACommandAndGetsNoHelper) {
    ScratchFolder folder;
    const auto python = find_on_path("python3");
    ASSERT_TRUE(python);
    write_executable(folder / "mpremote", "#!" + *python + "\r\nimport sys\r\nsys.exit(0)\r\n");
    // The kernel looks for "python3\r": the command cannot start at all.
    const ProcessEnd end = run_process({(folder / "mpremote").string()}, std::chrono::seconds(60));
    EXPECT_EQ(end.kind, ProcessEnd::Kind::not_started);
    EXPECT_NE(end.description.find("No such file or directory"), std::string::npos) << end.description;
    EXPECT_EQ(mpremote_interpreter((folder / "mpremote").string()), std::nullopt);
}

// A script that holds the lines of a shim but is no shim: the shell never
// reaches its pyenv line, and runs the system's Python.
TEST(MpremoteInterpreter, PyenvLinesTheShellNeverRunsDoNotMakeAShim) {
    ScratchFolder folder;
    const auto pyenv = folder / "root/libexec/pyenv";
    write_executable(folder / "root/versions/3.12-test/bin/python", "#!/bin/sh\n");
    write_executable(folder / "root/versions/3.12-test/bin/mpremote",
                     "#!" + (folder / "root/versions/3.12-test/bin/python").string() + "\n");
    write_executable(pyenv, "#!/bin/sh\necho \"" + (folder / "root/versions/3.12-test/bin/mpremote").string() + "\"\n");
    write_executable(folder / "bin/mpremote",
                     "#!/usr/bin/env bash\nset -e\n[ -n \"$PYENV_DEBUG\" ] && set -x\n\nprogram=\"${0##*/}\"\n\n"
                     "export PYENV_ROOT=\"" + (folder / "root").string() + "\"\n"
                     "if false; then\n"
                     "exec \"" + pyenv.string() + "\" exec \"$program\" \"$@\"\n"
                     "fi\n"
                     "exec /usr/bin/python3 -m mpremote \"$@\"\n");
    EXPECT_EQ(mpremote_interpreter((folder / "bin/mpremote").string()), std::nullopt);
}

// Whatever the lookup runs gets 5 s in all; then it is ended and the command is used.
class UnendingPyenv : public ::testing::Test {
protected:
    // A shim in pyenv's form whose pyenv runs `body`; it records its process id first.
    std::string shim_running(const std::string& body) {
        const auto pyenv = folder_ / "root/libexec/pyenv";
        write_executable(pyenv, "#!/bin/sh\necho $$ > \"" + pid_file_.string() + "\"\n" + body);
        write_executable(folder_ / "root/shims/mpremote",
                         "#!/usr/bin/env bash\nset -e\n[ -n \"$PYENV_DEBUG\" ] && set -x\n\nprogram=\"${0##*/}\"\n\n"
                         "export PYENV_ROOT=\"" + (folder_ / "root").string() + "\"\n"
                         "exec \"" + pyenv.string() + "\" exec \"$program\" \"$@\"\n");
        return (folder_ / "root/shims/mpremote").string();
    }

    // The lookup, in a thread of its own; nothing when it has not returned within
    // a bound generous enough to mean "never".
    static std::optional<std::optional<std::vector<std::string>>> lookup(const std::string& shim) {
        auto done = std::make_shared<std::promise<std::optional<std::vector<std::string>>>>();
        auto answer = done->get_future();
        std::thread([done, shim] { done->set_value(mpremote_interpreter(shim)); }).detach();
        if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
        return answer.get();
    }

    // The pyenv it ran was ended and reaped: no such process, not even a zombie.
    void expect_pyenv_gone() const {
        const pid_t pid = std::stoi(testing_support::read_bytes(pid_file_));
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }

    // Gone, or a zombie that only waits for whoever adopted it to reap it.
    static bool process_has_ended(pid_t pid) {
        const std::string stat = testing_support::read_bytes("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty()) return true;
        const auto after_name = stat.rfind(") ");
        return after_name != std::string::npos && stat.compare(after_name + 2, 1, "Z") == 0;
    }

    ScratchFolder folder_;
    std::filesystem::path pid_file_ = folder_ / "pyenv.pid";
};

TEST_F(UnendingPyenv, ALineEverySecondForEverEndsInTheCommand) {
    const auto result = lookup(shim_running("while :; do echo /still/thinking; sleep 1; done\n"));
    ASSERT_TRUE(result) << "the lookup never returned";
    EXPECT_EQ(*result, std::nullopt);
    expect_pyenv_gone();
}

TEST_F(UnendingPyenv, MegabytesWithoutANewlineEndInTheCommand) {
    const auto result = lookup(shim_running("printf /; while :; do printf '%01000d' 0; done\n"));
    ASSERT_TRUE(result) << "the lookup never returned";
    EXPECT_EQ(*result, std::nullopt);
    expect_pyenv_gone();
}

TEST_F(UnendingPyenv, AnAnswerFromAPyenvThatNeverExitsEndsInTheCommand) {
    write_executable(folder_ / "venv/bin/python", "#!/bin/sh\n");
    write_executable(folder_ / "venv/bin/mpremote", "#!" + (folder_ / "venv/bin/python").string() + "\n");
    // The path comes at once, but pyenv never exits, and its child keeps the output open.
    const auto result = lookup(shim_running("echo \"" + (folder_ / "venv/bin/mpremote").string() + "\"\n"
                                            "while :; do sleep 1; done\n"));
    ASSERT_TRUE(result) << "the lookup never returned";
    EXPECT_EQ(*result, std::nullopt);
    expect_pyenv_gone();
}

// The program may die, by any signal, while pyenv is being asked: pyenv ends
// with it, as every child of the program does, and is not left running alone.
TEST_F(UnendingPyenv, PyenvEndsWhenTheProgramAskingItDies) {
    const std::string shim = shim_running("while :; do sleep 1; done\n");
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        (void)mpremote_interpreter(shim);
        _exit(0);
    }
    for (int tries = 0; tries < 600 && !std::filesystem::exists(pid_file_); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string pid_text;
    for (int tries = 0; tries < 600 && pid_text.find('\n') == std::string::npos; ++tries) {
        pid_text = testing_support::read_bytes(pid_file_);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    ASSERT_FALSE(pid_text.empty()) << "pyenv was never asked";
    const pid_t pyenv = std::stoi(pid_text);
    bool ended = false;
    for (int tries = 0; tries < 600 && !ended; ++tries) {
        ended = process_has_ended(pyenv);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(ended) << "pyenv " << pyenv << " outlived the program that asked it";
    if (!ended) kill(pyenv, SIGKILL);
}

// A pyenv root with two versions, each with its own mpremote script, and a
// third without one; shims made by the real `pyenv rehash` when there is a
// pyenv, else written in the same form with a stand-in that answers `which`.
class PyenvShim : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = folder_.path() / "pyenv-root";
        for (const char* version : {"3.11-test", "3.12-test"}) {
            write_executable(root_ / "versions" / version / "bin/mpremote", "#!" + python_of(version) + "\n");
            write_executable(root_ / "versions" / version / "bin/python", "#!/bin/sh\n");
        }
        write_executable(root_ / "versions/bare-test/bin/python", "#!/bin/sh\n");

        ScopedVariable root("PYENV_ROOT", root_.string());
        if (const auto pyenv = real_pyenv()) {
            const ProcessEnd rehash = run_process({pyenv->string(), "rehash"}, std::chrono::seconds(60));
            ASSERT_EQ(rehash.kind, ProcessEnd::Kind::exited) << rehash.description;
            ASSERT_EQ(rehash.code, 0);
            return;
        }
        const auto stand_in = root_ / "libexec/pyenv";
        write_executable(stand_in, "#!/bin/sh\n"
                                   "[ \"$1\" = which ] || exit 2\n"
                                   "found=\"$PYENV_ROOT/versions/$PYENV_VERSION/bin/$2\"\n"
                                   "[ -x \"$found\" ] || { echo \"pyenv: $2: command not found\" >&2; exit 127; }\n"
                                   "echo \"$found\"\n");
        write_executable(root_ / "shims/mpremote", shim_text(stand_in.string()));
    }

    // A shim in the form pyenv 2 writes.
    std::string shim_text(const std::string& pyenv) const {
        return "#!/usr/bin/env bash\nset -e\n[ -n \"$PYENV_DEBUG\" ] && set -x\n\nprogram=\"${0##*/}\"\n\n"
               "export PYENV_ROOT=\"" + root_.string() + "\"\n"
               "exec \"" + pyenv + "\" exec \"$program\" \"$@\"\n";
    }

    std::string python_of(const std::string& version) const {
        return (root_ / "versions" / version / "bin/python").string();
    }
    std::string shim() const { return (root_ / "shims/mpremote").string(); }

    ScratchFolder folder_;
    std::filesystem::path root_;
};

TEST_F(PyenvShim, AsksPyenvWhichVersionRunsNowAndReadsThatScript) {
    // The shim itself names the root; a different one in our environment must not matter.
    ScopedVariable elsewhere("PYENV_ROOT", (folder_.path() / "elsewhere").string());
    {
        ScopedVariable version("PYENV_VERSION", "3.11-test");
        EXPECT_EQ(mpremote_interpreter(shim()), std::vector<std::string>{python_of("3.11-test")});
    }
    {
        ScopedVariable version("PYENV_VERSION", "3.12-test");
        EXPECT_EQ(mpremote_interpreter(shim()), std::vector<std::string>{python_of("3.12-test")});
    }
}

TEST_F(PyenvShim, AVersionWithoutMpremoteGivesNothingAndStaysQuiet) {
    ScopedVariable version("PYENV_VERSION", "bare-test");
    // pyenv falls back to an mpremote elsewhere on PATH (as the shim would run it): keep none there.
    ScopedVariable path("PATH", "/usr/bin:/bin");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(mpremote_interpreter(shim()), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(PyenvShim, AShimForAScriptThatIsNoPythonGivesNothing) {
    write_executable(root_ / "versions/3.12-test/bin/mpremote", "#!/bin/sh\n");
    ScopedVariable version("PYENV_VERSION", "3.12-test");
    EXPECT_EQ(mpremote_interpreter(shim()), std::nullopt);
}

}  // namespace
}  // namespace zelbrim::board
