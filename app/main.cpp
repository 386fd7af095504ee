// Program entry: find Resources, build the window, apply title, icon and theme, run the event loop.
#include "app/platform_start.h"
#include "app/remote_control.h"
#include "app/resources_home.h"
#include "app/resources_start.h"
#include "app/tcl/interp.h"
#include "app/tk_message_boxes.h"
#include "app/window_icon.h"
#include "app/zelbrim_app.h"
#include "app/zelbrim_version.h"
#include "view/error_report.h"

#include <tcl.h>

#include <exception>

int main(int, char** argv) {
    using namespace zelbrim;
    use_default_child_signal();
    connect_standard_streams_to_console();
    use_bundled_tcl_library();
    // Before the working folder changes: argv[0] may be relative to it.
    Tcl_FindExecutable(argv[0]);
    const auto start = enter_resources_home();
    if (!start) return 1;
    try {
        tcl::Interp tk("zelbrim");
        offer_remote_control(tk);
        ZelbrimApp app(tk, ".");
        if (app.closed_at_start()) return 0;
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
