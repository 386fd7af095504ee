/*
 * Runs a test body in a child process whose mounts are cut off from the host, and turns a refused
 * namespace into nullopt.
 */
#include "tests/unit/mount_namespace_posix.h"

#include "tests/unit/forked_child_posix.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zelbrim::testing_support {

std::optional<std::string> in_private_mount_namespace(const std::function<std::string()>& body) {
    if (geteuid() != 0) return std::nullopt;
    constexpr const char* namespace_unavailable = "\x01";
    const std::string result = report_from_child(
        []() -> std::optional<std::string> {
            // Private propagation comes first: a new namespace may still share mount events with
            // the host's.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return namespace_unavailable;
            }
            return std::nullopt;
        },
        body);
    if (result == namespace_unavailable) return std::nullopt;
    return result;
}

}  // namespace zelbrim::testing_support
