// Serial ports on Windows, from SetupAPI: the devices of the Ports class, in
// the order SetupAPI lists them.
//
// Name: PortName in the device's "Device Parameters" key ("COM5"), read as
// pyserial reads it, so it is what mpremote opens (port_name_text.h).
// Ids: from the device instance id or, failing that, its
// hardware ids, which Windows' USB stack writes for every USB device
// (usb_ids_text.h). Asking the USB hub instead (libserialport's way) gives
// wrong or no ids under some drivers and virtual machines, and nothing under
// Wine. Parallel ports share the class and are left out, as pyserial does.

#include "board/serial_ports.h"

#include "board/port_name_text.h"
#include "board/usb_ids_text.h"
#include "view/windows_text.h"

#include <windows.h>
// initguid.h first: it makes devguid.h define GUID_DEVCLASS_PORTS here, not just declare it.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>

namespace zelbrim::board {
namespace {

class DeviceList {
public:
    DeviceList() : handle_(SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT)) {}
    ~DeviceList() {
        if (valid()) SetupDiDestroyDeviceInfoList(handle_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HDEVINFO get() const { return handle_; }

private:
    HDEVINFO handle_;
};

std::optional<std::wstring> port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return std::nullopt;
    wchar_t value[256] = {};
    DWORD type = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Everything stored, NULs and what follows them included: port_name_text.h reads it.
    const std::u16string stored(reinterpret_cast<const char16_t*>(value), size / sizeof(wchar_t));
    const auto name = port_name_from_registry(type, stored);
    if (!name) return std::nullopt;
    return std::wstring(name->begin(), name->end());
}

std::optional<std::string> instance_id(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    DWORD needed = 0;
    SetupDiGetDeviceInstanceIdW(devices, &device, nullptr, 0, &needed);
    if (needed == 0) return std::nullopt;
    std::wstring id(needed, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(devices, &device, id.data(), needed, &needed)) return std::nullopt;
    id.resize(wcsnlen(id.c_str(), id.size()));
    return utf8_from_wide(id);
}

// SPDRP_HARDWAREID is a REG_MULTI_SZ: strings each ended by a NUL, the list by another.
std::vector<std::string> hardware_ids(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    DWORD type = 0;
    DWORD size = 0;
    SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &size);
    if (size == 0) return {};
    std::wstring buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (!SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), size, &size) ||
        type != REG_MULTI_SZ) {
        return {};
    }
    std::vector<std::string> ids;
    for (std::size_t start = 0; start < buffer.size();) {
        const std::size_t end = buffer.find(L'\0', start);
        if (end == start || end == std::wstring::npos) break;
        ids.push_back(utf8_from_wide(buffer.substr(start, end - start)));
        start = end + 1;
    }
    return ids;
}

std::optional<UsbIds> usb_ids(HDEVINFO devices, SP_DEVINFO_DATA& device) {
    if (const auto id = instance_id(devices, device)) {
        if (auto ids = usb_ids_from_device_id(*id)) return ids;
    }
    for (const std::string& id : hardware_ids(devices, device)) {
        if (auto ids = usb_ids_from_device_id(id)) return ids;
    }
    return std::nullopt;
}

bool is_parallel_port(const std::wstring& name) { return name.size() >= 3 && _wcsnicmp(name.c_str(), L"LPT", 3) == 0; }

}  // namespace

std::vector<SerialPortInfo> list_serial_ports() {
    DeviceList devices;
    if (!devices.valid()) return {};
    std::vector<SerialPortInfo> result;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.get(), index, &device); ++index) {
        const auto name = port_name(devices.get(), device);
        if (!name || is_parallel_port(*name)) continue;
        result.push_back({utf8_from_wide(*name), usb_ids(devices.get(), device)});
    }
    return result;
}

}  // namespace zelbrim::board
