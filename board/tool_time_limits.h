#pragma once
// How long one run of the board tool may take before it is stopped. A living
// board never comes near these limits; they exist so that a board that stops
// answering cannot hold the program for ever.
//
// Copy: fixed part + file size / slowest rate.
// - Fixed part, 30 s: a real RP2040 connects (Ctrl-C, raw REPL, soft reset) and
//   copies a small file in well under a second; mpremote itself gives up on any
//   single wait after 10 s of silence. 30 s leaves room for a board that pauses
//   several seconds before some answers (boot.py doing work after the soft reset).
// - Slowest rate, 2 KiB/s of file data. mpremote sends a file as one `w(b'...')`
//   execution per 256 bytes, up to ~1 KiB of text each (bytes repr), through
//   raw-paste windows of 128 B; its own 10 ms poll makes ~11 ms per execution.
//   On the board, flash at its datasheet worst (400 ms per 4 KiB sector erase,
//   3 ms per 256 B page) and USB full-speed CDC give at least ~6 KiB/s; the
//   simulated board copies 1 MiB in ~30 s (~35 KiB/s). 2 KiB/s is three times
//   slower than that worst case: a 1 MiB file gets 30 s + 512 s.
// Reset: the fixed part alone (connect, one short execution, no reply awaited).

#include <chrono>
#include <cstdint>

namespace zelbrim::board {

inline constexpr std::chrono::seconds tool_fixed_allowance{30};
inline constexpr std::uintmax_t slowest_bytes_per_second = 2048;

std::chrono::seconds copy_time_limit(std::uintmax_t file_size);
std::chrono::seconds reset_time_limit();

}  // namespace zelbrim::board
