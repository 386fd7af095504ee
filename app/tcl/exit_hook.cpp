/*
 * Routes Tcl's exit through one stored handler, with the status carried as an integer inside Tcl's
 * client data pointer.
 */
#include "app/tcl/exit_hook.h"

#include <tcl.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace zelbrim::tcl {
namespace {

std::function<void(int)>& exit_handler() {
    static std::function<void(int)> handler;
    return handler;
}

void call_exit_handler(ClientData status) {
    exit_handler()(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
    exit_now(static_cast<int>(reinterpret_cast<std::intptr_t>(status)));
}

}  // namespace

void set_exit_handler(std::function<void(int status)> handler) {
    exit_handler() = std::move(handler);
    Tcl_SetExitProc(exit_handler() ? call_exit_handler : nullptr);
}

void exit_now(int status) {
    // Unhooked first, or Tcl_Exit would call the handler again, which itself ends by calling this
    // function.
    Tcl_SetExitProc(nullptr);
    Tcl_Exit(status);
    // Tcl_Exit does not return.
    std::abort();
}

}  // namespace zelbrim::tcl
