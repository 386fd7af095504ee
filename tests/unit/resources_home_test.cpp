#include "app/resources_home.h"

#include "test_support.h"
#include "view/path_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace zelbrim {
namespace {

using testing_support::ScratchFolder;

// Four folders side by side: where the program is started, where it lies, its build folder and
// its sources. Each case says which hold a Resources folder and which folder must be chosen.
struct Case {
    const char* name;
    std::vector<std::string> with_resources;
    const char* program;       // the program's folder: "program" or "build" (still in its build tree)
    bool knows_build_tree;     // false: a build that carries no build tree (the Windows zip)
    const char* expected;      // "" when none qualifies
};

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
                             std::string name;
                             for (char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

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
