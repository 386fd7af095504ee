#pragma once
// USB vendor and product ids read from a Windows device id, the way pyserial
// (and so mpremote) reads them: Windows' own USB stack writes the ids into the
// device's instance id and hardware ids, which every driver keeps, whereas
// asking the USB hub fails under some drivers and virtual machines.
//
//   USB\VID_239A&PID_80F2&MI_00\6&1A2B3C4D&0&0000   -> 239A:80F2
//   FTDIBUS\VID_0403+PID_6001+A1B2C3D4A\0000        -> 0403:6001
//
// Plain text, so it is built and tested on every platform.

#include "board/serial_ports.h"

#include <optional>
#include <string_view>

namespace zelbrim::board {

// The ids in a device instance id or hardware id (ASCII, any letter case), or
// nothing when the id is not a USB or FTDI bus id or lacks either field.
std::optional<UsbIds> usb_ids_from_device_id(std::string_view device_id);

}  // namespace zelbrim::board
