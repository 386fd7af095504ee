// The hint names pipx where the system's Python refuses pip (PEP 668): a
// versioned standard library folder holding the EXTERNALLY-MANAGED file.
#include "board/mpremote_install_hint.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelbrim::board {
namespace {

namespace fs = std::filesystem;

TEST(InstallHint, PipxWhereAStandardLibraryIsMarkedExternallyManaged) {
    struct Case {
        const char* name;
        // Parent folders are made along with each file, so "python3.11/os.py" alone already gives
        // a version folder without the marker.
        std::vector<std::string> files;    // under the lib folder
        std::vector<std::string> folders;  // under the lib folder
        bool managed;
    };
    // One marked python3.N folder is enough: with the marker in 3.13 and none in 3.11, true is
    // still expected. The names python3, python3.x and python2.7 do not count even with the marker
    // inside, and the marker must be a file, not a folder of that name.
    const Case cases[] = {
        {"Debian 12", {"python3.11/EXTERNALLY-MANAGED", "python3.11/os.py"}, {"python3/dist-packages"}, true},
        {"one of two versions marked", {"python3.13/EXTERNALLY-MANAGED", "python3.11/os.py"}, {}, true},
        {"no marker", {"python3.11/os.py"}, {}, false},
        {"no Python at all", {}, {}, false},
        {"the marker beside, not in, a standard library", {"python3/EXTERNALLY-MANAGED", "python3.x/EXTERNALLY-MANAGED",
                                                           "python2.7/EXTERNALLY-MANAGED"}, {}, false},
        {"a folder named like the marker", {"python3.11/os.py"}, {"python3.11/EXTERNALLY-MANAGED"}, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a marker written for one cannot make the next look
        // managed.
        testing_support::ScratchFolder lib;
        for (const std::string& folder : c.folders) fs::create_directories(lib / folder);
        for (const std::string& file : c.files) {
            fs::create_directories((lib / file).parent_path());
            testing_support::write_bytes(lib / file, "[externally-managed]\n");
        }
        EXPECT_EQ(python_externally_managed(lib.path()), c.managed) << c.name;
    }
    // A missing path has to give false, not an exception: one thrown here would fail the test.
    EXPECT_FALSE(python_externally_managed("/nonexistent/zelbrim-lib")) << "a missing folder";
}

}  // namespace
}  // namespace zelbrim::board
