#pragma once
// The platform's conventions for text files (text_file_posix.cpp,
// text_file_windows.cpp): the line ending a text file is written with, and
// how the bytes of a text file become our UTF-8 text.

#include <string>

namespace zelbrim::settings {

// "\n" on POSIX systems, "\r\n" on Windows.
const char* text_line_ending();

// The text of a file read "in the platform's default encoding". POSIX: the
// locale's encoding, which is UTF-8 on every system we run on, so the bytes as
// they are. Windows: see text_file_windows.cpp. A UTF-8 byte order mark is
// kept; the JSON reader skips it.
std::string text_from_file_bytes(std::string bytes);

}  // namespace zelbrim::settings
