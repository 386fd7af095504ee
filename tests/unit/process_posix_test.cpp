// Children on Linux: how they are found and started, that they die with us,
// which signal settings they get, and how their end is read at the time limit.
#include "board/process/child_start_posix.h"
#include "board/process/child_wait_posix.h"
#include "board/process/helper_process.h"
#include "board/process/process.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

extern char** environ;

namespace zelbrim::board {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

constexpr std::chrono::milliseconds generous = std::chrono::minutes(2);

// True while pid is a living process (a zombie has ended).
bool alive(pid_t pid) {
    const std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
    const auto after_name = stat.rfind(')');
    return after_name != std::string::npos && stat.size() > after_name + 2 && stat[after_name + 2] != 'Z' &&
           stat[after_name + 2] != 'X';
}

bool gone_within(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ScopedPath {
public:
    explicit ScopedPath(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", path.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(ChildStart, FindsAndFailsAsPosixSpawnpDoes) {
    ScratchFolder folder;
    for (const char* dir : {"a", "b", "c"}) std::filesystem::create_directory(folder / dir);
    write_bytes(folder / "a/tool", "#!/bin/sh\nexit 3\n");  // not executable: skipped
    write_bytes(folder / "b/tool", "#!/bin/sh\nexit 4\n");
    chmod((folder / "b/tool").c_str(), 0755);
    write_bytes(folder / "a/denied", "#!/bin/sh\nexit 5\n");
    write_bytes(folder / "c/garbage", "\x01\x02 not a program\n");
    chmod((folder / "c/garbage").c_str(), 0755);
    std::filesystem::create_directory(folder / "b/folder");
    const std::string a = (folder / "a").string(), b = (folder / "b").string(), c = (folder / "c").string();
    struct Case {
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {a + ":" + b, "tool"},          // EACCES in a, found in b
        {a, "denied"},                  // only not executable: EACCES
        {a + ":" + b, "no-such-tool"},  // ENOENT
        {c + ":" + b, "garbage"},       // ENOEXEC stops the search
        {b, "folder"},                  // a folder: EACCES
        {"", "tool"},                   // an empty PATH is the working directory
        {a + ":" + b, b + "/tool"},     // a name with '/' is not looked up
        {a + ":" + b, ""},
    };
    for (const Case& c : cases) {
        ScopedPath path(c.path);
        std::vector<char*> argv = {const_cast<char*>(c.name.c_str()), nullptr};
        pid_t spawned = -1;
        const int spawn_error = posix_spawnp(&spawned, argv[0], nullptr, nullptr, argv.data(), environ);
        int spawn_status = -1;
        if (spawn_error == 0) waitpid(spawned, &spawn_status, 0);

        const ChildStart ours = start_child({c.name}, true);
        int our_status = -1;
        if (ours.pid > 0) waitpid(ours.pid, &our_status, 0);
        EXPECT_EQ(ours.error, spawn_error) << c.path << " " << c.name;
        EXPECT_EQ(ours.pid > 0, spawn_error == 0) << c.path << " " << c.name;
        EXPECT_EQ(our_status, spawn_status) << c.path << " " << c.name;
    }
}

TEST(ChildStart, ChildrenDieWithUs) {
    ScratchFolder folder;
    const std::string pid_file = (folder / "pid").string();
    const std::vector<std::string> child = {"/bin/sh", "-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600",
                                            pid_file};
    struct Case {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"a command", [&] { run_process(child, generous); }},
        {"the helper",
         [&] {
             HelperProcess helper;
             helper.start(child);
             pause();
         }},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(pid_file);
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            c.start();
            _exit(0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(std::filesystem::exists(pid_file)) << c.name;
        const pid_t grandchild = std::stoi(read_bytes(pid_file));
        ASSERT_TRUE(alive(grandchild)) << c.name;
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
        EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(10))) << c.name << ": outlived its parent";
        if (alive(grandchild)) kill(grandchild, SIGKILL);
    }
}

TEST(ChildStart, ChildGetsDefaultSignalsWhateverWeIgnore) {
    // Tcl ignores SIGPIPE in our process; a launcher may ignore SIGCHLD.
    struct sigaction ignore {}, saved_pipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_pipe);
    // A shell cannot undo a signal ignored when it started: only a default one ends it here.
    const ProcessEnd end = run_process({"sh", "-c", "kill -PIPE $$; exit 0"}, generous);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    EXPECT_EQ(end.kind, ProcessEnd::Kind::crashed);
    EXPECT_EQ(end.description, "sh was killed by signal 13 (Broken pipe)");
}

TEST(ChildStart, ChildIgnoresTheTerminalsInterrupt) {
    // Ctrl+C reaches the whole foreground group; the child must outlive it, and
    // it does whatever our own SIGINT setting is (here the default, which would end us).
    const ProcessEnd end = run_process({"sh", "-c", "kill -INT $$; exit 7"}, generous);
    EXPECT_EQ(end.kind, ProcessEnd::Kind::exited);
    EXPECT_EQ(end.code, 7);
}

// A child that had ended by the time its limit passed, before it was asked to
// end, reports how it really ended: the last look comes after the last wait.
TEST(ChildWait, ChildEndedAsItsLimitPassedReportsItsRealEnd) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(7);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);  // ended, left for the wait to reap
    const auto status = wait_for_child(child, std::chrono::milliseconds(0));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7);
}

TEST(ChildWait, EndingAChildThatHasAlreadyEndedOnlyReapsIt) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(7);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    const ChildStop stop = end_child(child);
    EXPECT_TRUE(stop.ended_before_asked);
    EXPECT_TRUE(WIFEXITED(stop.status) && WEXITSTATUS(stop.status) == 7);
}

}  // namespace
}  // namespace zelbrim::board
