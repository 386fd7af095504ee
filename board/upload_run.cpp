#include "board/upload_run.h"

#include "board/tool_time_limits.h"
#include "settings/judged_file.h"
#include "view/path_text.h"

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

std::filesystem::path local_path(const UploadTarget& target, const std::string& filename) {
    return path_from_text(target.folder_path) / path_from_text(filename);
}

void sleep_for(std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }

namespace {

RunEnd stopped() { return {RunEnd::Kind::stopped, {}, ToolOutcome::completed()}; }

RunEnd tool_failed(const std::string& filename, const ToolOutcome& outcome) {
    report_tool_failure(outcome);
    return {RunEnd::Kind::tool_failed, filename, outcome};
}

// Whether the name still leads to the file that was judged.
bool still_the_judged_file(const fs::path& local, const settings::FileIdentity& identity) {
    const settings::JudgedFile now = settings::judge_file(local);
    return now.verdict == settings::JudgedFile::Verdict::trusted && now.identity == identity;
}

RunEnd file_changed(const std::string& filename, bool during_copy) {
    RunEnd end{RunEnd::Kind::file_changed, filename, ToolOutcome::completed()};
    end.changed_during_copy = during_copy;
    return end;
}

// Nothing when the file is on the board; otherwise how the run ends.
std::optional<RunEnd> copy_file(const RunPlan& plan, std::size_t index, DeviceTool& tool, RunSink& sink) {
    const std::string& filename = plan.files[index];
    const settings::FileIdentity judged = index < plan.identities.size() ? plan.identities[index]
                                                                         : settings::FileIdentity{};
    sink.uploading(filename);
    const fs::path local = local_path(plan.target, filename);
    // A name that now leads elsewhere (someone swapped the file since it was judged) is not copied.
    // What is opened here is the judged file itself: a tool that is handed it reads it,
    // whatever the name leads to while it runs.
    const auto opened = settings::open_judged_file(local, judged);
    if (!opened) return file_changed(filename, false);
    const std::string source = path_text(local);
    const ToolOutcome outcome = tool.copy(copy_vector(plan.target.port, source, filename),
                                          copy_time_limit(opened->size()), {source, opened->descriptor()});
    switch (outcome.kind) {
        case ToolOutcome::Kind::completed:
            // Swapped while the tool ran: a tool that opened the name (the mpremote
            // command) may have copied something else.
            if (!still_the_judged_file(local, judged)) return file_changed(filename, true);
            return std::nullopt;
        case ToolOutcome::Kind::exit_code: return RunEnd{RunEnd::Kind::copy_failed, filename, outcome};
        case ToolOutcome::Kind::failed: return tool_failed(filename, outcome);
    }
    return tool_failed(filename, outcome);
}

RunEnd run_all(const RunPlan& plan, DeviceTool& tool, RunSink& sink, const std::atomic<bool>& stop,
               std::ostream& out, const Pause& pause) {
    for (std::size_t index = 0; index < plan.files.size(); ++index) {
        if (stop) return stopped();
        if (auto end = copy_file(plan, index, tool, sink)) return *end;
    }
    if (stop) return stopped();
    out << "Resetting board..." << std::endl;
    sink.resetting();
    // An exit code here is no reason to worry the user: the board restarts regardless.
    const ToolOutcome reset = tool.run(reset_vector(plan.target.port), reset_time_limit());
    if (reset.kind == ToolOutcome::Kind::failed) return tool_failed({}, reset);
    pause(pause_after_reset);
    if (stop) return stopped();
    return {};
}

}  // namespace

void run_upload(const RunPlan& plan, DeviceTool& tool, RunSink& sink, const std::atomic<bool>& stop,
                std::ostream& out, const Pause& pause) {
    RunEnd end;
    try {
        end = run_all(plan, tool, sink, stop, out, pause);
    } catch (const std::exception& error) {
        // The window waits for this run's end: it must hear of one, whatever went wrong.
        end = tool_failed({}, ToolOutcome::failure(std::string("the upload stopped: ") + error.what()));
    }
    sink.ended(end);
}

}  // namespace zelbrim::board
