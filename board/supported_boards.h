#pragma once

#include "board/serial_ports.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// A port that holds a supported board, and the row of the table it matched.
struct BoardPort {
    std::string port;
    SupportedBoard board;
};

// Every port, in the order given, whose USB ids match a supported board.
std::vector<BoardPort> find_supported_ports(std::span<const SerialPortInfo> ports);

// What the window's status line and the command line say when there is none.
inline constexpr const char* no_supported_board_text = "No supported board found.";

// The first of them: the board the program works with.
std::optional<FoundBoard> find_supported_port(std::span<const SerialPortInfo> ports);

// "RP2040 detected on /dev/ttyACM0"
std::string detected_text(const FoundBoard& found);

}  // namespace zelbrim::board
