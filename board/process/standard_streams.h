#pragma once
// A child started by us writes to our standard streams: what we have buffered
// must reach them first, or our lines and the child's come out of order.

namespace zelbrim::board {

void flush_standard_streams();

}  // namespace zelbrim::board
