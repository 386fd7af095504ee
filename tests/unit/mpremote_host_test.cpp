// The long-lived mpremote helper, driven with a stand-in mpremote package so each
// way a run can end is produced for real in the helper interpreter.
#include "board/mpremote_host.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zelbrim::board {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// main() acts on its first word and records its pid and sys.argv, so a test can
// tell one long-lived helper from a process per run.
constexpr const char* fake_main = R"PY(import os, signal, sys
def main():
    with open(os.environ["FAKE_MPREMOTE_RECORD"], "a", encoding="utf-8", errors="surrogateescape") as record:
        record.write("%d %r\n" % (os.getpid(), sys.argv))
    action = sys.argv[1]
    if action == "ok": return 0
    if action == "code3": return 3
    if action == "sysexit4": sys.exit(4)
    if action == "sysexit_message": sys.exit("stopped by the tool")
    if action == "raise": raise ValueError("tool bug")
    if action == "die": os.kill(os.getpid(), signal.SIGKILL)
    return 0
)PY";

// Our own child processes, from /proc: the helper, once started.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_bytes(entry.path() / "stat");
        const auto after_name = stat.rfind(')');
        if (after_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_name + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid() && state != "Z") children.push_back(std::stoi(name));
    }
    return children;
}

class MpremoteHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto python = find_on_path("python3");
        ASSERT_TRUE(python) << "python3 must be on PATH";
        saved_path_ = std::getenv("PATH");
        saved_pythonpath_ = std::getenv("PYTHONPATH") ? std::getenv("PYTHONPATH") : "";
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::create_directories(folder / "lib/mpremote");
        write_bytes(folder / "lib/mpremote/__init__.py",
                    "import os, time\ntime.sleep(float(os.environ.get('FAKE_MPREMOTE_IMPORT_SECONDS', '0')))\n");
        write_bytes(folder / "lib/mpremote/main.py", fake_main);
        install_version("1.26.1");
        const auto script = folder / "bin/mpremote";
        write_bytes(script, "#!" + *python + "\nimport sys\nfrom mpremote.main import main\nsys.exit(main())\n");
        chmod(script.c_str(), 0755);
        setenv("PATH", ((folder / "bin").string() + ":" + saved_path_).c_str(), 1);
        setenv("PYTHONPATH", (folder / "lib").c_str(), 1);
        setenv("FAKE_MPREMOTE_RECORD", (folder / "record").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        setenv("PYTHONPATH", saved_pythonpath_.c_str(), 1);
    }

    void install_version(const std::string& version) {
        std::filesystem::remove_all(folder / "lib/mpremote-1.26.1.dist-info");
        std::filesystem::create_directories(folder / "lib/mpremote-1.26.1.dist-info");
        write_bytes(folder / "lib/mpremote-1.26.1.dist-info/METADATA",
                    "Metadata-Version: 2.1\nName: mpremote\nVersion: " + version + "\n");
    }

    // The pid of each run, from the record the stand-in keeps.
    std::vector<std::string> run_pids() const {
        std::vector<std::string> pids;
        std::istringstream lines(read_bytes(folder / "record"));
        for (std::string line; std::getline(lines, line);) pids.push_back(line.substr(0, line.find(' ')));
        return pids;
    }

    ScratchFolder folder;
    std::string saved_path_;
    std::string saved_pythonpath_;
};

TEST_F(MpremoteHostTest, EveryWayARunEndsMapsToItsOutcome) {
    struct Case {
        const char* action;
        ToolOutcome::Kind kind;
        int code;
        const char* stderr_contains;
    };
    const Case cases[] = {
        {"ok", ToolOutcome::Kind::completed, 0, ""},
        {"code3", ToolOutcome::Kind::exit_code, 3, ""},
        {"sysexit4", ToolOutcome::Kind::exit_code, 4, ""},
        {"sysexit_message", ToolOutcome::Kind::exit_code, 1, "stopped by the tool"},
        {"raise", ToolOutcome::Kind::failed, 0, "ValueError: tool bug"},
        {"die", ToolOutcome::Kind::failed, 0, "the mpremote helper was killed by signal 9"},
        {"ok", ToolOutcome::Kind::completed, 0, ""},  // a new helper after the last one died
    };
    // Captured once for all runs: the helper keeps the stderr it was started with.
    testing::internal::CaptureStderr();
    std::vector<ToolOutcome> outcomes;
    {
        FastDeviceTool tool;
        for (const Case& c : cases) outcomes.push_back(tool.run({"mpremote", c.action}));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::size_t reported_up_to = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(outcomes[i].kind, c.kind) << c.action;
        EXPECT_EQ(outcomes[i].exit_code, c.code) << c.action;
        const auto at = err.find(c.stderr_contains, reported_up_to);
        EXPECT_NE(at, std::string::npos) << c.action << ": " << err;
        if (at != std::string::npos) reported_up_to = at;
    }
    const auto pids = run_pids();
    ASSERT_EQ(pids.size(), 7u);
    // One interpreter served every run until it was killed; then a fresh one took over.
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(pids[i], pids[0]);
    EXPECT_NE(pids[6], pids[0]);
}

TEST_F(MpremoteHostTest, ArgumentsArriveAsTheCommandWouldSeeThemAndAreRestored) {
    FastDeviceTool tool;
    ASSERT_EQ(tool.run({"mpremote", "ok", "[exec x] $HOME", "", "caf\xc3\xa9", "raw\xff"}).kind,
              ToolOutcome::Kind::completed);
    ASSERT_EQ(tool.run({"mpremote", "ok"}).kind, ToolOutcome::Kind::completed);
    const std::string record = read_bytes(folder / "record");
    // A byte that is not UTF-8 reaches sys.argv as a surrogate escape, as on a real command line.
    EXPECT_NE(record.find("['mpremote', 'ok', '[exec x] $HOME', '', 'caf\xc3\xa9', 'raw\\udcff']"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("['mpremote', 'ok']\n"), std::string::npos) << record;
}

TEST_F(MpremoteHostTest, FallsBackToTheCommandWhenTheFastPathCannotBeUsed) {
    struct Case {
        const char* name;
        std::function<void()> break_fast_path;
    };
    const Case cases[] = {
        {"another mpremote version", [&] { install_version("1.25.0"); }},
        {"#! names no Python",
         [&] {
             write_bytes(folder / "bin/mpremote",
                         "#!/bin/sh\nexec python3 -c 'import sys; from mpremote.main import main; sys.exit(main())' "
                         "\"$@\"\n");
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(folder / "record");
        c.break_fast_path();
        FastDeviceTool tool;
        EXPECT_EQ(tool.run({"mpremote", "code3"}).exit_code, 3) << c.name;
        EXPECT_EQ(tool.run({"mpremote", "ok"}).kind, ToolOutcome::Kind::completed) << c.name;
        const auto pids = run_pids();
        ASSERT_EQ(pids.size(), 2u) << c.name;
        EXPECT_NE(pids[0], pids[1]) << c.name << ": expected one process per run";
    }
}

TEST_F(MpremoteHostTest, HelperThatDiedBetweenRunsIsReplacedWithoutFailingTheNextRun) {
    FastDeviceTool tool;
    ASSERT_EQ(tool.run({"mpremote", "ok"}).kind, ToolOutcome::Kind::completed);
    const pid_t first = std::stoi(run_pids().at(0));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    testing::internal::CaptureStderr();
    EXPECT_EQ(tool.run({"mpremote", "ok"}).kind, ToolOutcome::Kind::completed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(run_pids().at(1), std::to_string(first));
}

TEST_F(MpremoteHostTest, HelperThatDiedBeforeItsFirstRunIsReplacedToo) {
    FastDeviceTool tool;
    tool.warm_up();
    // Its greeting may already wait in the channel; it must not be taken for a live helper.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto helpers = children_of_this_process();
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(kill(helpers[0], SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool.run({"mpremote", "ok"}).kind, ToolOutcome::Kind::completed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MpremoteHostTest, ProgramEndingWhileTheHelperStillLoadsIsSilent) {
    setenv("FAKE_MPREMOTE_IMPORT_SECONDS", "0.3", 1);
    testing::internal::CaptureStderr();
    {
        FastDeviceTool tool;
        tool.warm_up();
    }
    // The helper finds nobody to greet once its import is done; give it that long.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    unsetenv("FAKE_MPREMOTE_IMPORT_SECONDS");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(PythonInterpreterOf, ReadsTheHashBangLikeTheKernel) {
    struct Case {
        std::string first_line;
        std::optional<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"#!/work/.venv/bin/python", std::vector<std::string>{"/work/.venv/bin/python"}},
        {"#! /usr/bin/python3.11  ", std::vector<std::string>{"/usr/bin/python3.11"}},
        {"#!/usr/bin/env python3", std::vector<std::string>{"/usr/bin/env", "python3"}},
        {"#!/opt/pypy/bin/pypy3", std::vector<std::string>{"/opt/pypy/bin/pypy3"}},
        {"#!/bin/sh", std::nullopt},
        {"#!/usr/bin/env bash", std::nullopt},
        {"#!/usr/bin/python3 -E", std::nullopt},  // options we would have to understand
        {"#!python3", std::nullopt},
        {"import sys", std::nullopt},
    };
    ScratchFolder folder;
    for (const Case& c : cases) {
        write_bytes(folder / "script", c.first_line + "\nrest\n");
        EXPECT_EQ(python_interpreter_of((folder / "script").string()), c.expected) << c.first_line;
    }
}

}  // namespace
}  // namespace zelbrim::board
