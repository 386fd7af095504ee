#pragma once
// Windows only: the console that the console programs we start share.

namespace zelbrim::board {

// True when the console programs we start share a console of ours: the one we
// were started with, or else one hidden console made on the first call. False
// when neither is there; each child then needs CREATE_NO_WINDOW, which gives it
// a console host of its own.
bool share_console_with_children();

}  // namespace zelbrim::board
