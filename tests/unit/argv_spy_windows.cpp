// A tiny Windows program for the process tests: writes the argument vector it
// received, as the system's own CommandLineToArgvW parses its command line, to
// the file named by ZELBRIM_SPY_OUTPUT (UTF-8, each word followed by a NUL),
// then behaves as ZELBRIM_SPY_DO says: "exit N", "status N" (ends as an
// exception would, with that NTSTATUS code), "sleep" (never ends by itself),
// "say TEXT" (writes TEXT to standard output).
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    return narrow;  // keeps the terminating NUL as the separator
}

void write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::string received;
    for (int i = 0; i < count; ++i) received += utf8(words[i]);
    LocalFree(words);
    const std::wstring output = variable(L"ZELBRIM_SPY_OUTPUT");
    if (!output.empty()) write_file(output, received);

    const std::wstring action = variable(L"ZELBRIM_SPY_DO");
    if (action.rfind(L"exit ", 0) == 0) return std::wcstol(action.c_str() + 5, nullptr, 0);
    if (action.rfind(L"status ", 0) == 0) {
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(std::wcstoul(action.c_str() + 7, nullptr, 0)));
    }
    if (action == L"sleep") Sleep(INFINITE);
    if (action.rfind(L"say ", 0) == 0) {
        const std::string text = utf8(action.c_str() + 4);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size() - 1), &written, nullptr);
    }
    return 0;
}
