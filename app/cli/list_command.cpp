/*
 * Reports the supported boards attached at this moment, as tab-separated lines or as JSON.
 * list_boards looks at the ports once and passes the result to board_lines or board_json, which
 * only build text; the exit status depends on whether that result is empty.
 */
#include "app/cli/list_command.h"

#include "app/cli/exit_status.h"
#include "board/serial_ports.h"
#include "view/error_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace zelbrim::cli {
namespace {

std::string hex4(std::uint16_t id) {
    // Four digits and the closing null: a 16-bit id never needs more, and 11 becomes "000B".
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
    return text;
}

}  // namespace

std::string board_lines(const std::vector<board::BoardPort>& boards) {
    std::string text;
    for (const board::BoardPort& found : boards) {
        text += found.port + "\t" + found.board.board_name + "\t" + hex4(found.board.ids.vendor_id) + ":" +
                hex4(found.board.ids.product_id) + "\n";
    }
    return text;
}

std::string board_json(const std::vector<board::BoardPort>& boards) {
    // The ordered type keeps the keys as inserted; plain nlohmann::json would sort them by name.
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const board::BoardPort& found : boards) {
        array.push_back({{"port", found.port},
                         {"board", found.board.board_name},
                         {"vid", hex4(found.board.ids.vendor_id)},
                         {"pid", hex4(found.board.ids.product_id)}});
    }
    // A port name that is not UTF-8 (possible on Linux) is still listed, its odd bytes replaced.
    return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int list_boards(bool json, std::ostream& out) {
    const auto boards = board::find_supported_ports(board::list_serial_ports());
    // Written even when there are no boards, so a script using --json still reads "[]" before it
    // sees status 3.
    out << (json ? board_json(boards) : board_lines(boards)) << std::flush;
    if (!boards.empty()) return exit_success;
    write_error_line(board::no_supported_board_text);
    return exit_no_board;
}

}  // namespace zelbrim::cli
