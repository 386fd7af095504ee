#pragma once
// The half of the upload run that waits: on the upload worker, it copies each
// file with one tool run, resets the board and pauses, and tells the window
// each step through a RunSink. The window's half (upload_session.h) saved the
// settings and listed the folder before, and shows what the sink is told.

#include "board/device_tool.h"
#include "settings/trusted_links.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zelbrim::board {

std::vector<std::string> copy_vector(const std::string& port, const std::string& full_path,
                                     const std::string& filename);
std::vector<std::string> reset_vector(const std::string& port);

// The names in a folder in the order the file system lists them. A listing that
// fails, at the start or part-way, gives the system's description instead; the
// names read until then are kept only so a caller can see how far it got.
struct FolderListing {
    std::vector<std::string> names;
    std::optional<std::string> error;
};
FolderListing list_folder(const std::string& folder_path);
using FolderLister = std::function<FolderListing(const std::string&)>;

struct UploadTarget {
    std::string folder_path;
    std::string port;
};

// The upload folder joined with a file's name by the platform's joiner.
std::filesystem::path local_path(const UploadTarget& target, const std::string& filename);

// What the worker is handed: where to copy, the files in the order to copy them,
// and which file each name led to when it was judged (one identity per file).
struct RunPlan {
    UploadTarget target;
    std::vector<std::string> files;
    std::vector<settings::FileIdentity> identities;
};

// How a run ended.
struct RunEnd {
    enum class Kind {
        done,         // every file copied, the board reset: "DONE"
        copy_failed,  // mpremote ended a copy with an exit code
        tool_failed,  // mpremote could not be started, crashed or passed its time limit
        stopped,      // the window was closed: nothing further was started
        file_changed,  // the file was no longer the one judged, before or after its copy
    };
    Kind kind = Kind::done;
    std::string filename;                            // the file of a failed copy; empty for the reset
    ToolOutcome outcome = ToolOutcome::completed();  // copy_failed: its code; tool_failed: what happened
    bool changed_during_copy = false;                // file_changed: found after its copy, not before
};

// Where the worker's steps go. Called on the worker thread; the program's sink
// passes each call on to the window's thread, in order.
class RunSink {
public:
    virtual ~RunSink() = default;
    virtual void uploading(const std::string& filename) = 0;
    virtual void resetting() = 0;
    // The run's last call.
    virtual void ended(const RunEnd& end) = 0;
};

using Pause = std::function<void(std::chrono::milliseconds)>;
void sleep_for(std::chrono::milliseconds length);

inline constexpr std::chrono::milliseconds pause_after_reset{400};

// One run, blocking until it is over. Just before each copy the judged file is
// opened by its name (settings/judged_file.h), and after the copy the name is
// judged anew: when it no longer leads to the file that was judged (a link or
// another file put in its place, the file gone) the run ends there as
// file_changed, with no further copy and no reset. The copy is handed the open
// file (DeviceTool::copy): a tool that reads it copies the judged file even if
// the name leads elsewhere while it runs.
// `stop` is looked at before every tool run
// and after the pause: once set, nothing further starts and the run ends as
// stopped (the tool run under way finishes, so no file is left half-written).
// "Resetting board..." goes to `out` just before the reset starts, ahead of
// anything the reset writes there itself. A failure of the third kind also
// writes its line to standard error.
void run_upload(const RunPlan& plan, DeviceTool& tool, RunSink& sink, const std::atomic<bool>& stop,
                std::ostream& out, const Pause& pause = sleep_for);

}  // namespace zelbrim::board
