#pragma once
// Running part of a test as an ordinary user, as `setpriv --reuid --regid --groups`
// would: the permission bits then count, which they do not for root.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim::testing_support {

struct OrdinaryUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;  // supplementary groups
};

// Runs body in a child process that has become user, and returns the child's
// report. Needs root to change user; returns std::nullopt without it.
std::optional<std::string> as_ordinary_user(const OrdinaryUser& user, const std::function<std::string()>& body);

}  // namespace zelbrim::testing_support
