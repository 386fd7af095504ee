/*
 * Checks where the program looks for its Resources folder and what happens when none is there. The
 * folders go into resources_places, which gives an ordered list; find_resources_home takes the
 * first entry that holds the folder, and find_or_make_resources_home can also fill the last entry,
 * the user's own copy, from a template. The same list feeds resources_missing_message, so the text
 * names the places in the order they were searched. Each test builds its own tree in a
 * ScratchFolder.
 */
#include "app/resources_home.h"

#include "app/resources_copy.h"

#include "test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace zelbrim {
namespace {

using testing_support::ScratchFolder;

// Four folders side by side: where the program is started, where it lies, its build folder and
// its sources. Each case says which hold a Resources folder and which folder must be chosen.
struct Case {
    // Also the test's name once the generator below has replaced spaces and punctuation, so two
    // names must still differ after that.
    const char* name;
    std::vector<std::string> with_resources;
    const char* program;       // the program's folder: "program" or "build" (still in its build tree)
    bool knows_build_tree;     // false: a build that carries no build tree (the Windows zip)
    const char* expected;      // "" when none qualifies
};

// A Resources in "source" is taken when the program is "build" but not when it is "program": the
// sources count only for a program lying in the known build folder.
const Case cases[] = {
    {"working folder first", {"work", "program"}, "program", true, "work"},
    {"program's folder next", {"program", "source"}, "program", true, "program"},
    {"sources for a program in its build tree", {"source"}, "build", true, "source"},
    {"build folder before the sources", {"build", "source"}, "build", true, "build"},
    {"no sources for a copy out of its build tree", {"source"}, "program", true, ""},
    {"no sources for a build that knows no build tree", {"source"}, "build", false, ""},
    {"nowhere", {}, "build", true, ""},
};

class ResourcesHome : public ::testing::TestWithParam<Case> {};

TEST_P(ResourcesHome, TakesTheFirstFolderThatHoldsResources) {
    const Case& c = GetParam();
    ScratchFolder scratch;
    // All four exist in each case, so only a Resources inside them can decide the choice. The next
    // loop needs them too, as create_directory makes one level only.
    for (const char* name : {"work", "program", "build", "source"}) std::filesystem::create_directory(scratch / name);
    for (const std::string& name : c.with_resources) std::filesystem::create_directory(scratch / name / "Resources");

    const auto places = resources_places(scratch / "work", scratch / c.program,
                                         c.knows_build_tree ? scratch / "build" : std::filesystem::path(),
                                         c.knows_build_tree ? scratch / "source" : std::filesystem::path());
    const auto home = find_resources_home(places);
    if (std::string(c.expected).empty()) {
        EXPECT_FALSE(home.has_value()) << home->string();
    } else {
        ASSERT_TRUE(home.has_value());
        EXPECT_EQ(*home, scratch / c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResourcesHome, ::testing::ValuesIn(cases),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores here:
                             // "program's folder next" becomes program_s_folder_next.
                             std::string name;
                             for (char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// The working folder comes first and has an entry called Resources, but a regular file; the search
// must pass it over and go on to the program's folder. A mere test for existence would stop too
// early.
TEST(ResourcesHomeFile, AFileNamedResourcesIsNotTheFolder) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "work");
    std::filesystem::create_directories(scratch / "program" / "Resources");
    testing_support::write_bytes(scratch / "work" / "Resources", "not a folder");
    const auto home = find_resources_home(resources_places(scratch / "work", scratch / "program", {}, {}));
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(*home, scratch / "program");
}

// The build folder is recognised however its path is spelt, and a folder named twice is looked in
// once: here the program lies in its build folder and was started there.
TEST(ResourcesHomeMessage, NamesEachPlaceOnceInOrderThenHowToStart) {
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "build");
    std::filesystem::create_directories(scratch / "source");
    const auto build = scratch / "build";
    // The first three arguments are three spellings of one folder, so one line remains for it in
    // the message, under the first label. The sources follow because the program is recognised as
    // lying in its build folder.
    const auto places = resources_places(build, build / ".", scratch / "source" / ".." / "build", scratch / "source");
    EXPECT_FALSE(find_resources_home(places).has_value());
    EXPECT_EQ(resources_missing_message(places, "Start it right."),
              "zelbrim: cannot start: no Resources folder found. Looked for it in:\n"
              "  " + path_text(build / "Resources") + "  (the working folder)\n"
              "  " + path_text(scratch / "source" / "Resources") + "  (the sources the program was built from)\n"
              "Start it right.");
}

}  // namespace
}  // namespace zelbrim

namespace zelbrim {
namespace {

namespace fs = std::filesystem;

// An installed program (no build tree) with its template, started in a home folder.
struct Installed {
    // Declared first because members are initialised in order and the paths below are built from
    // it.
    ScratchFolder scratch;
    fs::path home = scratch / "home";
    fs::path program = scratch / "usr/bin";
    fs::path template_resources = scratch / "usr/share/zelbrim/Resources";
    // Not made by the constructor, nor is .local above it, so a first copy has to make the whole
    // chain of folders.
    fs::path own = scratch / "home/.local/share/zelbrim";

    Installed() {
        fs::create_directories(home);
        fs::create_directories(program);
        fs::create_directories(template_resources / "theme/dark");
        fs::create_directories(template_resources / "RP2040");
        testing_support::write_bytes(template_resources / "azure.tcl", "proc set_theme {mode} {}\n");
        // The length is given because the content holds a zero byte: read as a plain C string it
        // would end after four bytes instead of six.
        testing_support::write_bytes(template_resources / "theme/dark/button.png", std::string("\x89PNG\0\1", 6));
        testing_support::write_bytes(template_resources / "RP2040/config.json", "{\"ip\": \"192.168.1.50\"}\n");
        testing_support::write_bytes(template_resources / "RP2040/main.py", "import network\n");
    }
    // With build tree and sources empty, three places remain: the working folder, the program's
    // folder and own. The template is where the copy comes from, not a place to search.
    std::vector<ResourcesPlace> places(const fs::path& working) const {
        return resources_places(working, program, {}, {}, own, template_resources);
    }
};

// Every file under folder, as relative name -> content.
std::map<std::string, std::string> files_under(const fs::path& folder) {
    // A map sorts by name, so two trees compare equal whatever order the disk lists them in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Only regular files count; an empty folder missing from a copy would not show.
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = testing_support::read_bytes(entry.path());
    }
    return files;
}

TEST(OwnCopy, TheFirstStartCopiesTheTemplateWholeAndLaterStartsKeepTheUsersFiles) {
    Installed installed;
    const FoundResources first = find_or_make_resources_home(installed.places(installed.home));
    ASSERT_EQ(first.folder, installed.own) << first.copy_problem;
    EXPECT_TRUE(first.made_now);
    EXPECT_EQ(files_under(installed.own / "Resources"), files_under(installed.template_resources));
    // No half-made folder left beside it.
    std::vector<std::string> beside;
    // directory_iterator lists hidden names too, so a leftover partial folder would show up here.
    for (const auto& entry : fs::directory_iterator(installed.own)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Resources"});

    // The user edits a file and adds one; a new version of the template comes with the next package.
    testing_support::write_bytes(installed.own / "Resources/RP2040/config.json", "{\"ip\": \"10.0.0.7\"}\n");
    testing_support::write_bytes(installed.own / "Resources/RP2040/mine.py", "print('mine')\n");
    testing_support::write_bytes(installed.template_resources / "RP2040/config.json", "{\"ip\": \"192.168.9.9\"}\n");
    testing_support::write_bytes(installed.template_resources / "RP2040/new.py", "pass\n");
    const auto user_files = files_under(installed.own / "Resources");

    const FoundResources later = find_or_make_resources_home(installed.places(installed.home));
    ASSERT_EQ(later.folder, installed.own);
    EXPECT_FALSE(later.made_now);
    EXPECT_EQ(files_under(installed.own / "Resources"), user_files);
}

TEST(OwnCopy, ComesAfterEveryOtherPlace) {
    Installed installed;
    fs::create_directories(installed.home / "Resources");
    const auto places = installed.places(installed.home);
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places.back().folder, installed.own);
    const FoundResources home = find_or_make_resources_home(places);
    EXPECT_EQ(home.folder, installed.home);
    EXPECT_FALSE(home.made_now);
    EXPECT_FALSE(fs::exists(installed.own)) << "nothing is copied when Resources is found elsewhere";
}

// A copy cut short (the program killed, the disk full) leaves only a hidden folder, never a
// Resources that would be taken as whole at the next start, which makes a whole one.
TEST(OwnCopy, AnInterruptedCopyIsNeverTakenAsWhole) {
    Installed installed;
    // The user's folder is there but holds no Resources, so the search finds nothing and a copy is
    // made despite the leftover.
    fs::create_directories(installed.own / ".Resources-partial-1-2-3/RP2040");
    const FoundResources home = find_or_make_resources_home(installed.places(installed.home));
    ASSERT_EQ(home.folder, installed.own) << home.copy_problem;
    EXPECT_TRUE(home.made_now);
    EXPECT_EQ(files_under(installed.own / "Resources"), files_under(installed.template_resources));
}

TEST(OwnCopy, AResourcesFolderThereAlreadyIsNeverWrittenTo) {
    Installed installed;
    fs::create_directories(installed.own / "Resources");
    testing_support::write_bytes(installed.own / "Resources/notes.txt", "mine\n");
    // Called directly, since the search would find this folder and not get to copying. The empty
    // string means no problem: a Resources already there counts as success, even without the
    // template's files.
    EXPECT_EQ(make_resources_copy(installed.template_resources, installed.own), "");
    EXPECT_EQ(files_under(installed.own / "Resources"), (std::map<std::string, std::string>{{"notes.txt", "mine\n"}}));
}

TEST(OwnCopy, WhenNoCopyCanBeMadeTheMessageSaysWhy) {
    struct Case {
        const char* name;
        bool template_there;
        // A regular file in the folder's place makes creating it fail even for root, whom
        // permission bits would not stop.
        bool own_folder_is_a_file;
        const char* reason_starts;
    };
    const Case cases[] = {
        {"no template", false, false, "there is no Resources folder to copy at "},
        {"the user's folder cannot be made", true, true, "cannot make "},
    };
    for (const Case& c : cases) {
        Installed installed;
        if (!c.template_there) fs::remove_all(installed.template_resources);
        if (c.own_folder_is_a_file) {
            // The constructor stops at home, so the folders above must be made before the file can
            // be written.
            fs::create_directories(installed.own.parent_path());
            testing_support::write_bytes(installed.own, "a file");
        }
        const auto places = installed.places(installed.home);
        const FoundResources home = find_or_make_resources_home(places);
        EXPECT_FALSE(home.folder.has_value()) << c.name;
        // Searching back from position 0 can match only at the very start, so this is a
        // starts-with test.
        EXPECT_EQ(home.copy_problem.rfind(c.reason_starts, 0), 0u) << c.name << ": " << home.copy_problem;
        // Given a copy problem, the message gains a line on it between the places and the closing
        // hint. The user's own place is still listed, with the template it would be made from.
        EXPECT_EQ(resources_missing_message(places, "Start it right.", home.copy_problem),
                  "zelbrim: cannot start: no Resources folder found. Looked for it in:\n"
                  "  " + path_text(installed.home / "Resources") + "  (the working folder)\n"
                  "  " + path_text(installed.program / "Resources") + "  (the program's folder)\n"
                  "  " + path_text(installed.own / "Resources") + "  (your own copy, made at the first start from " +
                      path_text(installed.template_resources) + ")\n"
                  "Your own copy could not be made: " + home.copy_problem + "\n"
                  "Start it right.")
            << c.name;
    }
}

}  // namespace
}  // namespace zelbrim
