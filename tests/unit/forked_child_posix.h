#pragma once
// Running part of a test in a forked child whose changes (user, mounts) end
// with it, and reading back what it reports.

#include <functional>
#include <optional>
#include <string>

namespace zelbrim::testing_support {

// In the child: prepare() first, whose text, if any, is the report; otherwise
// body()'s result (or "exception: ..." if it throws). "child died" when the
// child did not exit normally.
std::string report_from_child(const std::function<std::optional<std::string>()>& prepare,
                              const std::function<std::string()>& body);

}  // namespace zelbrim::testing_support
