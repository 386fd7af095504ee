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
    tk_.eval({"tk_messageBox", "-parent", parent_, "-icon", icon_name(kind), "-type", "ok", "-title", title,
              "-message", text});
}

}  // namespace zelbrim
