// The settings file: what reading makes of any content, and text that cannot be
// written. The exact written form and real write failures are in
// settings_file_posix_test.cpp (LF) and the Windows tests (CRLF).
#include "settings/settings_file.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

namespace zelbrim::settings {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// Runs read_settings over a table of file contents, then checks a path with no file behind it and
// a write that must be refused. Each table row is written byte for byte to config.json in a
// scratch folder of its own, read back, and compared on status, the three values and the error
// text. Rows share no state, so they can be added or reordered freely.
struct ReadCase {
    // Becomes part of the generated test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string content;
    ReadResult::Status status;
    // Given in the order ip, subnet, gateway. An absent member is nullopt, while a JSON null is
    // the text "null".
    StoredSettings values;
    // Matched as a substring, so the wording around it may change without breaking the row.
    const char* error_contains;
};

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, GivesTheFieldsTextOrTheParsersOwnDescription) {
    const ReadCase& c = GetParam();
    ScratchFolder folder;
    write_bytes(folder / "config.json", c.content);
    const ReadResult result = read_settings(folder / "config.json");
    // These checks don't stop at the first mismatch, so a wrong status still gets the error text
    // printed by the last one.
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.values.ip, c.values.ip);
    EXPECT_EQ(result.values.subnet, c.values.subnet);
    EXPECT_EQ(result.values.gateway, c.values.gateway);
    EXPECT_NE(result.error.find(c.error_contains), std::string::npos) << result.error;
}

using S = ReadResult::Status;

// A depth of 3 gives [[[]]]. With no spaces inside, the same text serves as file content and as
// the expected value.
std::string nested_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"ip": [[...]]} with the given number of levels, the object itself counting as one.
std::string nested_ip(int levels) { return "{\"ip\": " + nested_array(levels - 1) + "}"; }
INSTANTIATE_TEST_SUITE_P(
    Contents, Reading,
    ::testing::Values(
        ReadCase{"all_three", R"({"ip": "1.2.3.4", "subnet": "255.0.0.0", "gateway": "1.0.0.1"})", S::loaded,
                 {"1.2.3.4", "255.0.0.0", "1.0.0.1"}, ""},
        ReadCase{"only_ip", R"({"ip": "10.0.0.9"})", S::loaded, {"10.0.0.9", std::nullopt, std::nullopt}, ""},
        ReadCase{"extra_members_ignored", R"({"ssid": "x", "gateway": "g", "dns": [1], "ip": "i"})", S::loaded,
                 {"i", std::nullopt, "g"}, ""},
        ReadCase{"non_string_values_as_json_text", R"({"ip": 5, "subnet": true, "gateway": null})", S::loaded,
                 {"5", "true", "null"}, ""},
        ReadCase{"array_and_object_values", R"({"ip": [1,2], "subnet": {"a": "\u00e9"}, "gateway": 1.5})",
                 S::loaded, {"[1,2]", "{\"a\":\"\xc3\xa9\"}", "1.5"}, ""},
        ReadCase{"escapes_decoded", R"({"ip": "\ud83d\ude00 \"q\" \\ \n"})", S::loaded,
                 {"\xf0\x9f\x98\x80 \"q\" \\ \n", std::nullopt, std::nullopt}, ""},
        ReadCase{"utf8_bom_tolerated", "\xef\xbb\xbf{\"ip\": \"b\"}", S::loaded, {"b", std::nullopt, std::nullopt}, ""},
        ReadCase{"empty_file", "", S::failed, {}, "unexpected end of input"},
        ReadCase{"json_array", R"(["1.2.3.4"])", S::failed, {}, "array, not a JSON object"},
        ReadCase{"json_string", R"("1.2.3.4")", S::failed, {}, "string, not a JSON object"},
        ReadCase{"invalid_json", R"({"ip": "1.2.3.4",})", S::failed, {}, "parse error"},
        ReadCase{"truncated", R"({"ip": "1.2)", S::failed, {}, "parse error"},
        // Found by fuzzing: a number beyond a double once ended the program.
        ReadCase{"number_out_of_range", R"({"ip": 1E400})", S::failed, {}, "number overflow"},
        ReadCase{"nested_to_the_limit", nested_ip(max_settings_nesting), S::loaded,
                 {nested_array(max_settings_nesting - 1), std::nullopt, std::nullopt}, ""},
        ReadCase{"nested_one_level_too_deep", nested_ip(max_settings_nesting + 1), S::failed, {}, "levels deep"},
        // Found in review: 100,000 levels once ended the program while its value was turned into text.
        ReadCase{"nested_100000_deep", nested_ip(100'000), S::failed, {}, "nests values more than 512 levels deep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reading, MissingFileOrFolderAtThePathIsMissingNotAnError) {
    ScratchFolder folder;
    EXPECT_EQ(read_settings(folder / "config.json").status, ReadResult::Status::missing);
    // A folder now has the file's own name, so the path exists but still holds no settings to
    // read.
    std::filesystem::create_directory(folder / "config.json");
    EXPECT_EQ(read_settings(folder / "config.json").status, ReadResult::Status::missing);
}

TEST(Writing, TextThatIsNotUtf8IsRefusedBeforeTouchingTheFile) {
    ScratchFolder folder;
    write_bytes(folder / "config.json", "old");
    // The three bytes follow the UTF-8 bit pattern for U+D800 (0xD, 0x20 and 0x00 joined as 4, 6
    // and 6 bits), which UTF-8 forbids.
    const auto error = write_settings(folder / "config.json", {"\xed\xa0\x80", "", ""});  // lone surrogate
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(read_bytes(folder / "config.json"), "old");
    // A leftover temporary file would show up here as a second name.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace zelbrim::settings
