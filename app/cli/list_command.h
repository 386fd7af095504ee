#pragma once
// `zelbrim list`: every serial port that holds a supported board, in the
// order the window's detection looks at them (its first is the window's board).

#include "board/supported_boards.h"

#include <ostream>
#include <string>
#include <vector>

namespace zelbrim::cli {

// One line per board: PORT, BOARD and VID:PID separated by tabs, ids as four upper-case hex digits.
std::string board_lines(const std::vector<board::BoardPort>& boards);
// A JSON array of {"port", "board", "vid", "pid"}; "[]" for none.
std::string board_json(const std::vector<board::BoardPort>& boards);

// Lists the boards on `out`; the exit status (0, or 3 with the reason on standard error when there is none).
int list_boards(bool json, std::ostream& out);

}  // namespace zelbrim::cli
