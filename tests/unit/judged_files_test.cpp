// Files judged for the upload, and the settings file reached, through the
// platform's walk (one part at a time from held folders) with no link on the
// way: what every user's plain upload folder looks like.
#include "settings/settings_file.h"
#include "settings/trusted_links.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

namespace zelbrim::settings {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

TEST(JudgedFiles, ARegularFileIsTrustedAndAnythingElseIsNoFile) {
    ScratchFolder folder;
    write_bytes(folder / "main.py", "print(1)\n");
    fs::create_directory(folder / "lib");
    const JudgedFile main = judge_file(folder / "main.py");
    ASSERT_EQ(main.verdict, JudgedFile::Verdict::trusted) << main.why.value_or("");
    EXPECT_EQ(main.size, 9u);
    EXPECT_FALSE(main.why);

    // The same file by another spelling of its path is the same file.
    const JudgedFile again = judge_file(folder.path() / "lib" / ".." / "." / "main.py");
    EXPECT_EQ(again.verdict, JudgedFile::Verdict::trusted);
    EXPECT_EQ(again.identity, main.identity);

    for (const fs::path& none : {folder / "lib", folder / "missing.py", folder.path() / "gone" / "main.py",
                                 folder.path() / "main.py" / "inside"}) {
        const JudgedFile judged = judge_file(none);
        EXPECT_EQ(judged.verdict, JudgedFile::Verdict::not_a_file) << none.string() << ": " << judged.why.value_or("");
    }

    // A file put in another's place is another file.
    fs::remove(folder / "main.py");
    write_bytes(folder / "other.py", "x");
    write_bytes(folder / "main.py", "print(1)\n");
    EXPECT_NE(judge_file(folder / "main.py").identity, main.identity);
}

// Our own file with a second name is ours under both: copied, the same file.
TEST(JudgedFiles, AHardLinkToOurOwnFileIsTrusted) {
    ScratchFolder folder;
    write_bytes(folder / "main.py", "print(2)\n");
    fs::create_hard_link(folder / "main.py", folder / "copy.py");
    const JudgedFile first = judge_file(folder / "main.py");
    const JudgedFile second = judge_file(folder / "copy.py");
    ASSERT_EQ(first.verdict, JudgedFile::Verdict::trusted) << first.why.value_or("");
    ASSERT_EQ(second.verdict, JudgedFile::Verdict::trusted) << second.why.value_or("");
    EXPECT_EQ(first.identity, second.identity);
}

// The settings file is read and saved through a path spelt with "." and "..".
TEST(JudgedFiles, SettingsAreReadAndSavedThroughDotsInThePath) {
    ScratchFolder folder;
    fs::create_directory(folder / "RP2040");
    const fs::path spelt = folder.path() / "RP2040" / ".." / "RP2040" / "." / "config.json";
    ASSERT_EQ(write_settings(spelt, {"10.0.0.2", "255.0.0.0", "10.0.0.1"}), std::nullopt);
    const ReadResult read = read_settings(folder / "RP2040" / "config.json");
    ASSERT_EQ(read.status, ReadResult::Status::loaded) << read.error;
    EXPECT_EQ(read.values.ip, "10.0.0.2");
    EXPECT_EQ(read_settings(spelt).values.gateway, "10.0.0.1");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"RP2040"});
}

}  // namespace
}  // namespace zelbrim::settings
