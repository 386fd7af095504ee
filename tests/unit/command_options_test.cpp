// Reading the command line's words: every command and option form, and each
// mistake refused with the line that names it.
#include "app/cli/command_options.h"

#include <gtest/gtest.h>

namespace zelbrim::cli {
namespace {

using Words = std::vector<std::string>;

// Gives the refusal's text, or "(accepted)" when the words parsed as a command. A mistake that
// slips through then shows up as a plain text mismatch instead of a null pointer being followed.
std::string error_of(const Words& words) {
    const ParsedCommand parsed = parse_command_line(words);
    const auto* error = std::get_if<UsageError>(&parsed);
    return error ? error->message : "(accepted)";
}

TEST(CommandOptions, HelpAndVersion) {
    // The last two cases put the help option after a command, and after a complete option with its
    // value: help wins over the command it follows.
    for (const Words& words : {Words{"--help"}, Words{"-h"}, Words{"list", "--help"}, Words{"upload", "--ip", "1.2.3.4", "-h"}}) {
        EXPECT_TRUE(std::holds_alternative<HelpCommand>(parse_command_line(words))) << words.back();
    }
    EXPECT_TRUE(std::holds_alternative<VersionCommand>(parse_command_line({"--version"})));
}

TEST(CommandOptions, List) {
    // std::get throws std::bad_variant_access if the parser returned another alternative, a usage
    // error for instance, and GoogleTest reports that as a failure of this test.
    const auto plain = std::get<ListCommand>(parse_command_line({"list"}));
    EXPECT_FALSE(plain.json);
    EXPECT_TRUE(std::get<ListCommand>(parse_command_line({"list", "--json"})).json);
}

TEST(CommandOptions, UploadTakesEachOptionInBothForms) {
    // The two spellings are mixed in one command line, so a value taken from the wrong word would
    // shift the options after it. "my files" is one word here and must stay whole, space included.
    const auto upload = std::get<UploadCommand>(parse_command_line(
        {"upload", "--port", "/dev/ttyACM1", "--ip=10.0.0.5", "--subnet", "255.255.255.0", "--gateway=10.0.0.1",
         "--folder", "my files"}));
    EXPECT_EQ(upload.options.port, "/dev/ttyACM1");
    EXPECT_EQ(upload.options.ip, "10.0.0.5");
    EXPECT_EQ(upload.options.subnet, "255.255.255.0");
    EXPECT_EQ(upload.options.gateway, "10.0.0.1");
    EXPECT_EQ(upload.options.folder, "my files");
    EXPECT_FALSE(upload.options.wait);
    const auto waiting = std::get<UploadCommand>(parse_command_line({"upload", "--wait=2.5"}));
    EXPECT_EQ(waiting.options.wait, std::chrono::milliseconds(2500));
    const auto bare = std::get<UploadCommand>(parse_command_line({"upload"}));
    // An option that was not given is empty, not a default value, so the code using the options
    // can tell the two apart.
    EXPECT_FALSE(bare.options.port || bare.options.ip || bare.options.folder || bare.options.wait);
}

TEST(CommandOptions, WaitSeconds) {
    // Seconds become whole milliseconds: "1.25" gives 1250, and "2.0004", which is 2000.4 ms,
    // gives 2000. The largest case has nine digits; its result no longer fits in 32 bits, hence
    // long long. One second more is refused in MistakesAreNamed.
    const std::pair<const char*, long long> cases[] = {{"0", 0}, {"3", 3000}, {"0.5", 500}, {"1.25", 1250},
                                                       {"2.0004", 2000}, {"999999999", 999999999000LL}};
    for (const auto& [text, milliseconds] : cases) {
        const auto upload = std::get<UploadCommand>(parse_command_line({"upload", "--wait", text}));
        EXPECT_EQ(upload.options.wait, std::chrono::milliseconds(milliseconds)) << text;
    }
}

TEST(CommandOptions, MistakesAreNamed) {
    // Expected texts are compared whole, so changing the wording of a message means changing it
    // here too. In the last case the option holds an escape character, which must come out as '?':
    // printed raw, it would start a terminal control sequence that clears the screen.
    const std::pair<Words, const char*> cases[] = {
        {{"frob"}, "zelbrim: unknown command 'frob'"},
        {{"--frob"}, "zelbrim: unknown option '--frob'"},
        {{"list", "--ip", "1.2.3.4"}, "zelbrim: list: unknown option '--ip'"},
        {{"list", "extra"}, "zelbrim: list: unexpected argument 'extra'"},
        {{"upload", "--colour", "red"}, "zelbrim: upload: unknown option '--colour'"},
        {{"upload", "--ip"}, "zelbrim: upload: --ip needs a value"},
        {{"upload", "--ip", "1.2.3.4", "--ip", "1.2.3.5"}, "zelbrim: upload: --ip given twice"},
        {{"upload", "/dev/ttyACM0"}, "zelbrim: upload: unexpected argument '/dev/ttyACM0'"},
        {{"upload", "--port="}, "zelbrim: upload: --port needs a port name"},
        {{"upload", "--folder", ""}, "zelbrim: upload: --folder needs a folder"},
        {{"upload", "--wait", "-1"}, "zelbrim: upload: --wait: '-1' is not a number of seconds"},
        {{"upload", "--wait", "1e3"}, "zelbrim: upload: --wait: '1e3' is not a number of seconds"},
        {{"upload", "--wait", "3."}, "zelbrim: upload: --wait: '3.' is not a number of seconds"},
        {{"upload", "--wait", "1000000000"}, "zelbrim: upload: --wait: '1000000000' is not a number of seconds"},
        {{"upload", "--port", "COM5", "--wait", "3"},
         "zelbrim: upload: --wait is for a board to appear; with --port there is none to wait for"},
        {{"upload", "--colour\x1b[2J"}, "zelbrim: upload: unknown option '--colour?[2J'"},
    };
    for (const auto& [words, message] : cases) EXPECT_EQ(error_of(words), message) << words.back();
}

TEST(CommandOptions, UsageNamesBothCommandsAndEveryOption) {
    const std::string usage = usage_text();
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with "Usage:".
    EXPECT_EQ(usage.rfind("Usage:", 0), 0u);
    for (const char* word : {"list", "upload", "--json", "--port", "--ip", "--subnet", "--gateway", "--folder",
                             "--wait", "--help", "-h", "--version"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace zelbrim::cli
