// libFuzzer entry for the settings reader. Any content must give a load or a
// described failure; whatever loads must survive the writer and read back the same.
#include "settings/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zelbrim::settings;
    const ReadResult result = parse_settings(std::string(reinterpret_cast<const char*>(data), size));
    if (result.status == ReadResult::Status::failed) {
        if (result.error.empty()) __builtin_trap();
        return 0;
    }
    const NetworkSettings values{result.values.ip.value_or(""), result.values.subnet.value_or(""),
                                 result.values.gateway.value_or("")};
    const std::string written = format_settings(values);
    for (unsigned char c : written) {
        if (c > 0x7E || (c < 0x20 && c != '\n')) __builtin_trap();  // the written form is plain ASCII
    }
    const ReadResult back = parse_settings(written);
    if (back.status != ReadResult::Status::loaded || back.values.ip != values.ip ||
        back.values.subnet != values.subnet || back.values.gateway != values.gateway) {
        __builtin_trap();
    }
    return 0;
}
