/*
 * Moves an upload run through its states on the window's thread and words the boxes that report
 * it. A press hands the checks to the worker; prepared() shows what they found and starts the
 * copies, and ended() shows the last box. A close can arrive while a box is open, so the state is
 * read again after each box before anything further happens. Runs leave through finish(), which
 * either returns to idle or closes the window.
 */
#include "board/upload_session.h"

#include "board/upload_entries.h"

namespace zelbrim::board {

ToolFailureReport tool_failure_report(const RunEnd& end) {
    ToolFailureReport report;
    const bool during_copy = !end.filename.empty();
    report.status = during_copy ? "Upload stopped at " + end.filename + "." : "Files uploaded; the reset failed.";
    report.title = during_copy ? "Upload Failed" : "Reset Failed";
    // The line standard error has, so the two can be matched up.
    report.text = tool_failure_line(end.outcome);
    if (auto advice = tool_failure_advice(end)) report.text += "\n" + *advice;
    return report;
}

std::string file_changed_text(const RunEnd& end) {
    if (end.changed_during_copy) {
        return end.filename + " was replaced while it was being copied, so the board may hold another file "
               "under its name. Nothing more was copied, and the board was not reset.";
    }
    return end.filename + " is no longer the file that was checked before the upload (it was replaced, or a "
           "link put in its place), so it was not copied. Nothing more was copied, and the board was not reset.";
}

std::optional<std::string> tool_failure_advice(const RunEnd& end) {
    if (end.outcome.tool_missing) return mpremote_install_hint();
    return std::nullopt;
}

std::string copy_failed_text(const RunEnd& end) {
    return "Failed to upload " + end.filename + " (mpremote exited with code " + std::to_string(end.outcome.exit_code) +
           ").";
}

UploadSession::UploadSession(UploadTarget target, UploadView& view, RunStarter& runs,
                             std::function<SaveJob()> take_save, FolderLister list)
    : target_(std::move(target)),
      view_(view),
      runs_(runs),
      take_save_(std::move(take_save)),
      list_(std::move(list)) {}

void UploadSession::upload_files() {
    // Every state but idle drops the press, closing and ended included, so one session never has
    // two runs at once.
    if (state_ != State::idle) return;
    // Set before the checks are handed over, so a second press or a close that arrives meanwhile
    // finds the run under way.
    state_ = State::checking;
    // take_save_() is called here and not inside the job, so the save holds the settings of this
    // press. Target and lister are copied into the job, which therefore reads no member of the
    // session from the worker.
    runs_.prepare([target = target_, save = take_save_(), list = list_] { return prepare_run(target, save, list); },
                  [this](const Preparation& preparation) { prepared(preparation); });
}

void UploadSession::prepared(const Preparation& preparation) {
    // Closed while the worker checked: nothing to show.
    if (state_ != State::checking) return finish();
    // From here a close only records closing, and the next finish() closes the window.
    state_ = State::preparing;
    if (preparation.folder_missing) {
        view_.show_message(MessageKind::error, "Error", folder_missing_text(target_.folder_path));
        return finish();
    }
    // One preparation can hold both a save error and a listing error; the user then answers two
    // boxes in turn.
    if (preparation.save_error) {
        view_.show_message(MessageKind::error, "Error", *preparation.save_error);
        // Closed while the save's box was open: nothing further to show.
        if (state_ != State::preparing) return finish();
    }
    if (preparation.listing_error) {
        view_.show_message(MessageKind::error, "Error", listing_error_text(*preparation.listing_error));
        return finish();
    }
    const UploadEntries& entries = preparation.entries;
    if (!entries.left_out.empty()) {
        view_.show_message(MessageKind::warning, left_out_title, left_out_text(entries.left_out));
        // Closed while the warning was open: nothing further to show.
        if (state_ != State::preparing) return finish();
    }
    // Must come before start(): uploading() and resetting() show nothing in another state, and an
    // ended() that found preparing would never reach finish().
    state_ = State::running;
    runs_.start(RunPlan{target_, entries.to_copy, entries.identities});
}

void UploadSession::close_window() {
    switch (state_) {
        case State::idle:
            state_ = State::ended;
            view_.close();
            return;
        case State::checking:
        case State::running:
            // The state stays closing until the worker's result reaches prepared() or ended(),
            // whose finish() then closes the view.
            state_ = State::closing;
            runs_.stop();
            view_.hide();
            return;
        // The worker holds no job of the run in these two states, so there is nothing to stop.
        case State::preparing:
        case State::reporting:
            // A box of the run is open: it stays to be answered, and the window goes after it.
            state_ = State::closing;
            return;
        // A repeated close changes nothing, so view_.close() is called once.
        case State::closing:
        case State::ended: return;
    }
}

void UploadSession::uploading(const std::string& filename) {
    // Steps still queued when the window was closed arrive in closing and are dropped here.
    if (state_ == State::running) view_.set_status("Uploading " + filename + "...");
}

void UploadSession::resetting() {
    if (state_ == State::running) view_.set_status("Resetting board...");
}

void UploadSession::ended(const RunEnd& end) {
    if (state_ == State::running) {
        state_ = State::reporting;
        report(end);
    }
    // The state is read anew because a close during the report's box has turned reporting into
    // closing. A run closed while it was running also arrives as closing, and skips the report.
    if (state_ == State::reporting || state_ == State::closing) finish();
}

void UploadSession::report(const RunEnd& end) {
    switch (end.kind) {
        case RunEnd::Kind::done:
            view_.set_status("DONE");
            view_.show_message(MessageKind::info, "Success", "All files uploaded successfully!");
            return;
        case RunEnd::Kind::copy_failed:
            // The status keeps "Uploading {filename}..." for the file that failed.
            view_.show_message(MessageKind::error, "Upload Failed", copy_failed_text(end));
            return;
        case RunEnd::Kind::tool_failed: {
            const ToolFailureReport failure = tool_failure_report(end);
            view_.set_status(failure.status);
            view_.show_message(MessageKind::error, failure.title, failure.text);
            return;
        }
        case RunEnd::Kind::file_changed:
            view_.set_status("Upload stopped at " + end.filename + ".");
            view_.show_message(MessageKind::error, "Upload Failed", file_changed_text(end));
            return;
        // The session asks for a stop only after it has moved to closing, so a stopped run has
        // nothing to show.
        case RunEnd::Kind::stopped: return;
    }
}

void UploadSession::finish() {
    if (state_ == State::closing) {
        // Set before close(), so that a close request made from within it finds ended and does
        // nothing.
        state_ = State::ended;
        view_.close();
        return;
    }
    if (state_ != State::ended) state_ = State::idle;
}

}  // namespace zelbrim::board
