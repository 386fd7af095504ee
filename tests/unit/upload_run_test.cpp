// The upload run against recorders: what it shows, which tool runs it makes, and when it stops.
#include "board/upload_run.h"
#include "board/tool_time_limits.h"
#include "board/process/while_waiting.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zelbrim::board {
namespace {

using testing_support::ScratchFolder;
using testing_support::write_bytes;

// One log for everything the run does, so order is checked along with content.
class RecordingWindow : public UploadView {
public:
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
        const char* kinds[] = {"error", "warning", "info"};
        log.push_back(std::string("box ") + kinds[static_cast<int>(kind)] + " " + title + ": " + text);
    }
    void set_status(const std::string& text) override { log.push_back("status " + text); }
    void refresh() override {
        log.push_back("refresh");
        if (on_refresh) on_refresh();
    }
    void keep_alive() override {
        ++kept_alive;
        if (on_keep_alive) on_keep_alive();
    }
    bool close_requested() const override { return closing; }

    std::vector<std::string> log;
    std::function<void()> on_refresh;
    std::function<void()> on_keep_alive;
    int kept_alive = 0;  // not logged: how often depends on the clock
    bool closing = false;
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
    std::vector<ToolOutcome> outcomes;  // in order of runs; completion once exhausted
    std::vector<std::chrono::milliseconds> limits;  // the time limit of each run
    std::function<void()> during_run;  // what the window does while a run waits

private:
    std::vector<std::string>& log_;
};

class UploadRun : public ::testing::Test {
protected:
    UploadRun() {
        std::filesystem::create_directory(folder / "RP2040");
        upload_folder = (folder / "RP2040").string();
    }

    void add_file(const std::string& name) { write_bytes(std::filesystem::path(upload_folder) / name, name); }

    // The names as the file system lists them: the order the run must follow.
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

    std::vector<std::string> copy_steps(const std::string& name) const {
        return {"status Uploading " + name + "...", "refresh",
                "tool mpremote connect /dev/ttyACM0 fs cp " + local_path(name) + " :" + name};
    }

    std::vector<std::string> finish_steps() const {
        return {"status Resetting board...", "refresh", "tool mpremote connect /dev/ttyACM0 reset",
                "status DONE", "refresh", "box info Success: All files uploaded successfully!"};
    }

    void run() {
        Uploader uploader({upload_folder, "/dev/ttyACM0"}, window, tool, [this] { window.log.push_back("save"); },
                          out, lister);
        window.on_refresh = on_refresh_with(uploader);
        uploader.upload_files();
    }

    std::function<void()> on_refresh_with(Uploader& uploader) {
        if (!press_again_during_run) return nullptr;
        return [&uploader] { uploader.upload_files(); };
    }

    ScratchFolder folder;
    std::string upload_folder;
    RecordingWindow window;
    ScriptedTool tool{window.log};
    std::ostringstream out;
    FolderLister lister = list_folder;
    bool press_again_during_run = false;
};

TEST_F(UploadRun, CopiesEveryRegularFileInListingOrderThenResets) {
    for (const char* name : {"config.json", "main.py", "with space.py"}) add_file(name);
    std::filesystem::create_directory(std::filesystem::path(upload_folder) / "lib");
    write_bytes(std::filesystem::path(upload_folder) / "lib" / "inner.py", "x");

    run();

    std::vector<std::string> expected{"save"};
    for (const auto& name : listed_files()) {
        const auto steps = copy_steps(name);
        expected.insert(expected.end(), steps.begin(), steps.end());
    }
    const auto finish = finish_steps();
    expected.insert(expected.end(), finish.begin(), finish.end());
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(out.str(), "Resetting board...\n");
}

TEST_F(UploadRun, ExitCodeOnACopyStopsWithUploadFailedAndNoReset) {
    for (const char* name : {"a.py", "b.py", "c.py"}) add_file(name);
    const auto names = listed_files();
    tool.outcomes = {ToolOutcome::completed(), ToolOutcome::exited(1)};

    run();

    std::vector<std::string> expected{"save"};
    for (const auto& name : {names[0], names[1]}) {
        const auto steps = copy_steps(name);
        expected.insert(expected.end(), steps.begin(), steps.end());
    }
    expected.push_back("box error Upload Failed: Failed to upload " + names[1] + " (mpremote exited with code 1).");
    EXPECT_EQ(window.log, expected);
    EXPECT_EQ(out.str(), "");
}

TEST_F(UploadRun, ToolFailureEndsTheRunWithoutAnyBox) {
    struct Case {
        const char* name;
        std::vector<ToolOutcome> outcomes;
        std::size_t tool_runs;
        const char* last_status;
    };
    const Case cases[] = {
        {"first copy", {ToolOutcome::failure("cannot run mpremote")}, 1, "status Uploading a.py..."},
        {"reset", {ToolOutcome::completed(), ToolOutcome::failure("killed")}, 2, "status Resetting board..."},
    };
    add_file("a.py");
    for (const Case& c : cases) {
        window.log.clear();
        out.str("");
        tool.outcomes = c.outcomes;
        run();
        std::vector<std::string> statuses, tool_runs;
        for (const auto& line : window.log) {
            EXPECT_NE(line.rfind("box", 0), 0u) << c.name << ": " << line;
            if (line.rfind("status", 0) == 0) statuses.push_back(line);
            if (line.rfind("tool", 0) == 0) tool_runs.push_back(line);
        }
        EXPECT_EQ(tool_runs.size(), c.tool_runs) << c.name;
        EXPECT_EQ(statuses.back(), c.last_status) << c.name;
    }
}

TEST_F(UploadRun, ExitCodeDuringResetStillEndsInSuccess) {
    add_file("a.py");
    tool.outcomes = {ToolOutcome::completed(), ToolOutcome::exited(1)};
    run();
    const auto finish = finish_steps();
    ASSERT_GE(window.log.size(), finish.size());
    EXPECT_TRUE(std::equal(finish.begin(), finish.end(), window.log.end() - static_cast<long>(finish.size())));
}

TEST_F(UploadRun, EachCopyIsLimitedByItsFilesSizeAndTheResetByItsOwnLimit) {
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"empty.py", 0}, {"small.py", 100}, {"big.bin", 3 * 1024 * 1024 + 1}};
    for (const auto& [name, size] : files) write_bytes(std::filesystem::path(upload_folder) / name, std::string(size, 'x'));
    run();
    std::vector<std::chrono::milliseconds> expected;
    for (const auto& name : listed_files()) {
        expected.push_back(copy_time_limit(std::filesystem::file_size(std::filesystem::path(upload_folder) / name)));
    }
    expected.push_back(reset_time_limit());
    EXPECT_EQ(tool.limits, expected);
}

TEST_F(UploadRun, MissingFolderShowsErrorAndNeitherSavesNorCopies) {
    std::filesystem::remove_all(upload_folder);
    run();
    EXPECT_EQ(window.log, std::vector<std::string>{"box error Error: Folder '" + upload_folder + "' not found."});
}

TEST_F(UploadRun, EmptyFolderStillResetsAndReportsSuccess) {
    // As when the settings file could not be written and nothing else is in the folder.
    run();
    std::vector<std::string> expected{"save"};
    const auto finish = finish_steps();
    expected.insert(expected.end(), finish.begin(), finish.end());
    EXPECT_EQ(window.log, expected);
}

TEST_F(UploadRun, FailedListingEndsTheRunWithAnErrorAndCopiesNothing) {
    // No system fault a test can cause ends a listing part-way, so the listing is
    // scripted here; a failure at the start is also shown against a real folder
    // in the fault matrix.
    struct Case {
        const char* name;
        std::vector<std::string> names_before_failure;
    };
    const Case cases[] = {{"at the start", {}}, {"part-way", {"a.py", "b.py"}}};
    for (const char* name : {"a.py", "b.py", "c.py"}) add_file(name);
    for (const Case& c : cases) {
        window.log.clear();
        lister = [&](const std::string& folder) {
            return FolderListing{c.names_before_failure, folder + ": Input/output error"};
        };
        run();
        EXPECT_EQ(window.log, (std::vector<std::string>{"save", "box error Error: Failed to list the upload folder:\n" +
                                                                    upload_folder + ": Input/output error"}))
            << c.name;
        EXPECT_EQ(out.str(), "") << c.name;
    }
}

TEST_F(UploadRun, ListingGivesEveryNameOrTheSystemsDescription) {
    for (const char* name : {"a.py", ".hidden"}) add_file(name);
    std::filesystem::create_directory(std::filesystem::path(upload_folder) / "lib");
    FolderListing listing = list_folder(upload_folder);
    EXPECT_EQ(listing.error, std::nullopt);
    std::sort(listing.names.begin(), listing.names.end());
    EXPECT_EQ(listing.names, (std::vector<std::string>{".hidden", "a.py", "lib"}));

    const std::string not_a_folder = upload_folder + "/a.py";
    EXPECT_EQ(list_folder(not_a_folder).error, not_a_folder + ": Not a directory");
}

TEST_F(UploadRun, PressDuringARunIsIgnored) {
    for (const char* name : {"a.py", "b.py"}) add_file(name);
    press_again_during_run = true;
    run();
    long saves = std::count(window.log.begin(), window.log.end(), "save");
    long resets = std::count(window.log.begin(), window.log.end(), "tool mpremote connect /dev/ttyACM0 reset");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(resets, 1);
}

TEST_F(UploadRun, ClosingTheWindowStopsBeforeTheNextToolRun) {
    for (const char* name : {"a.py", "b.py", "c.py"}) add_file(name);
    const auto names = listed_files();
    int refreshes = 0;
    // The close request arrives while the first copy runs; the run sees it at the next refresh.
    window.on_refresh = [&] { window.closing = ++refreshes == 2; };
    Uploader uploader({upload_folder, "/dev/ttyACM0"}, window, tool, [] {}, out);
    uploader.upload_files();
    std::vector<std::string> expected = copy_steps(names[0]);
    expected.push_back("status Uploading " + names[1] + "...");
    expected.push_back("refresh");
    EXPECT_EQ(window.log, expected);
    EXPECT_FALSE(uploader.running());
}

TEST_F(UploadRun, ClosedDuringACopyEndsThereWithoutAnotherBoxWhateverTheCopysOutcome) {
    add_file("a.py");
    add_file("b.py");
    const auto names = listed_files();
    const ToolOutcome outcomes[] = {ToolOutcome::completed(), ToolOutcome::exited(1),
                                    ToolOutcome::failure("mpremote was killed by signal 9 (Killed)")};
    for (const ToolOutcome& outcome : outcomes) {
        window.log.clear();
        tool.outcomes = {outcome};
        tool.during_run = [&] { window.closing = true; };
        window.closing = false;
        run();
        // The copy under way ends as it ends; no further copy, no box, no reset.
        std::vector<std::string> expected = {"save"};
        for (const auto& step : copy_steps(names[0])) expected.push_back(step);
        EXPECT_EQ(window.log, expected) << outcome.exit_code;
    }
}

TEST_F(UploadRun, ClosedDuringTheResetOrThePauseShowsNeitherDoneNorSuccess) {
    add_file("a.py");
    std::vector<std::string> until_reset = {"save"};
    for (const auto& step : copy_steps("a.py")) until_reset.push_back(step);
    until_reset.insert(until_reset.end(), {"status Resetting board...", "refresh",
                                           "tool mpremote connect /dev/ttyACM0 reset"});
    tool.during_run = [&] { window.closing = tool.limits.size() == 2; };
    run();
    EXPECT_EQ(window.log, until_reset);
    EXPECT_EQ(out.str(), "Resetting board...\n");

    window.log.clear();
    tool.limits.clear();
    tool.during_run = nullptr;
    window.closing = false;
    // The pause after the reset keeps the window alive, and a close there ends it.
    window.on_keep_alive = [&] { window.closing = true; };
    run();
    EXPECT_EQ(window.log, until_reset);
    EXPECT_EQ(window.kept_alive, 1);
}

TEST_F(UploadRun, PauseAfterTheResetKeepsTheWindowAlive) {
    add_file("a.py");
    run();
    EXPECT_GE(window.kept_alive, 1);
    EXPECT_EQ(window.log.back(), "box info Success: All files uploaded successfully!");
}

TEST(Pause, AsksForNoSliceLongerThanTheWaitingSliceAndKeepsTheWindowAliveAfterEach) {
    RecordingWindow window;
    std::vector<std::chrono::milliseconds> slices;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(pause_keeping_alive(window, std::chrono::milliseconds(100), [&](std::chrono::milliseconds slice) {
        slices.push_back(slice);
        sleep_one_slice(slice);
    }));
    // However slowly the machine runs: the whole length passed, never more than a slice unwatched.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    ASSERT_FALSE(slices.empty());
    for (const auto slice : slices) EXPECT_LE(slice, waiting_slice);
    EXPECT_EQ(window.kept_alive, static_cast<int>(slices.size()));
}

TEST_F(UploadRun, ClosedWhileTheSavesBoxIsOpenEndsBeforeTheListing) {
    add_file("a.py");
    Uploader uploader({upload_folder, "/dev/ttyACM0"}, window, tool, [this] {
        window.log.push_back("save");
        window.closing = true;
    }, out, [](const std::string&) -> FolderListing {
        ADD_FAILURE() << "listed after the window was closed";
        return {};
    });
    uploader.upload_files();
    EXPECT_EQ(window.log, (std::vector<std::string>{"save"}));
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
