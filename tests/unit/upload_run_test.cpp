// The upload run in its two halves, against recorders: the worker's half
// (run_upload: which tool runs it makes, what it tells the window, when it
// stops) and the window's half (UploadSession: what the window shows, and
// what a press or a close does in each state of a run); then both together as
// the program has them (UploadRunner), with the worker on its own thread.
#include "board/run_worker.h"
#include "board/tool_time_limits.h"
#include "board/upload_run.h"
#include "board/upload_runner.h"
#include "board/upload_session.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>

namespace zelbrim::board {
namespace {

using testing_support::ScratchFolder;
using testing_support::write_bytes;

const std::string port = "/dev/ttyACM0";

// One log for the worker's half, so the order of steps and tool runs is checked together.
class RecordingSink : public RunSink {
public:
    explicit RecordingSink(std::vector<std::string>& log) : log_(log) {}
    void uploading(const std::string& filename) override { log_.push_back("uploading " + filename); }
    void resetting() override { log_.push_back("resetting"); }
    void ended(const RunEnd& end) override {
        const char* kinds[] = {"done", "copy_failed", "tool_failed", "stopped", "file_changed"};
        std::string line = std::string("ended ") + kinds[static_cast<int>(end.kind)];
        if (!end.filename.empty()) line += " " + end.filename;
        if (end.kind == RunEnd::Kind::copy_failed) line += " code " + std::to_string(end.outcome.exit_code);
        if (end.kind == RunEnd::Kind::tool_failed) line += ": " + end.outcome.description;
        if (end.changed_during_copy) line += " during its copy";
        log_.push_back(line);
    }

private:
    std::vector<std::string>& log_;
};

class ScriptedTool : public DeviceTool {
public:
    explicit ScriptedTool(std::vector<std::string>& log) : log_(log) {}
    ToolOutcome run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) override {
        limits.push_back(time_limit);
        std::string line = "tool";
        for (const auto& arg : argv) line += " " + arg;
        log_.push_back(line);
        if (during_run) during_run();
        if (outcomes.empty()) return ToolOutcome::completed();
        ToolOutcome next = outcomes.front();
        outcomes.erase(outcomes.begin());
        return next;
    }
    std::vector<ToolOutcome> outcomes;              // in order of runs; completion once exhausted
    std::vector<std::chrono::milliseconds> limits;  // the time limit of each run
    std::function<void()> during_run;               // what happens elsewhere while a run waits

private:
    std::vector<std::string>& log_;
};

class UploadFolder : public ::testing::Test {
protected:
    UploadFolder() {
        std::filesystem::create_directory(folder / "RP2040");
        upload_folder = (folder / "RP2040").string();
    }

    void add_file(const std::string& name) { write_bytes(std::filesystem::path(upload_folder) / name, name); }

    // The regular files as the file system lists them: the order a run must follow.
    std::vector<std::string> listed_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(upload_folder)) {
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The folder joined with the name by the platform's separator ("\\" on Windows, after the
    // folder's own "/" in "Resources/RP2040").
    std::string local_path(const std::string& name) const {
        return upload_folder + static_cast<char>(std::filesystem::path::preferred_separator) + name;
    }

    // Each file as the window judged it before handing the run over.
    std::vector<settings::FileIdentity> identities_of(const std::vector<std::string>& files) const {
        std::vector<settings::FileIdentity> identities;
        for (const std::string& name : files) identities.push_back(settings::judge_file(local_path(name)).identity);
        return identities;
    }

    std::string copy_run(const std::string& name) const {
        return "tool mpremote connect " + port + " fs cp " + local_path(name) + " :" + name;
    }

    ScratchFolder folder;
    std::string upload_folder;
};

// ---- The worker's half ----

class WorkerHalf : public UploadFolder {
protected:
    void run(const std::vector<std::string>& files) {
        run_upload(RunPlan{{upload_folder, port}, files, identities_of(files)}, tool, sink, stop, out,
                   [this](std::chrono::milliseconds length) {
                       log.push_back("pause " + std::to_string(length.count()) + " ms");
                       if (on_pause) on_pause();
                   });
    }

    std::vector<std::string> copy_steps(const std::string& name) const { return {"uploading " + name, copy_run(name)}; }

    const std::vector<std::string> finish_steps{"resetting", "tool mpremote connect " + port + " reset",
                                                "pause 400 ms", "ended done"};

    std::vector<std::string> log;
    RecordingSink sink{log};
    ScriptedTool tool{log};
    std::atomic<bool> stop{false};
    std::ostringstream out;
    std::function<void()> on_pause;
};

TEST_F(WorkerHalf, CopiesEachFileInTheOrderGivenThenResetsPausesAndEndsDone) {
    for (const char* name : {"config.json", "main.py", "with space.py"}) add_file(name);
    const auto names = listed_files();
    run(names);

    std::vector<std::string> expected;
    for (const auto& name : names) {
        const auto steps = copy_steps(name);
        expected.insert(expected.end(), steps.begin(), steps.end());
    }
    expected.insert(expected.end(), finish_steps.begin(), finish_steps.end());
    EXPECT_EQ(log, expected);
    EXPECT_EQ(out.str(), "Resetting board...\n");
}

TEST_F(WorkerHalf, NoFilesStillResetsAndEndsDone) {
    // As when the settings file could not be written and nothing else is in the folder.
    run({});
    EXPECT_EQ(log, finish_steps);
}

TEST_F(WorkerHalf, EndsAtTheFirstCopyThatFailsAndExitCodesOfTheResetDoNotCount) {
    struct Case {
        const char* name;
        std::vector<ToolOutcome> outcomes;
        std::vector<std::string> tail;  // the log after the copy of a.py
        const char* standard_error;
    };
    const std::string reset = "tool mpremote connect " + port + " reset";
    const Case cases[] = {
        {"exit code on the second copy",
         {ToolOutcome::completed(), ToolOutcome::exited(2)},
         {"uploading b.py", copy_run("b.py"), "ended copy_failed b.py code 2"},
         ""},
        {"mpremote missing on the second copy",
         {ToolOutcome::completed(), ToolOutcome::missing("cannot run mpremote: No such file or directory")},
         {"uploading b.py", copy_run("b.py"), "ended tool_failed b.py: cannot run mpremote: No such file or directory"},
         "zelbrim: cannot run mpremote: No such file or directory\n"},
        {"exit code on the reset",
         {ToolOutcome::completed(), ToolOutcome::completed(), ToolOutcome::completed(), ToolOutcome::exited(1)},
         {"uploading b.py", copy_run("b.py"), "uploading c.py", copy_run("c.py"), "resetting", reset, "pause 400 ms",
          "ended done"},
         ""},
        {"reset killed",
         {ToolOutcome::completed(), ToolOutcome::completed(), ToolOutcome::completed(),
          ToolOutcome::failure("mpremote was killed by signal 9 (Killed)")},
         {"uploading b.py", copy_run("b.py"), "uploading c.py", copy_run("c.py"), "resetting", reset,
          "ended tool_failed: mpremote was killed by signal 9 (Killed)"},
         "zelbrim: mpremote was killed by signal 9 (Killed)\n"},
    };
    for (const char* name : {"a.py", "b.py", "c.py"}) add_file(name);
    for (const Case& c : cases) {
        log.clear();
        tool.outcomes = c.outcomes;
        testing::internal::CaptureStderr();
        run({"a.py", "b.py", "c.py"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standard_error) << c.name;
        std::vector<std::string> expected = copy_steps("a.py");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log, expected) << c.name;
    }
}

// A name judged at the press may lead elsewhere by the time its copy comes, or
// while the tool reads it: someone swapped the file. (A link put in its place,
// which this portable test cannot make under Wine, is tested end to end.)
// That file is never copied, or the run says the board may hold another; either
// way nothing further is copied and the board is not reset.
TEST_F(WorkerHalf, AFileSwappedAfterItWasJudgedEndsTheRunThere) {
    struct Case {
        const char* name;
        std::size_t swap_in_run;  // during which tool run (1-based) b.py is swapped
        std::function<void(const std::filesystem::path&)> swap;
        std::vector<std::string> tail;  // the log after the copy of a.py
    };
    const auto replace_file = [](const std::filesystem::path& path) {
        write_bytes(path.string() + ".new", "other");
        // Moved away first: on Windows no rename may replace a file someone holds open (as
        // the copy does), but the open file itself may be renamed.
        std::filesystem::rename(path, path.string() + ".old");
        std::filesystem::rename(path.string() + ".new", path);
    };
    const auto remove = [](const std::filesystem::path& path) { std::filesystem::remove(path); };
    const Case cases[] = {
        {"replaced before its copy", 1, replace_file, {"uploading b.py", "ended file_changed b.py"}},
        {"gone before its copy", 1, remove, {"uploading b.py", "ended file_changed b.py"}},
        {"replaced during its copy", 2, replace_file,
         {"uploading b.py", copy_run("b.py"), "ended file_changed b.py during its copy"}},
    };
    for (const Case& c : cases) {
        log.clear();
        std::filesystem::remove_all(upload_folder);
        std::filesystem::create_directory(upload_folder);
        for (const char* name : {"a.py", "b.py", "c.py"}) add_file(name);
        const auto identities = identities_of({"a.py", "b.py", "c.py"});
        tool.during_run = [&] {
            if (tool.limits.size() == c.swap_in_run) c.swap(std::filesystem::path(upload_folder) / "b.py");
        };
        tool.limits.clear();
        run_upload(RunPlan{{upload_folder, port}, {"a.py", "b.py", "c.py"}, identities}, tool, sink, stop, out,
                   [](std::chrono::milliseconds) {});
        std::vector<std::string> expected = copy_steps("a.py");
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log, expected) << c.name;
    }
}

TEST_F(WorkerHalf, EachCopyIsLimitedByItsFilesSizeAndTheResetByItsOwnLimit) {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty.py", 0}, {"small.py", 100}, {"big.bin", 3 * 1024 * 1024 + 1}};
    for (const auto& [name, size] : files) write_bytes(std::filesystem::path(upload_folder) / name, std::string(size, 'x'));
    const auto names = listed_files();
    run(names);
    std::vector<std::chrono::milliseconds> expected;
    for (const auto& name : names) {
        expected.push_back(copy_time_limit(std::filesystem::file_size(std::filesystem::path(upload_folder) / name)));
    }
    expected.push_back(reset_time_limit());
    EXPECT_EQ(tool.limits, expected);
}

TEST_F(WorkerHalf, StopLetsTheToolRunUnderWayEndAndStartsNothingMore) {
    for (const char* name : {"a.py", "b.py"}) add_file(name);
    struct Case {
        const char* name;
        std::size_t stop_in_run;  // 0: in the pause
        std::vector<std::string> expected;
        const char* out;
    };
    const std::string reset = "tool mpremote connect " + port + " reset";
    const Case cases[] = {
        {"during the first copy", 1, {"uploading a.py", copy_run("a.py"), "ended stopped"}, ""},
        {"during the last copy", 2,
         {"uploading a.py", copy_run("a.py"), "uploading b.py", copy_run("b.py"), "ended stopped"}, ""},
        {"during the reset", 3,
         {"uploading a.py", copy_run("a.py"), "uploading b.py", copy_run("b.py"), "resetting", reset, "pause 400 ms",
          "ended stopped"},
         "Resetting board...\n"},
        {"during the pause", 0,
         {"uploading a.py", copy_run("a.py"), "uploading b.py", copy_run("b.py"), "resetting", reset, "pause 400 ms",
          "ended stopped"},
         "Resetting board...\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        out.str("");
        stop = false;
        tool.limits.clear();
        tool.during_run = [&] { stop = stop || tool.limits.size() == c.stop_in_run; };
        on_pause = [&] { stop = stop || c.stop_in_run == 0; };
        run({"a.py", "b.py"});
        EXPECT_EQ(log, c.expected) << c.name;
        EXPECT_EQ(out.str(), c.out) << c.name;
    }
}

TEST_F(WorkerHalf, AToolThatThrowsStillEndsTheRun) {
    add_file("a.py");
    // The window waits for the run's end; without one it would wait for ever.
    struct ThrowingTool : DeviceTool {
        ToolOutcome run(const std::vector<std::string>&, std::chrono::milliseconds) override {
            throw std::runtime_error("out of memory");
        }
    } throwing;
    testing::internal::CaptureStderr();
    run_upload(RunPlan{{upload_folder, port}, {"a.py"}, identities_of({"a.py"})}, throwing, sink, stop, out,
               [](std::chrono::milliseconds) {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "zelbrim: the upload stopped: out of memory\n");
    EXPECT_EQ(log, (std::vector<std::string>{"uploading a.py", "ended tool_failed: the upload stopped: out of memory"}));
}

// ---- The window's half ----

class RecordingWindow : public UploadView {
public:
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        const char* kinds[] = {"error", "warning", "info"};
        log.push_back(std::string("box ") + kinds[static_cast<int>(kind)] + " " + title + ": " + text);
        if (while_box_open) while_box_open();
    }
    void set_status(const std::string& text) override { log.push_back("status " + text); }
    void hide() override { log.push_back("hide"); }
    void close() override { log.push_back("close"); }

    std::vector<std::string> log;
    std::function<void()> while_box_open;  // what the user does while a box waits for OK
};

class RecordingStarter : public RunStarter {
public:
    explicit RecordingStarter(std::vector<std::string>& log) : log_(log) {}
    // The worker's checks at once, on this thread.
    void prepare(Preparing work, Prepared then) override { then(work()); }
    void start(RunPlan plan) override {
        std::string line = "start";
        for (const auto& name : plan.files) line += " " + name;
        log_.push_back(line);
        plans.push_back(std::move(plan));
    }
    void stop() override { log_.push_back("stop"); }
    std::vector<RunPlan> plans;

private:
    std::vector<std::string>& log_;
};

class WindowHalf : public UploadFolder {
protected:
    RunEnd done() const { return {}; }
    RunEnd copy_failed(const std::string& name, int code) const {
        return {RunEnd::Kind::copy_failed, name, ToolOutcome::exited(code)};
    }

    RecordingWindow window;
    RecordingStarter starter{window.log};
    // Each press's save: logged, and its failure's text when the test gives one.
    SaveJob saving() {
        return [this] {
            window.log.push_back("save");
            if (during_save) during_save();
            return save_error;
        };
    }

    std::optional<std::string> save_error;
    std::function<void()> during_save;
    FolderLister lister = list_folder;
    UploadSession session{{upload_folder, port}, window, starter, [this] { return saving(); },
                          [this](const std::string& folder) { return lister(folder); }};
};

TEST_F(WindowHalf, APressSavesListsAndHandsTheRegularFilesToTheWorkerInListingOrder) {
    for (const char* name : {"config.json", "main.py", "with space.py", ".hidden"}) add_file(name);
    std::filesystem::create_directory(std::filesystem::path(upload_folder) / "lib");
    write_bytes(std::filesystem::path(upload_folder) / "lib" / "inner.py", "x");

    session.upload_files();

    std::string start = "start";
    for (const auto& name : listed_files()) start += " " + name;
    EXPECT_EQ(window.log, (std::vector<std::string>{"save", start}));
    EXPECT_EQ(session.state(), UploadSession::State::running);
    ASSERT_EQ(starter.plans.size(), 1u);
    EXPECT_EQ(starter.plans[0].target.folder_path, upload_folder);
    EXPECT_EQ(starter.plans[0].target.port, port);
}

TEST_F(WindowHalf, ShowsTheWorkersStepsAndHowTheRunEnded) {
    struct Case {
        const char* name;
        RunEnd end;
        std::vector<std::string> shown;  // after the steps
    };
    const Case cases[] = {
        {"done", done(), {"status DONE", "box info Success: All files uploaded successfully!"}},
        // The status keeps naming the file that failed.
        {"copy failed", copy_failed("b.py", 1), {"box error Upload Failed: Failed to upload b.py (mpremote exited with code 1)."}},
        {"mpremote missing",
         {RunEnd::Kind::tool_failed, "b.py", ToolOutcome::missing("cannot run mpremote: No such file or directory")},
         {"status Upload stopped at b.py.",
          "box error Upload Failed: zelbrim: cannot run mpremote: No such file or directory\n" +
              mpremote_install_hint()}},
        {"copy overran",
         {RunEnd::Kind::tool_failed, "b.py",
          ToolOutcome::failure("mpremote connect /dev/ttyACM0 fs cp /x/b.py :b.py did not end within its time "
                               "limit of 31 s and was stopped")},
         {"status Upload stopped at b.py.",
          "box error Upload Failed: zelbrim: mpremote connect /dev/ttyACM0 fs cp /x/b.py :b.py did not end within "
          "its time limit of 31 s and was stopped"}},
        {"reset crashed",
         {RunEnd::Kind::tool_failed, "", ToolOutcome::failure("the mpremote helper was killed by signal 9 (Killed)")},
         {"status Files uploaded; the reset failed.",
          "box error Reset Failed: zelbrim: the mpremote helper was killed by signal 9 (Killed)"}},
    };
    for (const Case& c : cases) {
        window.log.clear();
        session.upload_files();
        session.uploading("a.py");
        session.uploading("b.py");
        if (c.end.kind == RunEnd::Kind::done || c.end.filename.empty()) session.resetting();
        session.ended(c.end);

        std::vector<std::string> expected{"save", "start", "status Uploading a.py...", "status Uploading b.py..."};
        if (c.end.kind == RunEnd::Kind::done || c.end.filename.empty()) expected.push_back("status Resetting board...");
        expected.insert(expected.end(), c.shown.begin(), c.shown.end());
        EXPECT_EQ(window.log, expected) << c.name;
        // The button works again after any end.
        EXPECT_EQ(session.state(), UploadSession::State::idle) << c.name;
    }
}

TEST_F(WindowHalf, APressWhileARunIsUnderWayOrItsBoxIsOpenIsIgnored) {
    session.upload_files();
    session.upload_files();
    window.while_box_open = [&] { session.upload_files(); };
    session.ended(done());
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "save"), 1);
    EXPECT_EQ(starter.plans.size(), 1u);
    // Once the box is answered, a press starts the next run.
    window.while_box_open = nullptr;
    session.upload_files();
    EXPECT_EQ(starter.plans.size(), 2u);
}

TEST_F(WindowHalf, FailuresBeforeTheWorkerEndTheRunWithABoxAndStartNothing) {
    struct Case {
        const char* name;
        bool remove_folder;
        std::vector<std::string> names_before_failure;
        std::vector<std::string> expected;
    };
    // No system fault a test can cause ends a listing part-way, so the listing is
    // scripted here; a failure at the start is also shown against a real folder
    // in the fault matrix.
    const Case cases[] = {
        {"folder missing", true, {}, {"box error Error: Folder '" + upload_folder + "' not found."}},
        {"listing fails at the start", false, {},
         {"save", "box error Error: Failed to list the upload folder:\n" + upload_folder + ": Input/output error"}},
        {"listing fails part-way", false, {"a.py"},
         {"save", "box error Error: Failed to list the upload folder:\n" + upload_folder + ": Input/output error"}},
    };
    for (const Case& c : cases) {
        window.log.clear();
        if (c.remove_folder) std::filesystem::remove_all(upload_folder);
        std::filesystem::create_directories(upload_folder);
        if (c.remove_folder) std::filesystem::remove_all(upload_folder);
        lister = [&](const std::string& folder) {
            return FolderListing{c.names_before_failure, folder + ": Input/output error"};
        };
        session.upload_files();
        EXPECT_EQ(window.log, c.expected) << c.name;
        EXPECT_EQ(session.state(), UploadSession::State::idle) << c.name;
        std::filesystem::create_directories(upload_folder);
    }
    EXPECT_TRUE(starter.plans.empty());
}

TEST_F(WindowHalf, AFailedSaveIsShownFirstAndTheRunGoesOn) {
    add_file("a.py");
    save_error = "Failed to save config.json:\nNo space left on device";
    session.upload_files();
    EXPECT_EQ(window.log, (std::vector<std::string>{
                              "save", "box error Error: Failed to save config.json:\nNo space left on device", "start a.py"}));
    EXPECT_EQ(session.state(), UploadSession::State::running);
}

TEST_F(WindowHalf, ClosedWhileTheWorkerChecksHidesAtOnceShowsNothingAndCloses) {
    add_file("a.py");
    // What the checks found would otherwise come in a box.
    save_error = "Failed to save config.json:\nNo space left on device";
    during_save = [this] { session.close_window(); };
    session.upload_files();
    EXPECT_EQ(window.log, (std::vector<std::string>{"save", "stop", "hide", "close"}));
    EXPECT_EQ(session.state(), UploadSession::State::ended);
    EXPECT_TRUE(starter.plans.empty());
}

TEST_F(WindowHalf, ListingGivesEveryNameOrTheSystemsDescription) {
    for (const char* name : {"a.py", ".hidden"}) add_file(name);
    std::filesystem::create_directory(std::filesystem::path(upload_folder) / "lib");
    FolderListing listing = list_folder(upload_folder);
    EXPECT_EQ(listing.error, std::nullopt);
    std::sort(listing.names.begin(), listing.names.end());
    EXPECT_EQ(listing.names, (std::vector<std::string>{".hidden", "a.py", "lib"}));

    const std::string not_a_folder = upload_folder + "/a.py";
    EXPECT_EQ(list_folder(not_a_folder).error, not_a_folder + ": Not a directory");
}

TEST_F(WindowHalf, ClosingWithNoRunClosesAtOnce) {
    session.close_window();
    EXPECT_EQ(window.log, std::vector<std::string>{"close"});
    EXPECT_EQ(session.state(), UploadSession::State::ended);
}

TEST_F(WindowHalf, ClosedDuringARunHidesAtOnceShowsNothingMoreAndClosesWhenTheRunHasEnded) {
    const RunEnd ends[] = {done(), copy_failed("a.py", 1),
                           {RunEnd::Kind::tool_failed, "a.py", ToolOutcome::failure("mpremote was killed")},
                           {RunEnd::Kind::stopped, {}, ToolOutcome::completed()}};
    for (const RunEnd& end : ends) {
        window.log.clear();
        UploadSession fresh{{upload_folder, port}, window, starter, [this] { return saving(); }};
        fresh.upload_files();
        fresh.uploading("a.py");
        fresh.close_window();
        EXPECT_EQ(fresh.state(), UploadSession::State::closing);
        // Steps already on their way when the window closed are not shown either.
        fresh.uploading("b.py");
        fresh.resetting();
        fresh.close_window();
        fresh.ended(end);
        EXPECT_EQ(window.log,
                  (std::vector<std::string>{"save", "start", "status Uploading a.py...", "stop", "hide", "close"}))
            << static_cast<int>(end.kind);
        EXPECT_EQ(fresh.state(), UploadSession::State::ended);
    }
}

TEST_F(WindowHalf, ClosedWhileABoxOfTheRunIsOpenLeavesTheBoxToBeAnsweredThenCloses) {
    struct Case {
        const char* name;
        std::function<void(UploadSession&)> until_box;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"the save's box",
         [&](UploadSession& run) {
             save_error = "Failed to save config.json:\nNo space left on device";
             window.while_box_open = [&] { run.close_window(); };
             run.upload_files();
         },
         {"save", "box error Error: Failed to save config.json:\nNo space left on device", "close"}},
        {"the success box",
         [&](UploadSession& run) {
             run.upload_files();
             window.while_box_open = [&] { run.close_window(); };
             run.ended(done());
         },
         {"save", "start", "status DONE", "box info Success: All files uploaded successfully!", "close"}},
        {"the failed copy's box",
         [&](UploadSession& run) {
             run.upload_files();
             window.while_box_open = [&] { run.close_window(); };
             run.ended(copy_failed("a.py", 1));
         },
         {"save", "start", "box error Upload Failed: Failed to upload a.py (mpremote exited with code 1).", "close"}},
    };
    for (const Case& c : cases) {
        window.log.clear();
        window.while_box_open = nullptr;
        save_error.reset();
        UploadSession run{{upload_folder, port}, window, starter, [this] { return saving(); }};
        c.until_box(run);
        // No hide: that would take the box away with the window.
        EXPECT_EQ(window.log, c.expected) << c.name;
        EXPECT_EQ(run.state(), UploadSession::State::ended) << c.name;
    }
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "stop"), 0);
}

// ---- Both halves, with the worker on its own thread ----

// Stands in for the window's event queue: the worker posts, the test's thread runs the calls.
class CallQueue : public WindowQueue {
public:
    void post(std::function<void()> call) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        ready_.notify_one();
    }
    // Runs calls in order until `done` holds.
    void run_until(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !calls_.empty(); });
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            call();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> calls_;
};

// A tool whose warm-up holds the worker until the test lets it go, so what a
// press leaves to the worker is seen not to have happened yet.
class HeldTool : public ScriptedTool {
public:
    using ScriptedTool::ScriptedTool;
    void warm_up() override { released_.get_future().wait(); }
    void release() { released_.set_value(); }

private:
    std::promise<void> released_;
};

class ThreadedRun : public UploadFolder {
protected:
    ThreadedRun() { fields.values[SettingsField::ip] = "10.0.0.7"; }

    bool run_over() const {
        return runner.state() == UploadSession::State::idle || runner.state() == UploadSession::State::ended;
    }
    void press_and_wait_for_the_end() {
        runner.upload_files();
        calls.run_until([this] { return run_over(); });
    }
    std::filesystem::path config() const { return std::filesystem::path(upload_folder) / "config.json"; }

    std::vector<std::string> tool_log;  // the worker's; read once the run has ended
    std::unique_ptr<HeldTool> owned_tool = std::make_unique<HeldTool>(tool_log);
    HeldTool* tool = owned_tool.get();
    std::ostringstream out;
    CallQueue calls;
    RecordingWindow window;
    testing_support::RecordingFields fields;
    UploadRunner runner{{{upload_folder, port}, config()}, window, fields, calls, std::move(owned_tool),
                        out, [](std::chrono::milliseconds) {}};
};

TEST_F(ThreadedRun, TheWindowShowsEveryStepInOrder) {
    add_file("a.py");
    press_and_wait_for_the_end();
    const auto names = listed_files();  // with the config.json the press saved
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(window.log,
              (std::vector<std::string>{"status Uploading " + names[0] + "...", "status Uploading " + names[1] + "...",
                                        "status Resetting board...", "status DONE",
                                        "box info Success: All files uploaded successfully!"}));
    EXPECT_EQ(tool_log, (std::vector<std::string>{copy_run(names[0]), copy_run(names[1]),
                                                  "tool mpremote connect " + port + " reset"}));
    EXPECT_EQ(out.str(), "Resetting board...\n");
}

TEST_F(ThreadedRun, ClosedDuringACopyTheCopyFinishesAndNothingFollows) {
    add_file("a.py");
    // The user closes the window while the first copy waits on the board.
    std::promise<void> closed;
    tool->during_run = [&] {
        if (tool->limits.size() != 1) return;
        calls.post([&] {
            runner.close_window();
            closed.set_value();
        });
        closed.get_future().wait();
    };
    press_and_wait_for_the_end();
    const auto names = listed_files();
    EXPECT_EQ(window.log, (std::vector<std::string>{"status Uploading " + names[0] + "...", "hide", "close"}));
    EXPECT_EQ(tool_log, std::vector<std::string>{copy_run(names[0])});
    EXPECT_EQ(out.str(), "");
}

// The press returns at once: the save, the listing and the judging wait their
// turn on the worker (held here by mpremote's loading), and the save writes the
// fields as they were at the press.
TEST_F(ThreadedRun, APressLeavesTheDiskToTheWorkerAndSavesTheFieldsAsTheyWere) {
    add_file("a.py");
    runner.warm_up();
    runner.upload_files();
    EXPECT_EQ(runner.state(), UploadSession::State::checking);
    EXPECT_FALSE(std::filesystem::exists(config()));
    EXPECT_TRUE(window.log.empty());
    fields.values[SettingsField::ip] = "10.9.9.9";  // typed after the press
    tool->release();
    calls.run_until([this] { return run_over(); });

    EXPECT_NE(testing_support::read_bytes(config()).find("\"10.0.0.7\""), std::string::npos);
    const auto names = listed_files();  // config.json too: saved before the listing
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(tool_log, (std::vector<std::string>{copy_run(names[0]), copy_run(names[1]),
                                                  "tool mpremote connect " + port + " reset"}));
    EXPECT_EQ(window.log.back(), "box info Success: All files uploaded successfully!");
}

// Closed before the worker got to the checks: the window goes at once, the
// save still happens whole, and nothing is copied or shown.
TEST_F(ThreadedRun, ClosedWhileTheChecksWaitHidesAtOnceSavesAndCopiesNothing) {
    add_file("a.py");
    runner.warm_up();
    runner.upload_files();
    runner.close_window();
    EXPECT_EQ(window.log, std::vector<std::string>{"hide"});
    tool->release();
    calls.run_until([this] { return runner.state() == UploadSession::State::ended; });
    EXPECT_EQ(window.log, (std::vector<std::string>{"hide", "close"}));
    EXPECT_TRUE(std::filesystem::exists(config()));
    EXPECT_TRUE(tool_log.empty());
}

// A run queued behind a job that still waits (loading mpremote) when the window
// closes must still run and say how it ended, or the hidden window would wait
// for that end for ever.
TEST(RunWorkerJobs, RunInOrderAndEveryOneRunsAfterAStopSeeingIt) {
    std::vector<std::string> seen;  // written by the worker only, read after the join
    std::promise<void> release;
    std::promise<void> first_started;
    {
        RunWorker worker;
        worker.post([&](const std::atomic<bool>& stop) {
            first_started.set_value();
            release.get_future().wait();
            seen.push_back(std::string("first, stop ") + (stop ? "set" : "clear"));
        });
        worker.post([&](const std::atomic<bool>& stop) {
            seen.push_back(std::string("second, stop ") + (stop ? "set" : "clear"));
        });
        first_started.get_future().wait();
        worker.stop();
        release.set_value();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"first, stop set", "second, stop set"}));
}

TEST(ToolVectors, AreExactlyTheDocumentedWords) {
    EXPECT_EQ(copy_vector("/dev/ttyACM0", "/w/Resources/RP2040/-x y", "-x y"),
              (std::vector<std::string>{"mpremote", "connect", "/dev/ttyACM0", "fs", "cp",
                                        "/w/Resources/RP2040/-x y", ":-x y"}));
    EXPECT_EQ(reset_vector("/dev/ttyACM1"),
              (std::vector<std::string>{"mpremote", "connect", "/dev/ttyACM1", "reset"}));
}

}  // namespace
}  // namespace zelbrim::board
