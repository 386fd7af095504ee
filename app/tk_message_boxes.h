/*
 * Shows messages in Tk's modal boxes over a parent window, through an interpreter it only refers
 * to and which must outlive it.
 */
#pragma once
// Message boxes through Tk's tk_messageBox.

#include "app/tcl/interp.h"
#include "view/user_interface.h"

namespace zelbrim {

class TkMessageBoxes : public MessageBoxes {
public:
    TkMessageBoxes(tcl::Interp& tk, std::string parent) : tk_(tk), parent_(std::move(parent)) {}
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override;

private:
    tcl::Interp& tk_;
    std::string parent_;
};

}  // namespace zelbrim
