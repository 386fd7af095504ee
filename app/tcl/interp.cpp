/*
 * Wraps one Tcl interpreter: words go in as separate objects, results come back as owned handles,
 * and failures turn into exceptions. In the other direction, a C++ function registered as a
 * command is called with its arguments as UTF-8 strings, and a standard exception it throws
 * becomes a Tcl error.
 */
#include "app/tcl/interp.h"

#include <tk.h>

#include <exception>

namespace zelbrim::tcl {
namespace {

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto& command = *static_cast<Interp::Command*>(data);
    try {
        std::vector<std::string> args;
        // objv[0] is the command's own name.
        for (int i = 1; i < objc; ++i) args.push_back(to_utf8(objv[i]));
        command(args);
        // A command of ours returns nothing: not whatever the last Tcl call it made left behind.
        Tcl_ResetResult(interp);
        return TCL_OK;
    } catch (const std::exception& error) {
        Tcl_SetObjResult(interp, Obj::from_utf8(error.what()).get());
        return TCL_ERROR;
    }
}

// Tcl calls this when the command is deleted or replaced, or its interpreter goes, which ends the
// life of the copy made in create_command.
void delete_command(ClientData data) { delete static_cast<Interp::Command*>(data); }

}  // namespace

Interp::Interp(const std::string& app_name, bool with_tk) : interp_(Tcl_CreateInterp()) {
    // Tk names the application and its window class after argv0; the program takes no arguments.
    Tcl_SetVar2Ex(interp_, "argv0", nullptr, Obj::from_utf8(app_name).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argc", nullptr, Obj::from_int(0).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argv", nullptr, Obj().get(), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp_) != TCL_OK || (with_tk && Tk_Init(interp_) != TCL_OK)) {
        // The message must be read before the interpreter is deleted, and that is done here
        // because a constructor that throws gets no destructor call.
        try {
            throw_error();
        } catch (...) {
            Tcl_DeleteInterp(interp_);
            throw;
        }
    }
}

Interp::~Interp() { Tcl_DeleteInterp(interp_); }

Obj Interp::eval(const std::vector<Word>& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Word& word : words) objv.push_back(word.obj().get());
    // The Words hold a reference to each object for the whole call.
    if (Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
        throw_error();
    }
    // The new reference keeps the result alive after the next command replaces it in the
    // interpreter.
    return Obj::borrow(Tcl_GetObjResult(interp_));
}

void Interp::create_command(const std::string& name, Command command) {
    Tcl_CreateObjCommand(interp_, name.c_str(), run_command, new Command(std::move(command)), delete_command);
}

void Interp::main_loop() { Tk_MainLoop(); }

bool Interp::main_window_exists() const { return Tk_GetNumMainWindows() > 0; }

void Interp::throw_error() {
    // Both texts are copied out before the reset clears the result.
    std::string message = to_utf8(Tcl_GetObjResult(interp_));
    Tcl_Obj* info = Tcl_GetVar2Ex(interp_, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    std::string error_info = info ? to_utf8(info) : message;
    Tcl_ResetResult(interp_);
    throw TclError(std::move(message), std::move(error_info));
}

}  // namespace zelbrim::tcl
