/*
 * Reads the vendor and product numbers out of a Windows device ID. The prefix of the ID picks the
 * separator expected between the two fields; a scan then takes the first VID_ field with four hex
 * digits and needs a PID_ field straight after it. Text of another shape gives nothing.
 */
#include "board/usb_ids_text.h"

#include <cstddef>

namespace zelbrim::board {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Only text is folded to upper case, so a prefix with a lower-case letter would never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != prefix[i]) return false;
    }
    return true;
}

std::optional<std::uint16_t> four_hex_digits(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : text.substr(0, 4)) {
        const char u = upper(c);
        int digit;
        if (u >= '0' && u <= '9') {
            digit = u - '0';
        } else if (u >= 'A' && u <= 'F') {
            digit = u - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // "1A2B" grows as 0x1, 0x1A, 0x1A2, 0x1A2B; four digits always fit in 16 bits.
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

// "VID_xxxx" then, right after it, `separator` "PID_xxxx": the first "VID_"
// followed by four hex digits counts, as in pyserial's regular expression.
std::optional<UsbIds> ids_after(std::string_view text, std::string_view separator) {
    const std::string_view vid_field = "VID_";
    for (std::size_t at = 0; at + vid_field.size() <= text.size(); ++at) {
        if (!starts_with_ignoring_case(text.substr(at), vid_field)) continue;
        const auto vendor = four_hex_digits(text.substr(at + vid_field.size()));
        // A VID_ without four hex digits does not end the scan: "VID_ZZVID_1A2B&PID_0005" still
        // gives 0x1A2B and 0x0005. Once a vendor is read, a missing or malformed PID_ field does
        // end it.
        if (!vendor) continue;
        std::string_view rest = text.substr(at + vid_field.size() + 4);
        const std::string_view pid_field = "PID_";
        if (!rest.starts_with(separator) || !starts_with_ignoring_case(rest.substr(separator.size()), pid_field)) {
            return std::nullopt;
        }
        const auto product = four_hex_digits(rest.substr(separator.size() + pid_field.size()));
        if (!product) return std::nullopt;
        return UsbIds{*vendor, *product};
    }
    return std::nullopt;
}

}  // namespace

std::optional<UsbIds> usb_ids_from_device_id(std::string_view device_id) {
    if (starts_with_ignoring_case(device_id, "USB\\")) return ids_after(device_id, "&");
    if (starts_with_ignoring_case(device_id, "FTDIBUS\\")) return ids_after(device_id, "+");
    return std::nullopt;
}

}  // namespace zelbrim::board
