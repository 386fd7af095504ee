// USB ids from Windows device ids, as the Windows port enumeration reads them.
#include "board/usb_ids_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelbrim::board {
namespace {

struct DeviceIdCase {
    // GoogleTest takes this as the last part of the test's name, so each must be unique, not empty
    // and made of letters, digits and underscores.
    const char* name;
    // A std::string rather than a char pointer, because the garbage cases hold NUL bytes in the
    // middle and their length has to travel with them.
    std::string device_id;
    // std::nullopt means the text must give no ids at all: a good vendor beside a bad product is
    // still nothing, as short_product shows.
    std::optional<UsbIds> expected;
};

class DeviceId : public ::testing::TestWithParam<DeviceIdCase> {};

TEST_P(DeviceId, GivesTheUsbIdsPyserialWould) {
    // The reference stays good for the whole test, since GoogleTest owns the parameter.
    const DeviceIdCase& c = GetParam();
    EXPECT_EQ(usb_ids_from_device_id(c.device_id), c.expected) << c.device_id;
}

// Each case becomes a test of its own, such as Ids/DeviceId.GivesTheUsbIdsPyserialWould/ftdi_bus,
// so one failing id does not hide the others. The garbage cases pass an explicit length (24 and 21
// bytes) because a plain literal would stop at its first NUL and drop the fields after it.
INSTANTIATE_TEST_SUITE_P(
    Ids, DeviceId,
    ::testing::Values(
        DeviceIdCase{"instance_id", R"(USB\VID_2E8A&PID_0005\E6614C311B7E6F35)", UsbIds{0x2E8A, 0x0005}},
        DeviceIdCase{"composite_interface", R"(USB\VID_239A&PID_80F2&MI_00\6&1A2B3C4D&0&0000)",
                     UsbIds{0x239A, 0x80F2}},
        DeviceIdCase{"hardware_id_with_revision", R"(USB\VID_239A&PID_80F2&REV_0100&MI_00)", UsbIds{0x239A, 0x80F2}},
        DeviceIdCase{"lower_case", R"(usb\vid_239a&pid_80f2&mi_00\6&1a2b3c4d&0&0000)", UsbIds{0x239A, 0x80F2}},
        DeviceIdCase{"ftdi_bus", R"(FTDIBUS\VID_0403+PID_6001+A1B2C3D4A\0000)", UsbIds{0x0403, 0x6001}},
        DeviceIdCase{"ftdi_bus_lower_case", R"(ftdibus\vid_0403+pid_6015+DK0AB1CDA\0000)", UsbIds{0x0403, 0x6015}},
        // Each bus has its own separator between the fields.
        DeviceIdCase{"ftdi_separator_on_usb", R"(USB\VID_0403+PID_6001\0000)", std::nullopt},
        DeviceIdCase{"usb_separator_on_ftdi", R"(FTDIBUS\VID_0403&PID_6001\0000)", std::nullopt},
        DeviceIdCase{"missing_product", R"(USB\VID_239A\5&2F3E4D5C&0&1)", std::nullopt},
        DeviceIdCase{"product_not_right_after_vendor", R"(USB\VID_239A&MI_00&PID_80F2\1)", std::nullopt},
        DeviceIdCase{"short_vendor", R"(USB\VID_23A&PID_80F2\1)", std::nullopt},
        DeviceIdCase{"short_product", R"(USB\VID_239A&PID_80F\1)", std::nullopt},
        DeviceIdCase{"not_hex", R"(USB\VID_23XA&PID_80F2\1)", std::nullopt},
        // The first well-formed vendor field counts, as in pyserial's search.
        DeviceIdCase{"malformed_vendor_field_then_good_one", R"(USB\VID_Z&VID_239A&PID_80F2\1)",
                     UsbIds{0x239A, 0x80F2}},
        DeviceIdCase{"other_bus", R"(ACPI\PNP0501\1)", std::nullopt},
        DeviceIdCase{"usb_fields_on_other_bus", R"(ROOT\VID_239A&PID_80F2\0000)", std::nullopt},
        DeviceIdCase{"bus_name_without_separator", R"(USBVID_239A&PID_80F2\1)", std::nullopt},
        DeviceIdCase{"bus_name_only", R"(USB\)", std::nullopt},
        DeviceIdCase{"empty", "", std::nullopt},
        DeviceIdCase{"garbage", std::string("\x01\xff\0USB\\VID_239A&PID_80F2", 24), std::nullopt},
        DeviceIdCase{"garbage_in_fields", std::string("USB\\VID_\xff\xfe\0\x01&PID_80F2", 21), std::nullopt},
        DeviceIdCase{"cut_off_in_product", R"(USB\VID_239A&PID_8)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelbrim::board
