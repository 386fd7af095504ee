#pragma once
// Serial ports as the platform enumerates them, copied out of the platform's own list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

struct UsbIds {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    bool operator==(const UsbIds&) const = default;
};

struct SerialPortInfo {
    std::string device_name;
    std::optional<UsbIds> usb;  // absent for a port that is not a USB device
};

// In the platform's enumeration order. An enumeration failure gives an empty list:
// to the user that is the same as no board plugged in.
std::vector<SerialPortInfo> list_serial_ports();

}  // namespace zelbrim::board
