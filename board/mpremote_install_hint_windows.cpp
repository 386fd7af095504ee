// Windows: pip of the python.org installer (or py -m pip) installs for the user.
#include "board/mpremote_install_hint.h"

namespace zelbrim::board {

std::string mpremote_install_hint() { return mpremote_pip_hint; }

}  // namespace zelbrim::board
