#include "board/tool_time_limits.h"

#include <limits>

namespace zelbrim::board {

std::chrono::seconds copy_time_limit(std::uintmax_t file_size) {
    const std::uintmax_t transfer = file_size / slowest_bytes_per_second + (file_size % slowest_bytes_per_second != 0);
    // Far beyond any real file; kept from overflowing the duration.
    constexpr std::uintmax_t cap = std::numeric_limits<std::int32_t>::max();
    return tool_fixed_allowance + std::chrono::seconds(static_cast<std::int64_t>(std::min(transfer, cap)));
}

std::chrono::seconds reset_time_limit() { return tool_fixed_allowance; }

}  // namespace zelbrim::board
