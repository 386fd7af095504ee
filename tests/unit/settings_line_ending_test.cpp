// The written form with either line ending: only the lines' own ends change,
// never the escaped line breaks inside values, and the reader takes both.
#include "settings/settings_file.h"

#include <gtest/gtest.h>

namespace zelbrim::settings {
namespace {

const NetworkSettings with_line_breaks{"line1\nline2", "a\r\nb", ""};

TEST(SettingsLineEnding, OnlyTheLinesOwnEndsChange) {
    EXPECT_EQ(format_settings(with_line_breaks, "\r\n"),
              "{\r\n    \"ip\": \"line1\\nline2\",\r\n    \"subnet\": \"a\\r\\nb\",\r\n    \"gateway\": \"\"\r\n}");
    EXPECT_EQ(format_settings(with_line_breaks, "\n"),
              "{\n    \"ip\": \"line1\\nline2\",\n    \"subnet\": \"a\\r\\nb\",\n    \"gateway\": \"\"\n}");
}

TEST(SettingsLineEnding, EitherFormReadsBackAsTheSameText) {
    for (const char* ending : {"\r\n", "\n"}) {
        const ReadResult back = parse_settings(format_settings(with_line_breaks, ending));
        ASSERT_EQ(back.status, ReadResult::Status::loaded) << back.error;
        EXPECT_EQ(back.values.ip, with_line_breaks.ip);
        EXPECT_EQ(back.values.subnet, with_line_breaks.subnet);
        EXPECT_EQ(back.values.gateway, with_line_breaks.gateway);
    }
}

TEST(SettingsLineEnding, ThePlatformsEndingIsTheDefault) {
    const std::string platform = text_line_ending();
    EXPECT_TRUE(platform == "\n" || platform == "\r\n");
    EXPECT_EQ(format_settings(with_line_breaks), format_settings(with_line_breaks, platform));
}

}  // namespace
}  // namespace zelbrim::settings
