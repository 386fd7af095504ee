#pragma once
// The user's own copy of the Resources installed with the program, made once,
// at the first start, and never touched again: the user's settings and board
// files live there.

#include <filesystem>
#include <string>

namespace zelbrim {

// Makes folder/Resources a copy of template_resources (the folder is made too).
// The copy is built in a hidden sibling and renamed into place only when it is
// whole, so an interrupted copy never leaves a Resources that looks complete; a
// Resources that is there already, made by the user or by another start at the
// same moment, is never written to. Returns "" when folder/Resources holds a
// folder afterwards, else the reason it could not be made.
std::string make_resources_copy(const std::filesystem::path& template_resources, const std::filesystem::path& folder);

}  // namespace zelbrim
