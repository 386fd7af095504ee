#pragma once
// The upload run behind the Upload Files button: save the settings, copy every
// regular file of the upload folder to the board one tool run at a time, reset, report.

#include "view/user_interface.h"
#include "board/device_tool.h"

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

// Waits `length` in slices of at most waiting_slice, keeping the window alive
// after each; false as soon as the window is closed. The sleep is a parameter so
// a test can see every slice asked for without depending on the clock.
using SliceSleep = std::function<void(std::chrono::milliseconds)>;
void sleep_one_slice(std::chrono::milliseconds length);
bool pause_keeping_alive(UploadView& view, std::chrono::milliseconds length, const SliceSleep& sleep = sleep_one_slice);

struct UploadTarget {
    std::string folder_path;
    std::string port;
};

class Uploader {
public:
    // save_config writes the fields to the settings file and reports its own failure.
    Uploader(UploadTarget target, UploadView& view, DeviceTool& tool, std::function<void()> save_config,
             std::ostream& out, FolderLister list = list_folder);

    // One run. A press that arrives while a run is under way (the window refreshes
    // during the run) is ignored rather than nested.
    void upload_files();
    bool running() const { return running_; }

private:
    void run();
    // True when the file is on the board; otherwise the run ends here (the copy
    // failed and was reported, the tool failed outright, or the window is closing).
    bool copy_file(const std::string& filename);
    // The upload folder joined with the file's name by the platform's joiner.
    std::filesystem::path local_path(const std::string& filename) const;
    void reset_and_report();

    UploadTarget target_;
    UploadView& view_;
    DeviceTool& tool_;
    std::function<void()> save_config_;
    std::ostream& out_;
    FolderLister list_;
    bool running_ = false;
};

}  // namespace zelbrim::board
