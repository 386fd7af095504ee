// Program entry: find Resources, build the window, apply title, icon and theme, run the event loop.
#include "app/build_tree.h"
#include "app/cli/command_arguments.h"
#include "app/cli/command_line.h"
#include "app/platform_start.h"
#include "app/polite_end.h"
#include "app/remote_control.h"
#include "app/resources_home.h"
#include "app/tcl/interp.h"
#include "app/window_icon.h"
#include "app/zelbrim_app.h"
#include "app/zelbrim_version.h"
#include "view/error_report.h"
#include "view/path_text.h"

#include <tcl.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

// The folder that holds Resources, as both the window and the command line
// look for it; nothing, with the places looked in reported, when there is none.
std::optional<std::filesystem::path> find_resources_home_or_report() {
    using namespace zelbrim;
    std::error_code error;
    const std::filesystem::path working_folder = std::filesystem::current_path(error);
    const auto places = resources_places(working_folder, program_folder(),
                                         path_from_text(build_tree_program_folder),
                                         path_from_text(build_tree_source_folder));
    const auto home = find_resources_home(places);
    if (!home) report_error(resources_missing_message(places, how_to_start()));
    return home;
}

// Makes the folder that holds Resources the working folder. False, with the
// reason reported, when there is none: then no window has been made yet.
bool enter_resources_home() {
    using namespace zelbrim;
    const auto home = find_resources_home_or_report();
    if (!home) return false;
    std::error_code error;
    if (*home == std::filesystem::current_path(error)) return true;
    std::filesystem::current_path(*home, error);
    if (error) {
        report_error("zelbrim: cannot start in " + path_text(*home) + ", which holds Resources: " + error.message());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelbrim;
    use_default_child_signal();
    connect_standard_streams_to_console();
    // With arguments, a command for scripts instead of the window: no Tcl, no display.
    if (const auto args = cli::command_arguments(argc, argv); !args.empty()) {
        return cli::run_command_line(args, find_resources_home_or_report);
    }
    use_bundled_tcl_library();
    // Before the working folder changes: argv[0] may be relative to it.
    Tcl_FindExecutable(argv[0]);
    if (!enter_resources_home()) return 1;
    try {
        tcl::Interp tk("zelbrim");
        // Before anything can open a box: a logout then closes it as the window manager would.
        PoliteEndings polite_endings(tk);
        offer_remote_control(tk);
        ZelbrimApp app(tk, ".");
        if (app.closed_at_start()) return 0;
        polite_endings.close_with([&app] { app.close_window(); });
        tk.eval({"wm", "title", ".", window_title});
        set_window_icon(tk, ".", "Resources/icon1.ico");
        tk.eval({"source", "Resources/azure.tcl"});
        tk.eval({"set_theme", "dark"});
        tk.eval({"update"});
        tk.eval({"wm", "minsize", ".", 400, 200});
        add_footer(tk, ".");
        tk.main_loop();
    } catch (const tcl::TclError& error) {
        // As wish reports it: the message and where it arose, e.g. the theme script's line.
        report_error(error.error_info());
        return 1;
    } catch (const std::exception& error) {
        report_error(error.what());
        return 1;
    }
    return 0;
}
