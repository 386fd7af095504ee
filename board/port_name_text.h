#pragma once
// A serial port's COM name from its registry value (PortName in the device's
// "Device Parameters" key), read as pyserial (and so mpremote) reads it:
// REG_SZ or REG_EXPAND_SZ, taken as it is stored (nothing is expanded), up to
// its first NUL. Some drivers store their whole buffer, "COM5\0JUNK": the name
// is "COM5", which is also what mpremote opens.
//
// Plain text (UTF-16 code units as stored), so it is built and tested on every platform.

#include <optional>
#include <string>

namespace zelbrim::board {

inline constexpr unsigned long registry_string = 1;           // REG_SZ
inline constexpr unsigned long registry_expand_string = 2;    // REG_EXPAND_SZ

// The name, or nothing for another value type or an empty name.
std::optional<std::u16string> port_name_from_registry(unsigned long type, const std::u16string& data);

}  // namespace zelbrim::board
