// Finding the Python behind the installed mpremote: a script named directly or
// through a symbolic link (venv, pipx, pip --user, distribution), and a pyenv
// shim, with the real pyenv when this machine has one and a stand-in
// otherwise, always under a scratch PYENV_ROOT.
#include "board/mpremote_interpreter.h"
#include "board/process.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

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
        write_executable(root_ / "shims/mpremote", "#!/usr/bin/env bash\nset -e\n\nprogram=\"${0##*/}\"\n\n"
                                                   "export PYENV_ROOT=\"" + root_.string() + "\"\n"
                                                   "exec \"" + stand_in.string() + "\" exec \"$program\" \"$@\"\n");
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
