#pragma once

#include "board/serial_ports.h"

#include <array>
#include <optional>
#include <span>
#include <string>

namespace zelbrim::board {

struct SupportedBoard {
    UsbIds ids;
    const char* board_name;
};

inline constexpr std::array<SupportedBoard, 2> supported_boards{{
    {{0x239A, 0x80F2}, "RP2040"},
    {{0x2E8A, 0x0005}, "RP2350"},
}};

struct FoundBoard {
    std::string port;
    std::string board_name;
};

// The first port, in the order given, whose USB ids match a supported board.
std::optional<FoundBoard> find_supported_port(std::span<const SerialPortInfo> ports);

}  // namespace zelbrim::board
