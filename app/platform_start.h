#pragma once
// What the program must arrange with its platform before Tcl starts
// (platform_start_posix.cpp, platform_start_windows.cpp).

#include <filesystem>
#include <string>

namespace zelbrim {

// Makes the standard streams reach the console the program was started from,
// where the platform does not do that by itself.
void connect_standard_streams_to_console();

// Points Tcl and Tk at the script libraries shipped beside the program, where
// the platform's Tcl would not find them by itself.
void use_bundled_tcl_library();

// The folder the running program's file is in; empty if the platform cannot tell.
std::filesystem::path program_folder();

// The folder of the user's own copy of Resources, made at the first start
// that finds Resources nowhere else; empty where the program keeps no such copy.
std::filesystem::path user_resources_folder();

// The Resources installed with the program, which that copy is made from.
std::filesystem::path installed_resources();

// How a user starts the program so that it finds its Resources folder, as a
// sentence or two for the message shown when it found none.
std::string how_to_start();

// Undoes signal settings inherited from whoever started us that would break
// waiting for our children (SIGCHLD ignored makes every child's status vanish).
void use_default_child_signal();

}  // namespace zelbrim
