// Start-up on Windows.
//
// Subsystem: zelbrim.exe is a GUI program (linked with -mwindows). A console
// program would open a console window beside ours on every double-click, the
// way most Windows users start it. A GUI program gets no console of its own,
// so at start it attaches to the console of the program that started it, if
// there is one (cmd.exe, PowerShell), and points its standard output and error
// there: "Resetting board..." and mpremote's own output then appear in that
// console, as on Linux. The shell does not wait for a GUI program, so that
// output arrives after its prompt. Streams that were redirected (to a file or
// a pipe) are left as they are: the program then writes there. Started by a
// double-click there is no console and no standard error: run_process then
// starts mpremote without a console window of its own, and the failures meant
// for standard error are shown in a message box (view/error_report.h).
// zelbrim.com, the same program built as a console program for the command
// line (app/cli/), has its console and streams from the start: the shell waits
// for it and takes its exit status.
//
// Tcl library: the zip holds zelbrim.exe with tcl86.dll and tk86.dll in one
// folder and the scripts in lib/tcl8.6 and lib/tk8.6 beside them, where Tcl's
// own search (which looks in ../lib) does not look. TCL_LIBRARY and
// TK_LIBRARY are set to those folders before Tcl starts, overriding any set
// for another Tcl installation, whose scripts would not match our DLLs.

#include "app/platform_start.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zelbrim {
namespace {

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

void point_at_console(DWORD which, FILE* stream) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (!usable(console)) return;
    SetStdHandle(which, console);  // what run_process hands to mpremote
    if (std::freopen("CONOUT$", "w", stream)) std::setvbuf(stream, nullptr, stream == stderr ? _IONBF : _IOLBF, 1024);
}

void set_library(const wchar_t* variable, const std::filesystem::path& folder, const wchar_t* marker) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(folder / marker, ignored)) return;
    // _wputenv changes the C runtime's copy, which Tcl reads, and the process environment.
    const std::wstring setting = std::wstring(variable) + L"=" + folder.wstring();
    _wputenv(setting.c_str());
}

}  // namespace

std::filesystem::path program_folder() {
    std::wstring name(MAX_PATH, L'\0');
    while (true) {
        const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return {};
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

// The zip keeps Resources beside zelbrim.exe: no copy of the user's own.
std::filesystem::path user_resources_folder() { return {}; }

std::filesystem::path installed_resources() { return {}; }

std::string how_to_start() {
    return "Keep the Resources folder from the zip beside zelbrim.exe (unpack the whole zip, then start "
           "zelbrim.exe in the folder it made), or start zelbrim.exe in a folder that holds one.";
}

void connect_standard_streams_to_console() {
    const bool output = usable(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool error = usable(GetStdHandle(STD_ERROR_HANDLE));
    if (output && error) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!output) point_at_console(STD_OUTPUT_HANDLE, stdout);
    if (!error) point_at_console(STD_ERROR_HANDLE, stderr);
}

void use_bundled_tcl_library() {
    const std::filesystem::path folder = program_folder();
    if (folder.empty()) return;
    set_library(L"TCL_LIBRARY", folder / L"lib" / L"tcl8.6", L"init.tcl");
    set_library(L"TK_LIBRARY", folder / L"lib" / L"tk8.6", L"tk.tcl");
}

// Windows has no signals to inherit: a child's end is always ours to see.
void use_default_child_signal() {}

}  // namespace zelbrim
