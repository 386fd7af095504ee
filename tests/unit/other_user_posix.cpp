#include "tests/unit/other_user_posix.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace zelbrim::testing_support {

std::optional<std::string> as_ordinary_user(const OrdinaryUser& user, const std::function<std::string()>& body) {
    if (geteuid() != 0) return std::nullopt;
    int report[2];
    if (pipe(report) != 0) return std::nullopt;
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string result;
        // Groups first: once the user is dropped they can no longer be changed.
        if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0) {
            result = std::string("could not become the user: ") + std::strerror(errno);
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
    if (!WIFEXITED(status)) return "child died";
    return result;
}

}  // namespace zelbrim::testing_support
