#include "app/polite_end.h"

#include "app/tcl/exit_hook.h"

#include <utility>

namespace zelbrim {

void PoliteEndings::close_with(std::function<void()> close) { close_ = std::move(close); }

void PoliteEndings::request_close() {
    if (close_) {
        close_();
    } else if (tk_.main_window_exists()) {
        tk_.eval({"destroy", "."});
    }
}

void PoliteEndings::exit_after_close(int status) {
    // A second exit, asked while the first waits for the run: at once.
    if (exiting_) tcl::exit_now(status);
    exiting_ = true;
    request_close();
    tk_.main_loop();
    tcl::exit_now(status);
}

}  // namespace zelbrim
