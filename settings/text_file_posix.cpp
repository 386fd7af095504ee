/*
 * Supplies the POSIX text conventions: plain newlines, and bytes passed through unchanged.
 */
#include "settings/text_file.h"

namespace zelbrim::settings {

const char* text_line_ending() { return "\n"; }

std::string text_from_file_bytes(std::string bytes) { return bytes; }

}  // namespace zelbrim::settings
