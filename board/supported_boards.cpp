/*
 * Matches serial ports against the supported_boards table by USB ids. find_supported_port takes
 * the first entry from find_supported_ports, so with several boards plugged in, the order of the
 * ports given decides.
 */
#include "board/supported_boards.h"

namespace zelbrim::board {

std::vector<BoardPort> find_supported_ports(std::span<const SerialPortInfo> ports) {
    std::vector<BoardPort> found;
    for (const SerialPortInfo& port : ports) {
        if (!port.usb) continue;
        for (const SupportedBoard& board : supported_boards) {
            if (board.ids == *port.usb) {
                found.push_back({port.device_name, board});
                // One entry per port: the first matching row wins.
                break;
            }
        }
    }
    return found;
}

std::optional<FoundBoard> find_supported_port(std::span<const SerialPortInfo> ports) {
    const std::vector<BoardPort> found = find_supported_ports(ports);
    if (found.empty()) return std::nullopt;
    return FoundBoard{found.front().port, found.front().board.board_name};
}

std::string detected_text(const FoundBoard& found) { return found.board_name + " detected on " + found.port; }

}  // namespace zelbrim::board
