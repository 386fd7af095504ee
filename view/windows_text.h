#pragma once
// Windows only: our UTF-8 text to and from the UTF-16 the system's wide
// functions take, and the system's own description of an error code.

#include <optional>
#include <string>

namespace zelbrim {

// Nothing when the text is not valid UTF-8 (it could not name anything).
std::optional<std::wstring> wide_from_utf8(const std::string& text);
// Unpaired surrogates (possible in file names) become U+FFFD.
std::string utf8_from_wide(const std::wstring& text);
// FormatMessageW's text for a GetLastError() code, without its trailing line break.
std::string windows_error_text(unsigned long code);

}  // namespace zelbrim
