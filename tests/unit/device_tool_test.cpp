// Running the board tool as a child process: the three outcomes and the output streams.
#include "board/mpremote/mpremote_command.h"
#include "board/tool_time_limits.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <limits>
#include <thread>

namespace zelbrim::board {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

constexpr std::chrono::milliseconds generous = std::chrono::minutes(2);

// A run as the upload run makes it: a failure of the third kind then has its line on standard error.
ToolOutcome reported_run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    ToolOutcome outcome = run_device_tool(argv, time_limit);
    report_tool_failure(outcome);
    return outcome;
}

TEST(DeviceTool, MapsExitStatusesToOutcomes) {
    struct Case {
        std::vector<std::string> argv;
        ToolOutcome::Kind kind;
        int code;
    };
    const Case cases[] = {
        {{"true"}, ToolOutcome::Kind::completed, 0},
        {{"sh", "-c", "exit 1"}, ToolOutcome::Kind::exit_code, 1},
        {{"sh", "-c", "exit 2"}, ToolOutcome::Kind::exit_code, 2},
        {{"sh", "-c", "exit 255"}, ToolOutcome::Kind::exit_code, 255},
        {{"sh", "-c", "kill -TERM $$"}, ToolOutcome::Kind::failed, 0},
        {{"sh", "-c", "kill -HUP $$"}, ToolOutcome::Kind::failed, 0},
        // The tool ignores SIGINT: a terminal's Ctrl+C is the program's to answer (process_posix_test.cpp).
        {{"sh", "-c", "kill -INT $$"}, ToolOutcome::Kind::completed, 0},
        {{"zelbrim-no-such-tool-anywhere"}, ToolOutcome::Kind::failed, 0},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const ToolOutcome outcome = reported_run(c.argv, generous);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome.kind, c.kind) << c.argv.back();
        EXPECT_EQ(outcome.exit_code, c.code) << c.argv.back();
        // Only a failure of the third kind is ours to report.
        EXPECT_EQ(err.empty(), c.kind != ToolOutcome::Kind::failed) << err;
    }
}

TEST(DeviceTool, ReportsWhyItFailedInTheSystemsWords) {
    testing::internal::CaptureStderr();
    ToolOutcome missing = reported_run({"zelbrim-no-such-tool-anywhere", "connect"}, generous);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zelbrim: cannot run zelbrim-no-such-tool-anywhere: No such file or directory\n");
    // Only a program that is not there at all is called missing: the window then says how to install it.
    EXPECT_TRUE(missing.tool_missing);

    testing::internal::CaptureStderr();
    ToolOutcome killed = reported_run({"sh", "-c", "kill -KILL $$"}, generous);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelbrim: sh was killed by signal 9 (Killed)\n");
    EXPECT_EQ(killed.kind, ToolOutcome::Kind::failed);
    EXPECT_FALSE(killed.tool_missing);

    // Found but not runnable is no missing program either.
    ScratchFolder folder;
    write_bytes(folder / "not-executable", "#!/bin/sh\n");
    testing::internal::CaptureStderr();
    const ToolOutcome refused = reported_run({(folder / "not-executable").string()}, generous);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zelbrim: cannot run " + (folder / "not-executable").string() + ": Permission denied\n");
    EXPECT_FALSE(refused.tool_missing);
}

TEST(DeviceTool, RunPastItsTimeLimitIsTerminatedThenKilled) {
    struct Case {
        const char* name;
        std::string script;
        const char* ended_by;  // what the child wrote to its record before it ended
    };
    const Case cases[] = {
        {"ends on SIGTERM", "trap 'echo term >> \"$0\"; exit 143' TERM; echo started > \"$0\"; while :; do sleep 0.1; done",
         "started\nterm\n"},
        // Only SIGKILL ends this one: it must not be left running.
        {"ignores SIGTERM", "trap 'echo term >> \"$0\"' TERM; echo started > \"$0\"; while :; do sleep 0.1; done",
         "started\nterm\n"},
    };
    for (const Case& c : cases) {
        char path[] = "/tmp/zelbrim-limit-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        // A shell stopped before it set its traps shows nothing of how it ends: a
        // machine that slow gets the run again with a longer limit.
        ToolOutcome outcome = ToolOutcome::completed();
        std::string err;
        for (std::chrono::milliseconds limit(700); limit <= generous; limit *= 4) {
            write_bytes(path, "");
            testing::internal::CaptureStderr();
            outcome = reported_run({"sh", "-c", c.script, path}, limit);
            err = testing::internal::GetCapturedStderr();
            if (!read_bytes(path).empty()) {
                const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
                EXPECT_EQ(err, "zelbrim: sh -c " + c.script + " " + path + " did not end within its time limit of " +
                                   std::to_string(seconds) + " s and was stopped\n")
                    << c.name;
                break;
            }
        }
        EXPECT_EQ(outcome.kind, ToolOutcome::Kind::failed) << c.name;
        const std::string written = read_bytes(path);
        std::remove(path);
        // Terminated before the end of the run: nothing is still writing to the record.
        EXPECT_EQ(written, c.ended_by) << c.name;
    }
}

TEST(ToolTimeLimits, GrowWithTheFileAtTheSlowestRate) {
    struct Case {
        std::uintmax_t size;
        long long seconds;
    };
    const Case cases[] = {
        {0, 30}, {1, 31}, {2048, 31}, {2049, 32}, {1024 * 1024, 30 + 512},
        {std::numeric_limits<std::uintmax_t>::max(), 30LL + std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(copy_time_limit(c.size).count(), c.seconds) << c.size;
    EXPECT_EQ(reset_time_limit().count(), 30);
}

TEST(DeviceTool, PassesEveryArgumentLiterallyWithoutAShell) {
    char path[] = "/tmp/zelbrim-argv-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::string> words = {"[exec touch pwned]", "$HOME", "{a b}", "semi;colon", "'quote", "",
                                            "-leading-dash", "caf\xc3\xa9"};
    std::vector<std::string> argv = {"sh", "-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"", path};
    argv.insert(argv.end(), words.begin(), words.end());
    ASSERT_EQ(run_device_tool(argv, generous).kind, ToolOutcome::Kind::completed);

    std::string expected;
    for (const std::string& word : words) expected += word + "\n";
    std::FILE* file = std::fopen(path, "rb");
    std::string written(4096, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    std::remove(path);
    EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace zelbrim::board
