#include "tests/unit/mount_namespace_posix.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace zelbrim::testing_support {

std::optional<std::string> in_private_mount_namespace(const std::function<std::string()>& body) {
    if (geteuid() != 0) return std::nullopt;
    int report[2];
    if (pipe(report) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string result;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            result = "\x01";  // namespace unavailable
        } else {
            try {
                result = body();
            } catch (const std::exception& error) {
                result = std::string("exception: ") + error.what();
            }
        }
        (void)!write(report[1], result.data(), result.size());
        _exit(0);
    }
    close(report[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (result == "\x01") return std::nullopt;
    if (!WIFEXITED(status)) return "child died";
    return result;
}

}  // namespace zelbrim::testing_support
