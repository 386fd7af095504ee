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
#include <optional>
#include <utility>
#include <vector>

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

namespace zelbrim::board {
namespace {

// Sets environment variables for one test and puts the old values back.
class EnvironmentChange {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentChange() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// pip --user and pipx put mpremote in ~/.local/bin, which a program started from a desktop menu
// may not have on PATH: the helper's look-up and the command's start both try it after PATH, and
// agree on which program that is.
TEST(UserBin, TriedAfterPathByTheLookUpAndTheStartAlike) {
    struct Case {
        const char* name;
        bool on_path;            // a probe that exits 1 in a folder on PATH
        bool in_user_bin;        // a probe that exits 0 in ~/.local/bin
        const char* home_suffix;  // appended to HOME as given
        const char* expected;
    };
    const Case cases[] = {
        {"only in ~/.local/bin", false, true, "", "found in ~/.local/bin; started: exit 0"},
        {"HOME with a trailing slash", false, true, "/", "found in ~/.local/bin; started: exit 0"},
        {"PATH first", true, true, "", "found on PATH; started: exit 1"},
        {"nowhere", false, false, "", "found nothing; started: No such file or directory"},
    };
    for (const Case& c : cases) {
        testing_support::ScratchFolder scratch;
        const fs::path on_path = scratch / "on-path";
        const fs::path user_bin = scratch / "home/.local/bin";
        fs::create_directories(on_path);
        fs::create_directories(user_bin);
        if (c.on_path) fs::copy_file("/usr/bin/false", on_path / "zelbrim-probe");
        if (c.in_user_bin) fs::copy_file("/usr/bin/true", user_bin / "zelbrim-probe");
        EnvironmentChange environment;
        environment.set("PATH", on_path.string() + ":/usr/bin:/bin");
        environment.set("HOME", (scratch / "home").string() + c.home_suffix);

        std::string seen = "found ";
        const auto found = find_on_path("zelbrim-probe");
        if (!found) seen += "nothing";
        else if (fs::equivalent(*found, user_bin / "zelbrim-probe")) seen += "in ~/.local/bin";
        else if (fs::equivalent(*found, on_path / "zelbrim-probe")) seen += "on PATH";
        else seen += *found;
        const ChildStart started = start_child({"zelbrim-probe"}, true);
        int status = 0;
        if (started.pid > 0) waitpid(started.pid, &status, 0);
        seen += "; started: " + (started.pid > 0 ? status_text(status) : std::string(std::strerror(started.error)));
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zelbrim::board
