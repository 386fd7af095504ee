/*
 * Runs a test body in a child that first swaps root's groups, group id and user id for an ordinary
 * user's, so the calling test process keeps its own identity.
 */
#include "tests/unit/other_user_posix.h"

#include "tests/unit/forked_child_posix.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelbrim::testing_support {

std::optional<std::string> as_ordinary_user(const OrdinaryUser& user, const std::function<std::string()>& body) {
    if (geteuid() != 0) return std::nullopt;
    // Real, effective and saved ids are all replaced, so the body cannot return to root through a
    // saved id.
    return report_from_child(
        [&]() -> std::optional<std::string> {
            // Groups first: once the user is dropped they can no longer be changed.
            if (setgroups(user.groups.size(), user.groups.data()) != 0 ||
                setresgid(user.gid, user.gid, user.gid) != 0 || setresuid(user.uid, user.uid, user.uid) != 0) {
                return std::string("could not become the user: ") + std::strerror(errno);
            }
            return std::nullopt;
        },
        body);
}

}  // namespace zelbrim::testing_support
