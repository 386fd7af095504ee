// Between file and fields: what the user is told and what the fields end up holding.
#include "settings/settings_form.h"
#include "settings/text_file.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

namespace zelbrim::settings {
namespace {

using testing_support::read_bytes;
using testing_support::RecordedMessage;
using testing_support::RecordingBoxes;
using testing_support::RecordingFields;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// The written form is given with "\n"; the file has the platform's line ending.
std::string with_platform_line_ending(const std::string& text) {
    std::string result;
    for (char c : text) result += c == '\n' ? std::string(text_line_ending()) : std::string(1, c);
    return result;
}

class SettingsForm : public ::testing::Test {
protected:
    std::filesystem::path config() const { return folder / "config.json"; }
    std::string folder_path() const { return folder.path().string(); }

    ScratchFolder folder;
    RecordingFields fields;
    RecordingBoxes boxes;
};

TEST_F(SettingsForm, LoadFillsFieldsAndMissingMembersStayEmpty) {
    write_bytes(config(), R"({"ip": "10.1.1.1", "other": 1})");
    load_config(config(), folder_path(), fields, boxes);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(fields.values[SettingsField::ip], "10.1.1.1");
    EXPECT_EQ(fields.values.count(SettingsField::subnet), 0u);

    // The next save writes all three, the missing ones empty, and drops the others.
    testing_support::save_fields(config(), fields, boxes);
    EXPECT_EQ(read_bytes(config()),
              with_platform_line_ending("{\n    \"ip\": \"10.1.1.1\",\n    \"subnet\": \"\",\n    \"gateway\": \"\"\n}"));
}

TEST_F(SettingsForm, LoadWarnsWhenTheFileIsMissingOrAFolder) {
    load_config(config(), folder_path(), fields, boxes);
    std::filesystem::create_directory(config());
    load_config(config(), folder_path(), fields, boxes);
    const RecordedMessage warning{MessageKind::warning, "Missing File", "No config.json found in " + folder_path()};
    EXPECT_EQ(boxes.messages, (std::vector<RecordedMessage>{warning, warning}));
    EXPECT_TRUE(fields.values.empty());
}

TEST_F(SettingsForm, LoadReportsABrokenFileWithTheParsersWords) {
    write_bytes(config(), "[1, 2]");
    load_config(config(), folder_path(), fields, boxes);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].kind, MessageKind::error);
    EXPECT_EQ(boxes.messages[0].title, "Error");
    EXPECT_EQ(boxes.messages[0].text, "Failed to read config.json:\nthe file holds an array, not a JSON object");
    EXPECT_TRUE(fields.values.empty());
}

TEST_F(SettingsForm, SaveTakesTheFieldsUnchanged) {
    fields.values = {{SettingsField::ip, " 10.0.0.1 "}, {SettingsField::subnet, "x\"y"},
                     {SettingsField::gateway, "\xf0\x9f\x98\x80"}};
    testing_support::save_fields(config(), fields, boxes);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(read_bytes(config()), with_platform_line_ending("{\n    \"ip\": \" 10.0.0.1 \",\n    \"subnet\": \"x\\\"y\",\n"
                                                              "    \"gateway\": \"\\ud83d\\ude00\"\n}"));
}

TEST_F(SettingsForm, SaveFailureIsReportedWithTheSystemsDescription) {
    std::filesystem::create_directory(config());
    testing_support::save_fields(config(), fields, boxes);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].title, "Error");
    // The description is the system's own words, which differ by platform ("Is a directory" on
    // Linux, checked with the settings file's POSIX tests; "Access denied" or similar on Windows).
    const std::string expected_start = "Failed to save config.json:\n" + config().string() + ": ";
    const std::string& text = boxes.messages[0].text;
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
    EXPECT_GT(text.size(), expected_start.size()) << text;
}

}  // namespace
}  // namespace zelbrim::settings
