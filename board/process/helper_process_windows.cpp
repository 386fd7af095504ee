// The helper on Windows: the channel is a pair of pipes. Requests go down an
// anonymous pipe; replies come up a named pipe whose reading end (ours) is
// overlapped, so that a wait for a reply is one plain wait with a deadline
// (an anonymous pipe can only be read blocking or polled). The helper
// inherits exactly its two pipe ends and our standard handles
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST) and learns the two handle values as the
// last two words of its command line; they are the same numbers in the child.
// It runs in a job object that ends it when we close the job or die.

#include "board/process/helper_process.h"

#include "board/process/windows_child_setup.h"
#include "board/process/windows_command_line.h"
#include "board/process/windows_exit_code.h"
#include "view/windows_handle.h"
#include "view/windows_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace zelbrim::board {
namespace {

// Far more than a request line; the program itself (a few KiB) goes first and
// must not block us if the helper is slow to read it.
constexpr DWORD request_pipe_size = 256 * 1024;

std::string describe_exit(DWORD code) {
    if (const auto crash = windows_crash_description(code)) return "ended with " + *crash;
    return "exited with status " + std::to_string(code);
}

std::wstring reply_pipe_name() {
    static std::atomic<unsigned> counter{0};
    return L"\\\\.\\pipe\\zelbrim-helper-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount64());
}

DWORD milliseconds_until(HelperProcess::Deadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
}

}  // namespace

struct HelperProcess::State {
    Handle process;
    Handle job;
    Handle requests;  // our writing end
    Handle replies;   // our reading end, overlapped
    Handle read_done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool ended = false;
};

HelperProcess::HelperProcess() : state_(std::make_unique<State>()) {}

HelperProcess::~HelperProcess() { stop(std::chrono::seconds(2)); }

bool HelperProcess::available() { return true; }

const char* HelperProcess::bootstrap() {
    // The reading end's handle is sys.argv[1]; msvcrt and sys are built in, so no import can come from the
    // working folder. The helper finds this reader as `requests_channel`.
    return "import msvcrt,sys;requests_channel=open(msvcrt.open_osfhandle(int(sys.argv[1]),0),'rb');"
           "exec(requests_channel.read(int(requests_channel.readline())))";
}

bool HelperProcess::started() const { return state_->process.get() != nullptr; }

bool HelperProcess::start(const std::vector<std::string>& words) {
    if (started() || words.empty() || !state_->read_done.get()) return false;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};

    Handle request_read;
    Handle request_write;
    if (!CreatePipe(request_read.out(), request_write.out(), &inheritable, request_pipe_size)) return false;
    SetHandleInformation(request_write.get(), HANDLE_FLAG_INHERIT, 0);

    const std::wstring name = reply_pipe_name();
    Handle reply_read(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       0, 64 * 1024, 0, nullptr));
    if (reply_read.get() == INVALID_HANDLE_VALUE) return false;
    Handle reply_write(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (reply_write.get() == INVALID_HANDLE_VALUE) return false;

    std::vector<std::string> argv = words;
    argv.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(request_read.get())));
    argv.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(reply_write.get())));
    const auto line = windows_command_line(argv);
    const auto wide_path = wide_from_utf8(words[0]);
    auto wide_line = line ? wide_from_utf8(*line) : std::nullopt;
    if (!wide_path || !wide_line) return false;

    InheritedStandardHandles standard;
    std::vector<HANDLE> inherited = standard.present();
    // Started from Explorer we have no standard handles. A Python given none has no sys.stdout
    // (None), which mpremote and the helper write to, so each missing one is the NUL device.
    HANDLE streams[3] = {standard[0], standard[1], standard[2]};
    Handle nothing;
    for (HANDLE& stream : streams) {
        if (stream) continue;
        if (!nothing.get()) {
            nothing = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
            if (nothing.get() == INVALID_HANDLE_VALUE) return false;
            inherited.push_back(nothing.get());
        }
        stream = nothing.get();
    }
    inherited.push_back(request_read.get());
    inherited.push_back(reply_write.get());
    ChildAttributes attributes;
    const bool listed = attributes.inherit_only(inherited);
    STARTUPINFOEXW startup = attributes.startup_info(streams[0], streams[1], streams[2]);
    // As for the command: without a console of ours, the interpreter would otherwise open a window.
    const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                        (GetConsoleWindow() ? CREATE_NEW_PROCESS_GROUP : CREATE_NO_WINDOW);
    PROCESS_INFORMATION started{};
    const BOOL created = listed && CreateProcessW(wide_path->c_str(), wide_line->data(), nullptr, nullptr, TRUE, flags,
                                                  nullptr, nullptr, &startup.StartupInfo, &started);
    if (!created) return false;
    Handle thread(started.hThread);
    state_->process = Handle(started.hProcess);
    state_->job = Handle(make_kill_on_close_job());
    if (!state_->job.get() || !AssignProcessToJobObject(state_->job.get(), state_->process.get())) {
        // Not bound to our life: it must not run at all.
        TerminateProcess(state_->process.get(), 1);
        WaitForSingleObject(state_->process.get(), INFINITE);
        state_->process = Handle();
        return false;
    }
    ResumeThread(thread.get());
    state_->requests = std::move(request_write);
    state_->replies = std::move(reply_read);
    state_->ended = false;
    return true;
}

bool HelperProcess::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (state_->requests.get() && sent < bytes.size()) {
        DWORD written = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        if (!WriteFile(state_->requests.get(), bytes.data() + sent, size, &written, nullptr)) return false;
        sent += written;
    }
    return sent == bytes.size();
}

bool HelperProcess::send_with_descriptor(std::intptr_t descriptor,
                                         const std::function<std::string(std::optional<std::uint64_t>)>& line) {
    if (!state_->requests.get() || !started() || descriptor == -1) return false;
    // The helper's own handle to the file, read-only and not inheritable: nothing mpremote
    // starts gets it. The helper owns it from the moment it reads the line that names it.
    HANDLE in_helper = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(descriptor), state_->process.get(), &in_helper,
                         FILE_GENERIC_READ, FALSE, 0)) {
        return false;
    }
    if (send(line(reinterpret_cast<std::uintptr_t>(in_helper)))) return true;
    // Not sent: the line's end never arrived, so the helper never took it, and nobody there would close it.
    DuplicateHandle(state_->process.get(), in_helper, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    return false;
}

HelperProcess::Received HelperProcess::receive(std::string& into, Deadline deadline) {
    if (!state_->replies.get()) return Received::closed;
    char buffer[512];
    OVERLAPPED overlapped{};
    overlapped.hEvent = state_->read_done.get();
    ResetEvent(overlapped.hEvent);
    DWORD got = 0;
    if (!ReadFile(state_->replies.get(), buffer, sizeof buffer, &got, &overlapped)) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return Received::closed;  // broken pipe: every writer is gone
        // A deadline already passed still takes what has arrived: the read completes at once then.
        if (WaitForSingleObject(overlapped.hEvent, milliseconds_until(deadline)) != WAIT_OBJECT_0) {
            CancelIoEx(state_->replies.get(), &overlapped);
        }
        if (!GetOverlappedResult(state_->replies.get(), &overlapped, &got, TRUE)) {
            return GetLastError() == ERROR_OPERATION_ABORTED ? Received::timed_out : Received::closed;
        }
    }
    if (got == 0) return Received::closed;
    into.append(buffer, got);
    return Received::data;
}

bool HelperProcess::has_ended() {
    if (!started() || state_->ended) return state_->ended;
    state_->ended = WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0;
    return state_->ended;
}

std::string HelperProcess::stop(std::chrono::milliseconds patience) {
    // The end of its input tells an idle helper to finish.
    state_->requests = Handle();
    state_->replies = Handle();
    if (!started()) return "ended";
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool ended = false;
    while (!ended) {
        ended = WaitForSingleObject(state_->process.get(), milliseconds_until(deadline)) == WAIT_OBJECT_0;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    std::string how = "was ended";
    if (ended) {
        DWORD code = 0;
        how = GetExitCodeProcess(state_->process.get(), &code) ? describe_exit(code) : "ended";
    } else {
        TerminateJobObject(state_->job.get(), 1);
        WaitForSingleObject(state_->process.get(), INFINITE);
    }
    state_->process = Handle();
    state_->job = Handle();
    return how;
}

}  // namespace zelbrim::board
