#pragma once
// Whether another program on the desktop may run Tcl in ours. The program as
// shipped offers nothing beyond what Tk always does (on X, Tk's own `send`,
// limited to clients the X server lets in): remote_control_none.cpp. The test
// copy of the Windows program, which is never packed, answers Tcl's `dde`
// (tests/windows/remote_control_dde.cpp), so the tests under Wine read the
// window's state exactly, as the Linux tests do with `send`. A switch in the
// shipped program (a setting, a variable) could be turned on by accident or by
// another program; a second executable cannot.

#include "app/tcl/interp.h"

namespace zelbrim {

// Called once, right after the interpreter is made, before any widget.
void offer_remote_control(tcl::Interp& tk);

}  // namespace zelbrim
