// Without a standard error handle (no console to attach to, nothing
// redirected: a double-click) the text would be lost, so it goes to a
// message box. A native box, not Tk's: Tk may be what failed at start-up.
// Task-modal, so the window behind it takes no input meanwhile, just as with
// Tk's own boxes.
#include "view/error_report.h"

#include "view/windows_text.h"

#include <windows.h>

#include <iostream>

namespace zelbrim {
namespace {

bool has_standard_error() {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Text that is not valid UTF-8 still shows, with its odd bytes replaced.
std::wstring box_text(const std::string& text) {
    if (auto wide = wide_from_utf8(text)) return *wide;
    std::wstring shown;
    for (unsigned char c : text) shown += c < 0x80 ? static_cast<wchar_t>(c) : L'\uFFFD';
    return shown;
}

}  // namespace

void report_error(const std::string& text) {
    if (has_standard_error()) {
        std::cerr << text << std::endl;
        return;
    }
    MessageBoxW(nullptr, box_text(text).c_str(), L"Zelbrim", MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

void write_error_line(const std::string& text) {
    if (has_standard_error()) std::cerr << text << std::endl;
}

}  // namespace zelbrim
