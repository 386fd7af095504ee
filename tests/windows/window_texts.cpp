// window_texts TITLE: prints the texts of the top-level window called TITLE and of its child
// controls, for tests that look at a native dialog (a message box) from outside the program.
// Output: records "class\x1ftext" in UTF-8, each ended by a NUL byte; an icon control's text is
// "(icon)" (which icon cannot be told from another process under Wine). Exit status 1 when no
// window has that title.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

std::string record(HWND window) {
    wchar_t class_name[256] = {};
    GetClassNameW(window, class_name, 256);
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    const bool icon = (GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                      std::wstring(class_name) == L"Static";
    return utf8(class_name) + '\x1f' + (icon ? std::string("(icon)") : utf8(text)) + '\0';
}

BOOL CALLBACK add_child(HWND child, LPARAM output) {
    *reinterpret_cast<std::string*>(output) += record(child);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    HWND window = FindWindowW(nullptr, argv[1]);
    if (!window) return 1;
    std::string output = record(window);
    EnumChildWindows(window, add_child, reinterpret_cast<LPARAM>(&output));
    // Raw bytes: the C runtime's text mode would turn \n into \r\n.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), output.data(), static_cast<DWORD>(output.size()), &written, nullptr);
    return 0;
}
