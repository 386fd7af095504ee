#pragma once
// What a network setting given on the command line must look like. The window
// takes its fields as typed; a script that provisions boards gets a typo
// refused before anything is written or touched.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelbrim::settings {

// Four decimal numbers from 0 to 255 joined by dots, and nothing else: no
// spaces, signs or leading zeros (which some readers take for octal, so
// "010.0.0.1" could mean 8.0.0.1 on the board).
std::optional<std::uint32_t> parse_ipv4_address(std::string_view text);

// An IPv4 address whose bits are ones followed only by zeros: 255.255.255.0,
// not 255.0.255.0.
bool is_contiguous_mask(std::string_view text);

}  // namespace zelbrim::settings
