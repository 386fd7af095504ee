#include "app/tk_message_boxes.h"

namespace zelbrim {
namespace {

const char* icon_name(MessageKind kind) {
    switch (kind) {
        case MessageKind::error: return "error";
        case MessageKind::warning: return "warning";
        case MessageKind::info: return "info";
    }
    return "info";
}

}  // namespace

void TkMessageBoxes::show_message(MessageKind kind, const std::string& title, const std::string& text) {
    try {
        tk_.eval({"tk_messageBox", "-parent", parent_, "-icon", icon_name(kind), "-type", "ok", "-title", title,
                  "-message", text});
    } catch (const tcl::TclError&) {
        // The window manager can close the main window behind the modal box, which
        // ends the Tk application and makes the box's own clean-up fail. The box is
        // gone with it; the caller finds the window gone too.
        if (tk_.main_window_exists()) throw;
    }
}

}  // namespace zelbrim
