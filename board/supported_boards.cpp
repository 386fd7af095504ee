#include "board/supported_boards.h"

namespace zelbrim::board {

std::optional<FoundBoard> find_supported_port(std::span<const SerialPortInfo> ports) {
    for (const SerialPortInfo& port : ports) {
        if (!port.usb) continue;
        for (const SupportedBoard& board : supported_boards) {
            if (board.ids == *port.usb) return FoundBoard{port.device_name, board.board_name};
        }
    }
    return std::nullopt;
}

}  // namespace zelbrim::board
