/*
 * Empties the C++ and C output buffers.
 */
#include "board/process/standard_streams.h"

#include <cstdio>
#include <iostream>

namespace zelbrim::board {

void flush_standard_streams() {
    // cout goes first, as its text may land in stdout's buffer.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
}

}  // namespace zelbrim::board
