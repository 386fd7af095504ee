// mpremote.exe for the tests under Wine: plays the board tool as zelbrim.exe
// starts it, without Python or a board.
//
// ZELBRIM_STAND_IN_FOLDER names a folder (a Windows path) where it
//   - appends to calls.jsonl its argument vector as CommandLineToArgvW gives
//     it: one JSON array of UTF-8 strings per line, one line per run;
//   - reads script.txt: line N says how run N ends, "exit CODE", "hang"
//     (sleeps far past any time limit) or "crash" (an access violation);
//     a run without a line exits with 0;
//   - appends to consoles.txt what console it runs in: "hidden" (one without
//     a window), "window" (one the user sees) or "none";
//   - for a copy that exits with 0 ("fs cp LOCAL :NAME"), stores the bytes of
//     LOCAL as board\NAME, the board's file system; a LOCAL that cannot be
//     read fails the copy with 1, as mpremote would.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string json_string(const std::wstring& word) {
    std::string out = "\"";
    for (unsigned char c : utf8(word)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool read_file(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bytes.clear();
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return ok;
}

bool write_file(const std::wstring& path, const std::string& bytes, bool append) {
    HANDLE file = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

void say(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Line `number` (from 1) of script.txt, without its line ending; "" when there is none.
std::string script_line(const std::wstring& folder, std::size_t number) {
    std::string script;
    if (!read_file(folder + L"\\script.txt", script)) return {};
    std::size_t start = 0;
    for (std::size_t line = 1; start <= script.size(); ++line) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        if (line == number) {
            std::string text = script.substr(start, end - start);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            return text;
        }
        start = end + 1;
    }
    return {};
}

LONG WINAPI end_at_once(EXCEPTION_POINTERS*) {
    // No debugger and no crash dialog: the process ends with the exception's code, as a crash does.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> argv(words, words + count);
    LocalFree(words);

    const std::wstring folder = variable(L"ZELBRIM_STAND_IN_FOLDER");
    if (folder.empty()) {
        say("mpremote stand-in: ZELBRIM_STAND_IN_FOLDER is not set\n");
        return 99;
    }
    std::string line = "[";
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ',';
        line += json_string(argv[i]);
    }
    line += "]\n";
    if (!write_file(folder + L"\\calls.jsonl", line, true)) {
        say("mpremote stand-in: cannot record the call\n");
        return 98;
    }
    const HWND console_window = GetConsoleWindow();
    std::string console = GetConsoleCP() == 0                                   ? "none"
                          : console_window && IsWindowVisible(console_window) ? "window"
                                                                              : "hidden";
    // And who else is attached to it: its processes' ids, or "-" when none are known.
    DWORD attached[64];
    DWORD attached_count = GetConsoleCP() == 0 ? 0 : GetConsoleProcessList(attached, 64);
    if (attached_count > 64) attached_count = 0;  // more than fit: none were written
    console += ' ';
    for (DWORD i = 0; i < attached_count; ++i) {
        if (i > 0) console += ',';
        console += std::to_string(attached[i]);
    }
    console += attached_count == 0 ? "-\n" : "\n";
    write_file(folder + L"\\consoles.txt", console, true);
    std::string calls;
    read_file(folder + L"\\calls.jsonl", calls);
    std::size_t number = 0;
    for (char c : calls) number += c == '\n';

    const std::string action = script_line(folder, number);
    if (action == "hang") {
        Sleep(600000);
        return 0;
    }
    if (action == "crash") {
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
        SetUnhandledExceptionFilter(end_at_once);
        *static_cast<volatile int*>(nullptr) = 1;
        return 97;
    }
    if (action.rfind("exit ", 0) == 0 && action != "exit 0") return std::atoi(action.c_str() + 5);

    if (argv.size() == 7 && argv[3] == L"fs" && argv[4] == L"cp" && argv[6].rfind(L":", 0) == 0) {
        std::string bytes;
        if (!read_file(argv[5], bytes)) {
            say("mpremote stand-in: cannot read " + utf8(argv[5]) + "\n");
            return 1;
        }
        if (!write_file(folder + L"\\board\\" + argv[6].substr(1), bytes, false)) {
            say("mpremote stand-in: cannot store " + utf8(argv[6]) + "\n");
            return 96;
        }
    }
    return 0;
}
