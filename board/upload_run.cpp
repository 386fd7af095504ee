#include "board/upload_run.h"

#include "board/tool_time_limits.h"
#include "board/upload_entries.h"
#include "board/process/while_waiting.h"
#include "view/path_text.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace zelbrim::board {
namespace fs = std::filesystem;

std::vector<std::string> copy_vector(const std::string& port, const std::string& full_path,
                                     const std::string& filename) {
    return {"mpremote", "connect", port, "fs", "cp", full_path, ":" + filename};
}

std::vector<std::string> reset_vector(const std::string& port) { return {"mpremote", "connect", port, "reset"}; }

FolderListing list_folder(const std::string& folder_path) {
    FolderListing listing;
    std::error_code error;
    // The error code form never throws, and ends the loop quietly on a failure:
    // the code must be checked afterwards, or an unreadable folder looks empty.
    for (fs::directory_iterator entry(path_from_text(folder_path), error), end; !error && entry != end; entry.increment(error)) {
        listing.names.push_back(path_text(entry->path().filename()));
    }
    if (error) listing.error = folder_path + ": " + error.message();
    return listing;
}

Uploader::Uploader(UploadTarget target, UploadView& view, DeviceTool& tool, std::function<void()> save_config,
                   std::ostream& out, FolderLister list)
    : target_(std::move(target)),
      view_(view),
      tool_(tool),
      save_config_(std::move(save_config)),
      out_(out),
      list_(std::move(list)) {}

void Uploader::upload_files() {
    if (running_) return;
    running_ = true;
    try {
        run();
    } catch (...) {
        running_ = false;
        throw;
    }
    running_ = false;
}

void Uploader::run() {
    std::error_code error;
    if (!fs::is_directory(path_from_text(target_.folder_path), error)) {
        view_.show_message(MessageKind::error, "Error", "Folder '" + target_.folder_path + "' not found.");
        return;
    }
    save_config_();
    // Closed while the save's box was open: nothing further to show.
    if (view_.close_requested()) return;

    // Names are taken in the order the file system lists them, read once up front
    // so the copies themselves cannot disturb the listing. Copying part of a
    // listing would leave the board with some files and the user told nothing.
    const FolderListing listing = list_(target_.folder_path);
    if (listing.error) {
        view_.show_message(MessageKind::error, "Error", "Failed to list the upload folder:\n" + *listing.error);
        return;
    }

    // Links someone else planted are left out, and the user hears of each before any copy.
    const UploadEntries entries = choose_entries(target_.folder_path, listing.names);
    if (!entries.left_out.empty()) {
        view_.show_message(MessageKind::warning, left_out_title, left_out_text(entries.left_out));
        if (view_.close_requested()) return;
    }
    for (const std::string& name : entries.to_copy) {
        // Gone since the listing: nothing to copy.
        if (!fs::is_regular_file(local_path(name), error)) continue;
        if (!copy_file(name)) return;
    }
    reset_and_report();
}

std::filesystem::path Uploader::local_path(const std::string& filename) const {
    return path_from_text(target_.folder_path) / path_from_text(filename);
}

bool Uploader::copy_file(const std::string& filename) {
    view_.set_status("Uploading " + filename + "...");
    view_.refresh();
    if (view_.close_requested()) return false;

    const fs::path local = local_path(filename);
    const std::string full_path = path_text(local);
    // A size we cannot read leaves the copy to fail in the tool, within the small-file limit.
    std::error_code size_error;
    const std::uintmax_t size = fs::file_size(local, size_error);
    const ToolOutcome outcome =
        tool_.run(copy_vector(target_.port, full_path, filename), copy_time_limit(size_error ? 0 : size));
    // Closed during the copy: the copy has ended, and nothing more is shown or done.
    if (view_.close_requested()) return false;
    switch (outcome.kind) {
        case ToolOutcome::Kind::completed: return true;
        case ToolOutcome::Kind::failed: return false;
        case ToolOutcome::Kind::exit_code:
            view_.show_message(MessageKind::error, "Upload Failed",
                               "Failed to upload " + filename + " (mpremote exited with code " +
                                   std::to_string(outcome.exit_code) + ").");
            return false;
    }
    return false;
}

void sleep_one_slice(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

bool pause_keeping_alive(UploadView& view, std::chrono::milliseconds length, const SliceSleep& sleep) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (!view.close_requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        sleep(std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(waiting_slice)));
        view.keep_alive();
    }
    return false;
}

void Uploader::reset_and_report() {
    view_.set_status("Resetting board...");
    out_ << "Resetting board..." << std::endl;
    view_.refresh();
    if (view_.close_requested()) return;

    // An exit code here is no reason to worry the user: the board restarts regardless.
    if (tool_.run(reset_vector(target_.port), reset_time_limit()).kind == ToolOutcome::Kind::failed) return;
    if (!pause_keeping_alive(view_, std::chrono::milliseconds(400))) return;

    view_.set_status("DONE");
    view_.refresh();
    if (view_.close_requested()) return;
    view_.show_message(MessageKind::info, "Success", "All files uploaded successfully!");
}

}  // namespace zelbrim::board
