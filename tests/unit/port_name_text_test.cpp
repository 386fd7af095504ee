// COM names from the registry values drivers store, read as pyserial reads them.
#include "board/port_name_text.h"

#include <gtest/gtest.h>

namespace zelbrim::board {
namespace {

using namespace std::string_literals;

TEST(PortNameFromRegistry, TakesTheTextUpToItsFirstNulFromEitherStringType) {
    struct Case {
        unsigned long type;
        std::u16string data;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {registry_string, u"COM5"s, u"COM5"},
        {registry_string, u"COM5\0"s, u"COM5"},
        // A driver that stores its whole buffer: without the cut, the NUL would end up inside every
        // command line made with the name, and Windows would cut that line there.
        {registry_string, u"COM5\0JUNK\0"s, u"COM5"},
        {registry_string, u"COM12\0\0\0COM3"s, u"COM12"},
        {registry_expand_string, u"COM7\0"s, u"COM7"},
        // Stored as it is, as pyserial takes it: nothing expanded.
        {registry_expand_string, u"%PORT%"s, u"%PORT%"},
        {registry_string, u""s, std::nullopt},
        {registry_string, u"\0COM5"s, std::nullopt},
        {3 /* REG_BINARY */, u"COM5"s, std::nullopt},
        {4 /* REG_DWORD */, u"\x0005\0"s, std::nullopt},
        {7 /* REG_MULTI_SZ */, u"COM5\0\0"s, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port_name_from_registry(c.type, c.data), c.expected)
            << "type " << c.type << ", " << c.data.size() << " code units";
    }
}

}  // namespace
}  // namespace zelbrim::board
