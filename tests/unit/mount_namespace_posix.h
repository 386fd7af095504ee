#pragma once
// Real write failures for tests on Linux: a read-only or full folder made with
// mounts that only a child process sees.

#include <functional>
#include <optional>
#include <string>

namespace zelbrim::testing_support {

// Runs body in a child process with a private mount namespace, so it may mount
// freely without touching the host. Returns the child's report: empty on success.
// Needs root; returns std::nullopt when the namespace cannot be made.
std::optional<std::string> in_private_mount_namespace(const std::function<std::string()>& body);

}  // namespace zelbrim::testing_support
