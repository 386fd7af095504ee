#pragma once
// Names of the temporary files a save makes beside the file it replaces, shared
// by every platform's replace_file so that leftovers are recognised the same way.

#include <filesystem>
#include <string>
#include <vector>

namespace zelbrim::settings {

// ".NAME.XXXXXX" beside target: the template mkstemp (or its platform twin)
// fills in with six letters and digits.
std::filesystem::path temporary_name_template(const std::filesystem::path& target);

// True for exactly the names the template can become for target_name.
bool is_temporary_name_for(const std::string& name, const std::string& target_name);

// The files beside target whose names the template can become. A program killed
// between creating and renaming its temporary file leaves one behind, and in the
// upload folder the next run would copy it onto the board; but one may as well
// belong to a save under way in another program. Each platform's replace_file
// removes only those it can tell are abandoned. Listing failures give what was
// found so far (the save that follows reports any real problem with the folder).
std::vector<std::filesystem::path> temporaries_beside(const std::filesystem::path& target);

}  // namespace zelbrim::settings
