// Choosing the board among the enumerated ports.
#include "board/supported_boards.h"

#include <gtest/gtest.h>

namespace zelbrim::board {
namespace {

// This port and rp2040_acm2 carry the same ids on different paths, so a case listing both shows by
// the path which one was picked.
const SerialPortInfo rp2040_acm0{"/dev/ttyACM0", UsbIds{0x239A, 0x80F2}};
const SerialPortInfo rp2350_acm1{"/dev/ttyACM1", UsbIds{0x2E8A, 0x0005}};
const SerialPortInfo rp2040_acm2{"/dev/ttyACM2", UsbIds{0x239A, 0x80F2}};
// Vendor 0x239A matches the RP2040 ports but product 0x80F4 does not, so a match on the vendor
// alone would fail the case that uses it.
const SerialPortInfo adafruit_other_product{"/dev/ttyACM3", UsbIds{0x239A, 0x80F4}};
const SerialPortInfo product5_other_vendor{"/dev/ttyACM4", UsbIds{0x1234, 0x0005}};
const SerialPortInfo swapped_ids{"/dev/ttyACM5", UsbIds{0x80F2, 0x239A}};
// No USB ids at all: the search has to pass over such a port without reading a vendor or product
// from it.
const SerialPortInfo builtin_uart{"/dev/ttyS0", std::nullopt};

// An empty expected means no port may be chosen. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct DetectionCase {
    const char* name;
    std::vector<SerialPortInfo> ports;
    std::optional<FoundBoard> expected;
};

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, FirstSupportedPortInEnumerationOrderWins) {
    const DetectionCase& c = GetParam();
    const auto found = find_supported_port(c.ports);
    // Stops here on a mismatch, so below a found board implies that expected holds one too and can
    // be dereferenced.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
        EXPECT_EQ(found->port, c.expected->port);
        EXPECT_EQ(found->board_name, c.expected->board_name);
    }
}

// In non_usb_ports_skipped, ttyS0 has no ids and ttyACM3 the wrong product, so the search must go
// on past both to reach ttyACM1.
INSTANTIATE_TEST_SUITE_P(
    Ports, Detection,
    ::testing::Values(
        DetectionCase{"empty_list", {}, std::nullopt},
        DetectionCase{"rp2040_alone", {rp2040_acm0}, FoundBoard{"/dev/ttyACM0", "RP2040"}},
        DetectionCase{"rp2350_alone", {rp2350_acm1}, FoundBoard{"/dev/ttyACM1", "RP2350"}},
        // Enumeration order decides, not the order of the board table.
        DetectionCase{"rp2350_enumerated_first", {rp2350_acm1, rp2040_acm0}, FoundBoard{"/dev/ttyACM1", "RP2350"}},
        DetectionCase{"two_of_the_same_kind", {rp2040_acm2, rp2040_acm0}, FoundBoard{"/dev/ttyACM2", "RP2040"}},
        DetectionCase{"known_vendor_other_product", {adafruit_other_product}, std::nullopt},
        DetectionCase{"known_product_other_vendor", {product5_other_vendor}, std::nullopt},
        DetectionCase{"ids_swapped", {swapped_ids}, std::nullopt},
        DetectionCase{"non_usb_ports_skipped", {builtin_uart, adafruit_other_product, rp2350_acm1},
                      FoundBoard{"/dev/ttyACM1", "RP2350"}},
        DetectionCase{"only_non_usb", {builtin_uart}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelbrim::board
