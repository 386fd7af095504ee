/*
 * Checks dotted IPv4 text strictly and returns it as a number with the first part in the top byte.
 * The mask check reuses that parser, then tests the bits.
 */
#include "settings/network_address.h"

namespace zelbrim::settings {

std::optional<std::uint32_t> parse_ipv4_address(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        if (parts > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const std::size_t first = at;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less, so it cannot overflow; a fourth
        // digit fails the next dot check or the final length check.
        while (at < text.size() && at - first < 3 && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - first;
        if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return std::nullopt;
        address = (address << 8) | value;
        ++parts;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

bool is_contiguous_mask(std::string_view text) {
    const auto mask = parse_ipv4_address(text);
    if (!mask) return false;
    // Ones then zeros: the zeros, read as a number, are one less than a power of two.
    const std::uint32_t zeros = ~*mask;
    return (zeros & (zeros + 1)) == 0;
}

}  // namespace zelbrim::settings
