#pragma once
// The only way the program talks to Tcl/Tk: each command goes to Tcl_EvalObjv
// as one Tcl_Obj per word, so no text we pass can ever be parsed as script.

#include "app/tcl/tcl_obj.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelbrim::tcl {

// A failed Tcl command: the interpreter's result text and its errorInfo trace.
class TclError : public std::runtime_error {
public:
    TclError(std::string message, std::string error_info)
        : std::runtime_error(std::move(message)), error_info_(std::move(error_info)) {}
    const std::string& error_info() const { return error_info_; }

private:
    std::string error_info_;
};

class Interp {
public:
    using Command = std::function<void(const std::vector<std::string>& args)>;

    // Creates the interpreter with Tcl and Tk initialised (Tk opens the display and
    // creates the main window "."); throws TclError when either cannot start.
    // app_name becomes the window class and Tk's application name.
    // Without Tk (with_tk false) it is a plain Tcl interpreter, for code that needs no window.
    explicit Interp(const std::string& app_name, bool with_tk = true);
    ~Interp();
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;

    Obj eval(const std::vector<Word>& words);
    Obj eval(std::initializer_list<Word> words) { return eval(std::vector<Word>(words)); }

    // Registers a Tcl command backed by C++. Exceptions it throws become Tcl errors.
    void create_command(const std::string& name, Command command);

    // Runs Tk's event loop until the last main window is gone.
    void main_loop();
    bool main_window_exists() const;

    Tcl_Interp* raw() const { return interp_; }

private:
    [[noreturn]] void throw_error();

    Tcl_Interp* interp_;
};

}  // namespace zelbrim::tcl
