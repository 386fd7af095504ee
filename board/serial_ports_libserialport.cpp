// The one place that talks to libserialport.
#include "board/serial_ports.h"

#include <libserialport.h>

namespace zelbrim::board {
namespace {

std::optional<UsbIds> usb_ids(sp_port* port) {
    // A port on another transport stays in the list, only without ids.
    if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return std::nullopt;
    int vendor = 0;
    int product = 0;
    if (sp_get_port_usb_vid_pid(port, &vendor, &product) != SP_OK) return std::nullopt;
    // The library reports ints, but USB ids are 16 bits wide.
    return UsbIds{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) return {};
    std::vector<SerialPortInfo> result;
    // The array ends with a null pointer.
    for (sp_port** port = ports; *port; ++port) {
        result.push_back({sp_get_port_name(*port), usb_ids(*port)});
    }
    // Freed only now, because the names read in the loop belong to this list; result holds its own
    // copies.
    sp_free_port_list(ports);
    return result;
}

}  // namespace zelbrim::board
