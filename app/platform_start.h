#pragma once
// What the program must arrange with its platform before Tcl starts
// (platform_start_posix.cpp, platform_start_windows.cpp).

namespace zelbrim {

// Makes the standard streams reach the console the program was started from,
// where the platform does not do that by itself.
void connect_standard_streams_to_console();

// Points Tcl and Tk at the script libraries shipped beside the program, where
// the platform's Tcl would not find them by itself.
void use_bundled_tcl_library();

// Undoes signal settings inherited from whoever started us that would break
// waiting for our children (SIGCHLD ignored makes every child's status vanish).
void use_default_child_signal();

}  // namespace zelbrim
