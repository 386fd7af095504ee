#pragma once
// The start of every front end of the program: find the folder that holds
// Resources (resources_home.h, with the user's own copy made at the first
// start) and make it the working folder.

#include <filesystem>
#include <optional>

namespace zelbrim {

struct StartFolder {
    std::filesystem::path folder;  // the folder that holds Resources
    bool made_own_copy = false;    // the user's own copy was made at this start: say where it is
};

// The folder that holds Resources, found or made, without entering it (the
// command line keeps its working folder). Nothing, with the reason reported
// (view/error_report.h), when there is no Resources to be found or made: then
// the program cannot start.
std::optional<StartFolder> find_resources_start();

// find_resources_start(), and its folder made the working folder (the window's start).
std::optional<StartFolder> enter_resources_home();

}  // namespace zelbrim
