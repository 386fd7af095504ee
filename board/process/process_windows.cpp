// Starting the device tool on Windows.
//
// The command line is built by the CommandLineToArgvW rules from our argument
// vector (windows_command_line.h) and handed to CreateProcessW together with
// the full path of the program, so Windows never searches or re-splits it.
// Which program that is, batch files and pyenv-win's shims included, is
// program_to_start's to say. mpremote from pip or pipx is mpremote.exe.
//
// The child inherits exactly our three standard handles (so mpremote's output
// goes where ours goes) and nothing else. It runs in a job object, so that a
// launcher's own child (pip's mpremote.exe starts python.exe) ends with it.
//
// Console programs share one console of ours (shared_console_windows.h), hidden
// when we were started without one.
//
// Time limit: Windows cannot signal a process. A console child sharing our
// console is in its own process group and is first asked with Ctrl+Break (for
// Python the same as an unhandled Ctrl+C: it ends at once, releasing the
// port); after the grace period, or at once when there is no console to carry
// the request, the whole job is terminated.

#include "board/process/process.h"

#include "board/process/program_to_start.h"
#include "board/process/shared_console_windows.h"
#include "board/process/windows_child_setup.h"
#include "board/process/windows_command_line.h"
#include "board/process/windows_exit_code.h"
#include "view/windows_handle.h"
#include "view/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zelbrim::board {
namespace {

constexpr DWORD grace_period_ms = 2000;

ProcessEnd not_started(const std::string& program, const std::string& why) {
    return {ProcessEnd::Kind::not_started, 0, "cannot run " + program + ": " + why};
}

// True once the process has ended, waiting at most `limit`.
bool wait_for_end(HANDLE process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        const auto wait = std::min<long long>(left.count(), INFINITE - 1);
        if (WaitForSingleObject(process, static_cast<DWORD>(wait)) != WAIT_TIMEOUT) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

}  // namespace

ProcessEnd run_process(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    if (argv.empty()) return {ProcessEnd::Kind::not_started, 0, "no command given"};
    const std::string& program = argv[0];
    const ProgramToStart to_start = program_to_start(program);
    if (!to_start.path) {
        ProcessEnd end = not_started(program, to_start.why_not);
        end.program_missing = to_start.missing;
        return end;
    }
    const auto& found = to_start.path;
    const bool has_nul = std::any_of(argv.begin(), argv.end(),
                                     [](const std::string& word) { return word.find('\0') != std::string::npos; });
    if (has_nul) return not_started(program, "an argument holds a NUL character, which no command line can carry");
    const auto line = windows_command_line(argv);
    if (!line) return not_started(program, "a program name cannot contain a double quotation mark");
    const auto wide_path = wide_from_utf8(*found);
    auto wide_line = wide_from_utf8(*line);
    if (!wide_path || !wide_line) return not_started(program, "an argument is not valid UTF-8 text");

    InheritedStandardHandles standard;
    std::vector<HANDLE> inherited = standard.present();
    ChildAttributes attributes;
    if (!attributes.get()) return not_started(program, windows_error_text(attributes.error()));
    const bool inherit = !inherited.empty() && attributes.inherit_only(inherited);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    if (inherit) startup = attributes.startup_info(standard[0], standard[1], standard[2]);
    // With no console to share, a console program would otherwise open a window of its own.
    const bool have_console = share_console_with_children();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                  (have_console ? CREATE_NEW_PROCESS_GROUP : CREATE_NO_WINDOW);

    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(wide_path->c_str(), wide_line->data(), nullptr, nullptr, inherit, flags,
                                        nullptr, nullptr, &startup.StartupInfo, &started);
    if (!created) return not_started(program, windows_error_text(GetLastError()));
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Outside the job it could outlive us and hold the board's port: it never runs then.
    Handle job(make_kill_on_close_job());
    if (!job.get() || !AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return not_started(program, "it could not be tied to this program's life (" + windows_error_text(error) + ")");
    }
    ResumeThread(thread.get());

    const auto limit = std::max<long long>(0, time_limit.count());
    // The last look comes after the wait: a child that ended as its time was up,
    // before it was asked to end, reports its real end.
    if (!wait_for_end(process.get(), std::chrono::milliseconds(limit)) &&
        WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
        bool ended = false;
        if (have_console && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, started.dwProcessId)) {
            ended = wait_for_end(process.get(), std::chrono::milliseconds(grace_period_ms));
        }
        if (!ended) {
            if (!TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), INFINITE);
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit) / 1000.0);
        return {ProcessEnd::Kind::timed_out, 0, program + " was still running after " + seconds + " s and was ended"};
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) {
        return {ProcessEnd::Kind::crashed, 0, "lost track of " + program + ": " + windows_error_text(GetLastError())};
    }
    if (const auto crash = windows_crash_description(code)) {
        return {ProcessEnd::Kind::crashed, 0, program + " ended with " + *crash};
    }
    return {ProcessEnd::Kind::exited, static_cast<int>(code), {}};
}

}  // namespace zelbrim::board
