// Started without a console (from Explorer, say), every console program we
// start would get a console host of its own (CREATE_NO_WINDOW): one more
// process for each mpremote run, which is a good part of a short run's cost.
// So once, cmd.exe is started without a window, we attach to its hidden
// console and let cmd end: the console lasts while we are attached, and the
// children share it as they would a console we were started with. Nothing is
// drawn, and our standard handles stay what they were.

#include "board/process/shared_console_windows.h"

#include "board/process/windows_child_setup.h"
#include "view/windows_handle.h"

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zelbrim::board {
namespace {

// cmd.exe has its console long before this, even on a slow machine.
constexpr std::chrono::seconds console_limit{5};
constexpr DWORD retry_ms = 5;

bool attach_to_a_hidden_console() {
    // cmd reads its commands from a pipe of ours, so it waits there until we close our end.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle commands_read;
    Handle commands_write;
    if (!CreatePipe(commands_read.out(), commands_write.out(), &inheritable, 0)) return false;
    SetHandleInformation(commands_write.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nothing(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               0, nullptr));
    if (!nothing.valid()) return false;

    const std::vector<HANDLE> inherited = {commands_read.get(), nothing.get()};
    ChildAttributes attributes;
    const bool listed = attributes.inherit_only(inherited);
    STARTUPINFOEXW startup = attributes.startup_info(commands_read.get(), nothing.get(), nothing.get());
    const std::wstring program = system_cmd_exe();
    std::wstring line = L"cmd.exe /d /q /k";
    PROCESS_INFORMATION started{};
    const BOOL created =
        listed && CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                                 nullptr, &startup.StartupInfo, &started);
    if (!created) return false;
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    commands_read = Handle();

    // Attaching may hand us the console's handles in place of missing ones: ours are kept.
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE ours[3];
    for (int i = 0; i < 3; ++i) ours[i] = GetStdHandle(which[i]);
    // cmd makes its console as it starts; until then there is nothing to attach to.
    const auto deadline = std::chrono::steady_clock::now() + console_limit;
    bool attached = false;
    while (!(attached = AttachConsole(started.dwProcessId))) {
        if (GetLastError() == ERROR_ACCESS_DENIED) break;  // we have one after all
        if (WaitForSingleObject(process.get(), retry_ms) != WAIT_TIMEOUT) break;  // it ended without one
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    for (int i = 0; i < 3; ++i) SetStdHandle(which[i], ours[i]);
    commands_write = Handle();  // cmd reads the end of its commands and exits
    if (!attached) TerminateProcess(process.get(), 1);
    return attached;
}

}  // namespace

bool share_console_with_children() {
    static std::once_flag once;
    static bool shared = false;
    // GetConsoleCP fails only when there is no console; a console without a window counts too.
    std::call_once(once, [] { shared = GetConsoleCP() != 0 || attach_to_a_hidden_console(); });
    return shared;
}

}  // namespace zelbrim::board
