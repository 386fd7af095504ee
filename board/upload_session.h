#pragma once
// The window's half of the upload run: what happens on the window's thread
// from a press of Upload Files to the run's last box, and what a close of the
// window does meanwhile. It never waits on the disk or the board tool: the
// run's first steps (upload_preparation.h) and its copies (upload_run.h) run
// on the upload worker, and what they found comes back here, in order,
// through the program's event queue.
//
// One state owns the run:
//   idle       no run; a press starts one, a close closes the window.
//   checking   the worker checks the folder, saves the settings, lists and
//              judges the files.
//   preparing  what the checks found is being shown: their boxes may be open.
//   running    the worker has the run; its steps are shown as they come.
//   reporting  the run has ended and its last box is open.
//   closing    the window was closed during a run. With the worker busy
//              (checking, running), the window is hidden at once and what is
//              under way ends as it ends; with a box of the run open, the box
//              stays to be answered (hiding the window would hide it too).
//              Either way nothing more is shown and nothing further started,
//              and the window closes when the run and its box are over.
//   ended      the window is closed.

#include "board/mpremote_install_hint.h"
#include "board/upload_preparation.h"
#include "board/upload_run.h"
#include "view/user_interface.h"

#include <functional>
#include <optional>
#include <string>

namespace zelbrim::board {

// Hands a run's steps to the worker, and tells it the program is ending.
class RunStarter {
public:
    using Preparing = std::function<Preparation()>;
    using Prepared = std::function<void(Preparation)>;

    virtual ~RunStarter() = default;
    // Runs `work` where waiting is allowed, then `then` with what it found, on the window's thread.
    virtual void prepare(Preparing work, Prepared then) = 0;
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

// The report of a copy that mpremote ended with an exit code.
std::string copy_failed_text(const RunEnd& end);

class UploadSession {
public:
    enum class State { idle, checking, preparing, running, reporting, closing, ended };

    // take_save is asked at each press, on the window's thread, for the save of
    // the settings as they stand; the worker carries it out.
    UploadSession(UploadTarget target, UploadView& view, RunStarter& runs, std::function<SaveJob()> take_save,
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
    // What the worker's checks found: their boxes, then the copies.
    void prepared(const Preparation& preparation);
    // Leaves the run: back to idle, or, when the window was closed during it, closes the window.
    void finish();
    void report(const RunEnd& end);

    UploadTarget target_;
    UploadView& view_;
    RunStarter& runs_;
    std::function<SaveJob()> take_save_;
    FolderLister list_;
    State state_ = State::idle;
};

}  // namespace zelbrim::board
