/*
 * Checks a registry value's type, then cuts its text at the first NUL; unterminated text is kept
 * whole.
 */
#include "board/port_name_text.h"

namespace zelbrim::board {

std::optional<std::u16string> port_name_from_registry(unsigned long type, const std::u16string& data) {
    if (type != registry_string && type != registry_expand_string) return std::nullopt;
    std::u16string name = data.substr(0, data.find(u'\0'));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace zelbrim::board
