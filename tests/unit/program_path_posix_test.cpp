// With PATH unset, the helper's look-up (find_on_path) and the command's start
// (start_child) search the same folders as posix_spawnp: the system's default
// path, which does not hold /usr/local/bin.
#include "board/process/child_start_posix.h"
#include "board/process/program_path.h"
#include "tests/unit/mount_namespace_posix.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace zelbrim::board {
namespace {

namespace fs = std::filesystem;

// Each folder gets a fresh tmpfs holding only the probe, a copy of the given program.
std::string mount_probe(const fs::path& folder, const fs::path& copy_of) {
    if (mount("zelbrim-test", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return "mount on " + folder.string() + " failed: " + std::strerror(errno);
    }
    fs::copy_file(copy_of, folder / "zelbrim-probe");
    fs::permissions(folder / "zelbrim-probe", fs::perms(0755));
    return "";
}

std::string status_text(int status) {
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "status " + std::to_string(status);
}

// How each of the three finds and starts the probe, with PATH unset.
std::string probe_without_path() {
    unsetenv("PATH");
    std::string seen = "found ";
    const auto found = find_on_path("zelbrim-probe");
    seen += found ? (fs::equivalent(*found, "/usr/bin/zelbrim-probe") ? "the one in /usr/bin" : *found) : "nothing";

    const ChildStart ours = start_child({"zelbrim-probe"}, true);
    int status = 0;
    if (ours.pid > 0) waitpid(ours.pid, &status, 0);
    seen += "; started: " + (ours.pid > 0 ? status_text(status) : std::string(std::strerror(ours.error)));

    char name[] = "zelbrim-probe";
    char* argv[] = {name, nullptr};
    pid_t spawned = -1;
    const int error = posix_spawnp(&spawned, name, nullptr, nullptr, argv, environ);
    if (error == 0) waitpid(spawned, &status, 0);
    seen += "; posix_spawnp: " + (error == 0 ? status_text(status) : std::string(std::strerror(error)));
    return seen;
}

TEST(PathUnset, LookUpAndStartAgreeWithPosixSpawnp) {
    testing_support::ScratchFolder staging;
    fs::copy_file("/usr/bin/true", staging / "true");
    fs::copy_file("/usr/bin/false", staging / "false");
    struct Case {
        const char* name;
        bool in_usr_bin;  // a probe that exits 1 there
        const char* expected;
    };
    const Case cases[] = {
        {"only in /usr/local/bin", false, "found nothing; started: No such file or directory; posix_spawnp: No such file or directory"},
        {"in /usr/local/bin and /usr/bin", true, "found the one in /usr/bin; started: exit 1; posix_spawnp: exit 1"},
    };
    for (const Case& c : cases) {
        const auto report = testing_support::in_private_mount_namespace([&] {
            std::string problem = mount_probe("/usr/local/bin", staging / "true");
            if (problem.empty() && c.in_usr_bin) problem = mount_probe("/usr/bin", staging / "false");
            return problem.empty() ? probe_without_path() : problem;
        });
        if (!report) GTEST_SKIP() << "needs root and a private mount namespace";
        EXPECT_EQ(*report, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zelbrim::board
