// libFuzzer entry for the icon decoder: IcoError is the expected answer to bad input;
// anything else (a crash, a sanitizer report, another exception) is a finding.
#include "app/ico_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto images = zelbrim::decode_ico({data, size});
        for (const auto& image : images) {
            // A decoded bitmap must be exactly the size it claims.
            if (image.encoding == zelbrim::IconImage::Encoding::rgba &&
                image.data.size() != static_cast<std::size_t>(image.width) * image.height * 4)
                __builtin_trap();
        }
    } catch (const zelbrim::IcoError&) {
    }
    return 0;
}
