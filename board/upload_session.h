#pragma once
// The window's half of the upload run: what happens on the window's thread
// from a press of Upload Files to the run's last box, and what a close of the
// window does meanwhile. It never waits on the board tool: the waiting half
// (upload_run.h) runs on the upload worker, and its steps come back here, in
// order, through the program's event queue.
//
// One state owns the run:
//   idle       no run; a press starts one, a close closes the window.
//   preparing  the press is being handled here: folder check, settings save,
//              listing. Their boxes may be open.
//   running    the worker has the run; its steps are shown as they come.
//   reporting  the run has ended and its last box is open.
//   closing    the window was closed during a run. Under way on the worker,
//              the window is hidden at once and the tool run under way ends as
//              it ends; with a box of the run open, the box stays to be
//              answered (hiding the window would hide it too). Either way
//              nothing more is shown and nothing further started, and the
//              window closes when the run and its box are over.
//   ended      the window is closed.

#include "board/mpremote_install_hint.h"
#include "board/upload_run.h"
#include "view/user_interface.h"

#include <functional>
#include <optional>
#include <string>

namespace zelbrim::board {

// Hands a run to the worker, and tells it the program is ending.
class RunStarter {
public:
    virtual ~RunStarter() = default;
    virtual void start(RunPlan plan) = 0;
    virtual void stop() = 0;
};

// The window's texts for a run that ended with a failure of the third kind.
struct ToolFailureReport {
    std::string status;
    std::string title;
    std::string text;
};
ToolFailureReport tool_failure_report(const RunEnd& end);

// The "Upload Failed" text for a file that was no longer the one judged.
std::string file_changed_text(const RunEnd& end);

// What the report of a failure of the third kind says after the failure's own
// line (tool_failure_line, which standard error has already): the install
// hint when there was no mpremote to start; otherwise nothing.
std::optional<std::string> tool_failure_advice(const RunEnd& end);

// The report of an upload folder that is not there.
std::string folder_missing_text(const std::string& folder_path);

// The report of a copy that mpremote ended with an exit code.
std::string copy_failed_text(const RunEnd& end);

class UploadSession {
public:
    enum class State { idle, preparing, running, reporting, closing, ended };

    // save_config writes the fields to the settings file and reports its own failure.
    UploadSession(UploadTarget target, UploadView& view, RunStarter& runs, std::function<void()> save_config,
                  FolderLister list = list_folder);

    // The Upload Files button. A press while a run is under way is ignored.
    void upload_files();
    // The window manager's close request.
    void close_window();

    // The worker's steps, delivered on the window's thread in the order sent.
    void uploading(const std::string& filename);
    void resetting();
    void ended(const RunEnd& end);

    State state() const { return state_; }

private:
    // Leaves the run: back to idle, or, when the window was closed during it, closes the window.
    void finish();
    void report(const RunEnd& end);

    UploadTarget target_;
    UploadView& view_;
    RunStarter& runs_;
    std::function<void()> save_config_;
    FolderLister list_;
    State state_ = State::idle;
};

}  // namespace zelbrim::board
