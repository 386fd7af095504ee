#pragma once
// One line a user can act on when there is no mpremote to start: the install
// command that works on the system the program runs on
// (mpremote_install_hint_posix.cpp, mpremote_install_hint_windows.cpp).

#include <filesystem>
#include <string>

namespace zelbrim::board {

inline constexpr const char* mpremote_pip_hint =
    "mpremote 1.26.1 must be installed and on PATH: pip install mpremote==1.26.1";
// Where the system's Python refuses pip (PEP 668's EXTERNALLY-MANAGED marker, as on
// Debian and Ubuntu), pip install fails; pipx installs into a venv of its own.
inline constexpr const char* mpremote_pipx_hint =
    "mpremote 1.26.1 must be installed and on PATH: pipx install mpremote==1.26.1";

std::string mpremote_install_hint();

// True when a Python standard library in lib_folder (python3.N) carries the
// EXTERNALLY-MANAGED marker. POSIX only: its hint asks it of /usr/lib.
bool python_externally_managed(const std::filesystem::path& lib_folder);

}  // namespace zelbrim::board
