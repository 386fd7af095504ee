#pragma once
// What the program does while a tool run waits for a child or its helper: the
// window keeps handling its events (redraws, the window manager's ping, a
// close). Waits are cut into slices of at most waiting_slice; a child that
// ends, or a reply that arrives, still ends the wait at once.

#include <chrono>
#include <functional>

namespace zelbrim::board {

using WhileWaiting = std::function<void()>;

inline constexpr std::chrono::milliseconds waiting_slice{20};

}  // namespace zelbrim::board
