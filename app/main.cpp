// Program entry: find Resources, build the window, apply title, icon and theme, run the event loop.
#include "app/cli/command_arguments.h"
#include "app/cli/command_line.h"
#include "app/platform_start.h"
#include "app/polite_end.h"
#include "app/remote_control.h"
#include "app/resources_home.h"
#include "app/resources_start.h"
#include "app/tcl/interp.h"
#include "app/tk_message_boxes.h"
#include "app/window_icon.h"
#include "app/zelbrim_app.h"
#include "app/zelbrim_version.h"
#include "view/error_report.h"
#include "view/path_text.h"

#include <tcl.h>

#include <exception>
#include <filesystem>
#include <optional>

namespace {

// The folder that holds Resources for a command: found, or made at the first
// start, as the window finds it, without entering it. Nothing, with the reason
// reported, when there is none.
std::optional<std::filesystem::path> find_resources_home_for_command() {
    using namespace zelbrim;
    const auto start = find_resources_start();
    if (!start) return std::nullopt;
    if (start->made_own_copy) {
        report_error("zelbrim: " + own_copy_message(path_text(start->folder / "Resources" / "RP2040")));
    }
    return start->folder;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelbrim;
    use_default_child_signal();
    connect_standard_streams_to_console();
    // With arguments, a command for scripts instead of the window: no Tcl, no display.
    if (const auto args = cli::command_arguments(argc, argv); !args.empty()) {
        return cli::run_command_line(args, find_resources_home_for_command);
    }
    use_bundled_tcl_library();
    // Before the working folder changes: argv[0] may be relative to it.
    Tcl_FindExecutable(argv[0]);
    const auto start = enter_resources_home();
    if (!start) return 1;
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
        if (start->made_own_copy) {
            TkMessageBoxes(tk, ".").show_message(MessageKind::info, own_copy_title,
                                                 own_copy_message(app.folder_path));
            if (!tk.main_window_exists()) return 0;
        }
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
