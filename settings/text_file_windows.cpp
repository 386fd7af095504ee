// Text files on Windows.
//
// Written: lines end with "\r\n", as Windows programs write text.
//
// Read "in the platform's default encoding": Windows has two candidates, the
// ANSI code page (what C's text mode and Python's open() assume, e.g. 1252)
// and UTF-8 (what Notepad saves since Windows 10, with or without a byte order
// mark). The files we write are ASCII, the same in both. For a file edited by
// hand we take it as UTF-8 when it is valid UTF-8 (text in a legacy code page
// with letters beyond ASCII almost never is), and otherwise convert it from
// the ANSI code page, so "Büro" saved by an old editor reads as "Büro" rather
// than failing. Notepad's UTF-8 byte order mark is left for the JSON reader,
// which skips it.

#include "settings/text_file.h"

#include "view/windows_text.h"

#include <windows.h>

namespace zelbrim::settings {

const char* text_line_ending() { return "\r\n"; }

std::string text_from_file_bytes(std::string bytes) {
    if (bytes.empty() || wide_from_utf8(bytes)) return bytes;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return bytes;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
    return utf8_from_wide(wide);
}

}  // namespace zelbrim::settings
