#include "board/process/program_to_start.h"

#include "board/process/program_path.h"
#include "board/mpremote/python_launcher.h"
#include "board/process/windows_child_setup.h"
#include "board/process/windows_command_line.h"
#include "view/windows_handle.h"
#include "view/windows_text.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace zelbrim::board {
namespace {

using Clock = std::chrono::steady_clock;

// pyenv-win answers in about a second (two cscript runs); one that takes
// longer than this in all is not waited for.
constexpr std::chrono::seconds pyenv_limit{5};
// A path is far shorter; more output than this is no answer.
constexpr std::size_t answer_limit = 64 * 1024;

std::optional<std::wstring> path_of(const std::string& text) { return wide_from_utf8(text); }

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string lower_ascii(std::wstring text) {
    std::string result;
    for (wchar_t c : text) result += c < 0x80 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?';
    return result;
}

// <pyenv-win> of <pyenv-win>\shims\<name>.bat when that file is a pyenv-win shim.
std::optional<std::filesystem::path> pyenv_win_folder_of(const std::filesystem::path& batch_file) {
    const auto shims = batch_file.parent_path();
    const auto pyenv_win = shims.parent_path();
    if (lower_ascii(shims.filename().wstring()) != "shims" || lower_ascii(pyenv_win.filename().wstring()) != "pyenv-win") {
        return std::nullopt;
    }
    std::ifstream file(batch_file, std::ios::binary);
    std::string text(4096, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (!is_pyenv_win_shim(text)) return std::nullopt;
    return pyenv_win;
}

// Bytes in a code page, as UTF-8; nothing when they are not valid in it.
std::optional<std::string> utf8_from_code_page(const std::string& bytes, UINT code_page) {
    if (bytes.empty()) return std::string();
    const DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    const int size = MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    return utf8_from_wide(wide);
}

struct Answer {
    std::optional<std::string> output;  // its standard output when it exited with 0 in time
    std::string why_not;
};

// cmd.exe running pyenv.bat with fixed words, its output read within the limits.
// It runs in a job, so that ending it also ends the cscript it started.
Answer run_for_output(const std::string& line) {
    const auto wide_line_text = wide_from_utf8(line);
    if (!wide_line_text) return {std::nullopt, "its path is not valid text"};
    std::wstring wide_line = *wide_line_text;
    const std::wstring cmd_exe = system_cmd_exe();

    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) return {std::nullopt, windows_error_text(GetLastError())};
    SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                               OPEN_EXISTING, 0, nullptr));

    std::vector<HANDLE> inherited = {write_end.get()};
    if (nothing.get() != INVALID_HANDLE_VALUE) inherited.push_back(nothing.get());
    ChildAttributes attributes;
    if (!attributes.inherit_only(inherited)) return {std::nullopt, windows_error_text(attributes.error())};
    STARTUPINFOEXW startup = attributes.startup_info(nothing.get(), write_end.get(), nothing.get());
    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(cmd_exe.c_str(), wide_line.data(), nullptr, nullptr, TRUE,
                                        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup.StartupInfo, &started);
    if (!created) return {std::nullopt, windows_error_text(GetLastError())};
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Outside the job, pyenv-win could outlive us: it never runs then.
    Handle job(make_kill_on_close_job());
    if (!job.get() || !AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = GetLastError();
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return {std::nullopt, windows_error_text(error)};
    }
    ResumeThread(thread.get());
    CloseHandle(*write_end.out());
    *write_end.out() = nullptr;

    const auto deadline = Clock::now() + pyenv_limit;
    std::string output;
    bool output_ended = false;
    while (Clock::now() < deadline && output.size() <= answer_limit) {
        DWORD available = 0;
        if (!PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr)) {
            output_ended = true;  // every writer has closed it
            break;
        }
        if (available == 0) {
            Sleep(10);
            continue;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(read_end.get(), buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr)) {
            output_ended = true;
            break;
        }
        output.append(buffer, got);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const bool exited = output_ended && output.size() <= answer_limit &&
                        WaitForSingleObject(process.get(), static_cast<DWORD>(std::max<long long>(left, 0))) ==
                            WAIT_OBJECT_0;
    if (!exited) {
        if (!job.get() || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 5000);
        if (output.size() > answer_limit) return {std::nullopt, "it wrote more than a path"};
        return {std::nullopt, "it gave no answer within 5 s"};
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return {std::nullopt, windows_error_text(GetLastError())};
    if (code != 0) return {std::nullopt, "it ended with status " + std::to_string(code)};
    return {output, {}};
}

// The .exe pyenv-win's `pyenv which <name>` names for the shim, as it runs now.
ProgramToStart resolve_pyenv_win_shim(const std::filesystem::path& shim, const std::filesystem::path& pyenv_win) {
    const std::string shim_text = utf8_from_wide(shim.wstring());
    const std::string name = utf8_from_wide(shim.stem().wstring());
    const auto refused = [&](const std::string& why) {
        return ProgramToStart{std::nullopt, shim_text + " is a pyenv-win shim, and pyenv-win's `pyenv which " + name +
                                                "` named no program: " + why};
    };
    const std::string pyenv_bat = utf8_from_wide((pyenv_win / L"bin" / L"pyenv.bat").wstring());
    if (!is_file(pyenv_win / L"bin" / L"pyenv.bat")) return refused(pyenv_bat + " is missing");
    const auto line = cmd_exe_command_line(utf8_from_wide(system_cmd_exe()), pyenv_bat, {"which", name});
    if (!line) return refused("its path or the command's name holds characters cmd.exe would not take literally");
    const Answer answer = run_for_output(*line);
    if (!answer.output) return refused(answer.why_not);
    // cscript writes in a code page of its choosing; the one that names an existing program is the one it used.
    for (const UINT code_page : {static_cast<UINT>(CP_UTF8), GetOEMCP(), GetACP(), 1250u}) {
        const auto text = utf8_from_code_page(*answer.output, code_page);
        const auto program = text ? program_in_pyenv_which_answer(*text) : std::nullopt;
        const auto wide_program = program ? path_of(*program) : std::nullopt;
        if (wide_program && is_file(*wide_program)) return {program, {}};
    }
    const std::string first_line = answer.output->substr(0, answer.output->find_first_of("\r\n"));
    return refused("it answered '" + first_line.substr(0, 200) + "'");
}

// pyenv-win's answer for a shim, asked once per program run: it takes a second or more (two
// cscript runs), and what it depends on (our environment and working folder) stays as it is
// while we run. A refusal is remembered too, so a pyenv-win that hangs costs its 5 s once, not
// once per file.
ProgramToStart remembered_resolution(const std::filesystem::path& shim, const std::filesystem::path& pyenv_win) {
    static std::mutex guard;
    static std::map<std::wstring, ProgramToStart> answers;
    const std::lock_guard lock(guard);
    const auto known = answers.find(shim.wstring());
    if (known != answers.end()) return known->second;
    ProgramToStart answer = resolve_pyenv_win_shim(shim, pyenv_win);
    answers.emplace(shim.wstring(), answer);
    return answer;
}

}  // namespace

ProgramToStart program_to_start(const std::string& command) {
    const auto found = find_on_path(command);
    if (!found) return {std::nullopt, windows_error_text(ERROR_FILE_NOT_FOUND), true};
    if (!is_batch_file(*found)) return {found, {}};
    const auto wide_found = path_of(*found);
    if (const auto pyenv_win = wide_found ? pyenv_win_folder_of(*wide_found) : std::nullopt) {
        return remembered_resolution(*wide_found, *pyenv_win);
    }
    if (auto program = find_program_on_path(command)) return {program, {}};
    // Only a batch file to run is, for us, no program at all.
    return {std::nullopt,
            *found + " is a batch file, and no program (.exe, .com) of that name follows it on PATH; "
                     "batch files are not started",
            true};
}

}  // namespace zelbrim::board
