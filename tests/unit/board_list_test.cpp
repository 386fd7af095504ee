// What `zelbrim list` prints: every supported board in enumeration order, as lines and as JSON.
#include "app/cli/list_command.h"

#include <gtest/gtest.h>

namespace zelbrim::cli {
namespace {

using board::SerialPortInfo;
using board::UsbIds;

// Two of the four ports stay out: ttyS0 has no USB ids at all, and the ids 239A:80F4 are not
// matched although their vendor also appears in a listed board. ACM3 comes before ACM1 because the
// input order is kept; sorting by name would turn the two around.
TEST(BoardList, EverySupportedPortInOrderAsLinesAndJson) {
    const std::vector<SerialPortInfo> ports = {
        {"/dev/ttyS0", std::nullopt},
        {"/dev/ttyACM3", UsbIds{0x2E8A, 0x0005}},
        {"/dev/ttyACM0", UsbIds{0x239A, 0x80F4}},
        {"/dev/ttyACM1", UsbIds{0x239A, 0x80F2}},
    };
    const auto boards = board::find_supported_ports(ports);
    EXPECT_EQ(board_lines(boards), "/dev/ttyACM3\tRP2350\t2E8A:0005\n/dev/ttyACM1\tRP2040\t239A:80F2\n");
    EXPECT_EQ(board_json(boards),
              "[\n"
              "  {\n    \"port\": \"/dev/ttyACM3\",\n    \"board\": \"RP2350\",\n    \"vid\": \"2E8A\",\n    \"pid\": \"0005\"\n  },\n"
              "  {\n    \"port\": \"/dev/ttyACM1\",\n    \"board\": \"RP2040\",\n    \"vid\": \"239A\",\n    \"pid\": \"80F2\"\n  }\n"
              "]\n");
    // The window's board is the first of the list.
    EXPECT_EQ(board::find_supported_port(ports)->port, "/dev/ttyACM3");
}

TEST(BoardList, NoneIsAnEmptyArray) {
    EXPECT_EQ(board_lines({}), "");
    // The JSON form stays a complete document even with no boards, so a script can parse it
    // without a special case, while the line form prints nothing at all.
    EXPECT_EQ(board_json({}), "[]\n");
}

TEST(BoardList, PortNameThatIsNotUtf8IsStillListed) {
    // The byte 0xFF can never occur in UTF-8, which JSON text has to be. The port must still be
    // listed, with the replacement character U+FFFD (EF BF BD) where that byte stood.
    const auto boards = board::find_supported_ports(std::vector<SerialPortInfo>{{"/dev/tty\xff", UsbIds{0x239A, 0x80F2}}});
    EXPECT_NE(board_json(boards).find("\"/dev/tty\xef\xbf\xbd\""), std::string::npos);
}

}  // namespace
}  // namespace zelbrim::cli
