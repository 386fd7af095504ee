#pragma once
// Everything a press of Upload Files sets going, in one object: the run's
// state (upload_session.h), the worker that waits on the disk and the board
// tool, and the way the worker's findings reach the window's thread. The
// window only passes its events in: a press, a close, and the moment it is on
// screen. Nothing here needs Tk, so tests drive it with a queue of their own.

#include "board/device_tool.h"
#include "board/run_worker.h"
#include "board/upload_run.h"
#include "board/upload_session.h"
#include "view/user_interface.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>

namespace zelbrim::board {

// The window's event queue: a call posted from any thread runs on the window's
// thread, in the order posted; calls still queued when the queue goes never run.
class WindowQueue {
public:
    virtual ~WindowQueue() = default;
    virtual void post(std::function<void()> call) = 0;
};

struct UploadPlace {
    UploadTarget target;
    std::filesystem::path config_path;  // saved at each press
};

class UploadRunner : private RunStarter, private RunSink {
public:
    // view and fields are used on the window's thread only; `out` gets what the
    // run writes ("Resetting board..."), `pause` waits after the reset.
    UploadRunner(UploadPlace place, UploadView& view, SettingsFields& fields, WindowQueue& window,
                 std::unique_ptr<DeviceTool> tool, std::ostream& out = std::cout, Pause pause = sleep_for);
    // Tells the worker the program is ending and waits for its jobs, each bounded.
    ~UploadRunner() override;
    UploadRunner(const UploadRunner&) = delete;
    UploadRunner& operator=(const UploadRunner&) = delete;

    // The window's events, on its thread.
    void upload_files() { session_.upload_files(); }
    void close_window() { session_.close_window(); }
    // The window is on screen: the board tool gets ready on the worker meanwhile.
    void warm_up();

    UploadSession::State state() const { return session_.state(); }

private:
    // RunStarter: on the window's thread, each step handed to the worker.
    void prepare(Preparing work, Prepared then) override;
    void start(RunPlan plan) override;
    void stop() override;
    // RunSink: on the worker, each step passed on to the window's thread.
    void uploading(const std::string& filename) override;
    void resetting() override;
    void ended(const RunEnd& end) override;

    std::filesystem::path config_path_;
    SettingsFields& fields_;
    WindowQueue& window_;
    std::unique_ptr<DeviceTool> tool_;
    std::ostream& out_;
    Pause pause_;
    UploadSession session_;
    // Last, so it is the first to go: its jobs use everything above.
    RunWorker worker_;
};

}  // namespace zelbrim::board
