// Test copy only: the program answers Tcl's `dde` under the server name
// "zelbrim", as on X it answers Tk's `send` under its application name. The dde
// package (lib/dde1.4) is not in the zip; the tests put it beside this copy.
#include "app/remote_control.h"

namespace zelbrim {

void offer_remote_control(tcl::Interp& tk) {
    tk.eval({"package", "require", "dde"});
    tk.eval({"dde", "servername", "zelbrim"});
}

}  // namespace zelbrim
