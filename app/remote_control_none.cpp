// The shipped program: no remote control of its own.
#include "app/remote_control.h"

namespace zelbrim {

void offer_remote_control(tcl::Interp&) {}

}  // namespace zelbrim
