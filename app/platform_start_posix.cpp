// On POSIX systems the standard streams are inherited from whoever started us,
// and Tcl/Tk come from the system with their library paths compiled in.
#include "app/platform_start.h"

namespace zelbrim {

void connect_standard_streams_to_console() {}

void use_bundled_tcl_library() {}

}  // namespace zelbrim
