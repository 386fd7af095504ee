// Which settings the command line accepts as an address or a subnet mask.
#include "settings/network_address.h"

#include <gtest/gtest.h>

namespace zelbrim::settings {
namespace {

TEST(NetworkAddress, DottedQuadsOnly) {
    for (const char* accepted : {"0.0.0.0", "192.168.1.50", "10.1.2.3", "255.255.255.255", "1.20.100.200"}) {
        EXPECT_TRUE(parse_ipv4_address(accepted)) << accepted;
    }
    // Each part must be plain decimal from 0 to 255 with no sign, blank or leading zero. Some
    // parsers read a leading zero as octal, which would turn 010 into 8.
    for (const char* refused : {"", "10.1.2.300", "256.0.0.1", "10.1.2", "10.1.2.3.4", "10.1.2.", ".10.1.2",
                                "10..1.2", "010.1.2.3", "10.1.2.03", "10.1.2.3 ", " 10.1.2.3", "+1.2.3.4",
                                "1.2.3.-4", "0x0a.1.2.3", "1234.1.2.3", "10.1.2.3\n", "ten.1.2.3",
                                "\xef\xbc\x91.2.3.4"}) {
        EXPECT_FALSE(parse_ipv4_address(refused)) << refused;
    }
    // The first part lands in the highest byte: 192, 168, 1, 50 are C0, A8, 01, 32 in hex.
    EXPECT_EQ(parse_ipv4_address("192.168.1.50"), 0xC0A80132u);
}

TEST(NetworkAddress, MasksAreOnesThenZeros) {
    // Both extremes count as masks: all ones and all zeros.
    for (const char* accepted : {"255.255.255.0", "255.255.0.0", "255.255.255.252", "255.255.255.255", "0.0.0.0",
                                 "128.0.0.0", "255.255.254.0"}) {
        EXPECT_TRUE(is_contiguous_mask(accepted)) << accepted;
    }
    for (const char* refused : {"255.0.255.0", "255.255.255.1", "0.255.255.255", "255.255.253.0", "1.0.0.0",
                                "255.255.255", "255.255.255.0.0", "abc"}) {
        EXPECT_FALSE(is_contiguous_mask(refused)) << refused;
    }
}

}  // namespace
}  // namespace zelbrim::settings
