// The long-lived mpremote helper, driven with a stand-in mpremote package so each
// way a run can end is produced for real in the helper interpreter.
#include "board/mpremote/mpremote_command.h"
#include "board/mpremote/mpremote_host.h"
#include "tests/unit/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zelbrim::board {
namespace {

using testing_support::read_bytes;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

// For runs whose length is not under test: a slow machine stays well within it, and a hung run
// still ends.
constexpr std::chrono::milliseconds generous = std::chrono::minutes(2);

// A run as the upload run makes it: a failure of the third kind then has its line on standard error.
ToolOutcome reported_run(DeviceTool& tool, const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    ToolOutcome outcome = tool.run(argv, limit);
    report_tool_failure(outcome);
    return outcome;
}

// main() acts on its first word and records its pid and sys.argv, so a test can
// tell one long-lived helper from a process per run.
constexpr const char* fake_main = R"PY(import os, signal, sys, time
def main():
    with open(os.environ["FAKE_MPREMOTE_RECORD"], "a", encoding="utf-8", errors="surrogateescape") as record:
        record.write("%d %r\n" % (os.getpid(), sys.argv))
    action = sys.argv[1]
    if action == "ok": return 0
    if action == "sleep": time.sleep(600)
    if action == "code3": return 3
    if action == "sysexit4": sys.exit(4)
    if action == "sysexit_message": sys.exit("stopped by the tool")
    if action == "raise": raise ValueError("tool bug")
    if action == "no_raw_repl":
        from mpremote.transport import TransportError
        raise TransportError("could not enter raw repl")
    if action == "interrupt": raise KeyboardInterrupt
    if action == "die": os.kill(os.getpid(), signal.SIGKILL)
    if action == "cp":
        # As `fs cp` reads its source, then an open of the same path anywhere else.
        from mpremote import commands
        through_cp = commands.do_filesystem_cp(sys.argv[2])
        with open(sys.argv[2], "rb") as source:
            elsewhere = source.read()
        with open(os.environ["FAKE_MPREMOTE_RECORD"] + ".cp", "ab") as record:
            record.write(through_cp + b"|" + elsewhere + b"\n")
        return 0
    if action == "stray_reply":
        # An old reply, then the real one: the channel carries one line too many.
        os.write(3, b"1 exit 0\n")
        return 3
    return 0
)PY";

// Our own child processes, from /proc: the helper, once started.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Processes are the entries of /proc named by digits alone; the rest, such as "meminfo",
        // are passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_bytes(entry.path() / "stat");
        // The process name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' ends it. In "41 (a) b) S 7 ..." the fields read from there are state S and parent 7.
        const auto after_name = stat.rfind(')');
        // An empty text, as from a process that has gone since the listing, ends here and is not
        // parsed.
        if (after_name == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_name + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        // A killed child stays listed as a zombie, state Z, until its parent collects it. It no
        // longer runs, so it does not count as a helper.
        if (parent == getpid() && state != "Z") children.push_back(std::stoi(name));
    }
    return children;
}

// Builds a small mpremote package and command in a scratch folder and points the environment at
// them. The helper and the plain command inherit that environment, so both run fake_main and write
// to the same record. Tests change process-wide variables, which TearDown puts back.
class MpremoteHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto python = find_on_path("python3");
        ASSERT_TRUE(python) << "python3 must be on PATH";
        saved_path_ = std::getenv("PATH");
        saved_pythonpath_ = std::getenv("PYTHONPATH") ? std::getenv("PYTHONPATH") : "";
        std::filesystem::create_directories(folder / "bin");
        std::filesystem::create_directories(folder / "lib/mpremote");
        // The package sleeps while it is imported, for as long as the variable says, so a test can
        // delay the helper's greeting. Unset means no delay.
        write_bytes(folder / "lib/mpremote/__init__.py",
                    "import os, time\ntime.sleep(float(os.environ.get('FAKE_MPREMOTE_IMPORT_SECONDS', '0')))\n");
        write_bytes(folder / "lib/mpremote/main.py", fake_main);
        write_bytes(folder / "lib/mpremote/transport.py", "class TransportError(Exception):\n    pass\n");
        write_bytes(folder / "lib/mpremote/commands.py",
                    "def do_filesystem_cp(src):\n    with open(src, 'rb') as f:\n        return f.read()\n");
        // This is the package version the helper's greeting must name for the fast path to be
        // taken; see the greeting test at the end.
        install_version("1.26.1");
        const auto script = folder / "bin/mpremote";
        // The #! line names the interpreter, and sys.exit() turns what main() returns into the
        // exit status: 0 for "ok", 3 for "code3".
        write_bytes(script, "#!" + *python + "\nimport sys\nfrom mpremote.main import main\nsys.exit(main())\n");
        chmod(script.c_str(), 0755);
        // Our bin folder goes first, so its mpremote is found before one installed on the machine,
        // while the other tools stay reachable.
        setenv("PATH", ((folder / "bin").string() + ":" + saved_path_).c_str(), 1);
        setenv("PYTHONPATH", (folder / "lib").c_str(), 1);
        setenv("FAKE_MPREMOTE_RECORD", (folder / "record").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        // A variable that was unset comes back as an empty one, which Python treats the same way.
        setenv("PYTHONPATH", saved_pythonpath_.c_str(), 1);
    }

    // Replaces the installed package's version. The folder name stays the same whatever is passed,
    // because Python's package metadata takes the version from the Version line in METADATA.
    // Removing the folder first leaves one record of the package.
    void install_version(const std::string& version) {
        std::filesystem::remove_all(folder / "lib/mpremote-1.26.1.dist-info");
        std::filesystem::create_directories(folder / "lib/mpremote-1.26.1.dist-info");
        write_bytes(folder / "lib/mpremote-1.26.1.dist-info/METADATA",
                    "Metadata-Version: 2.1\nName: mpremote\nVersion: " + version + "\n");
    }

    // The pid of each run, from the record the stand-in keeps.
    std::vector<std::string> run_pids() const {
        std::vector<std::string> pids;
        std::istringstream lines(read_bytes(folder / "record"));
        // A line such as "812 ['mpremote', 'ok']" gives "812". Lines are appended as runs reach
        // main(), so the pids stand in run order, and a run that never got there has none.
        for (std::string line; std::getline(lines, line);) pids.push_back(line.substr(0, line.find(' ')));
        return pids;
    }

    ScratchFolder folder;
    std::string saved_path_;
    std::string saved_pythonpath_;
};

// Sends the cases through one tool in order, then checks three things: the outcome of each run,
// the text on standard error, and from the recorded pids where one helper gave way to the next.
TEST_F(MpremoteHostTest, EveryWayARunEndsMapsToItsOutcome) {
    struct Case {
        const char* action;
        ToolOutcome::Kind kind;
        int code;
        // An empty text is found anywhere, so such a row asks nothing of standard error.
        const char* stderr_contains;
    };
    // The order of the rows matters. "stray_reply" is the tenth, which is the request number its
    // message quotes, and new_helper_at below holds row indexes. Adding or moving a row means
    // adjusting both.
    const Case cases[] = {
        {"ok", ToolOutcome::Kind::completed, 0, ""},
        {"code3", ToolOutcome::Kind::exit_code, 3, ""},
        {"sysexit4", ToolOutcome::Kind::exit_code, 4, ""},
        {"sysexit_message", ToolOutcome::Kind::exit_code, 1, "stopped by the tool"},
        // Exceptions mpremote lets escape end as the command ends: traceback, status 1.
        {"raise", ToolOutcome::Kind::exit_code, 1, "Traceback (most recent call last)"},
        {"raise", ToolOutcome::Kind::exit_code, 1, "ValueError: tool bug"},
        {"no_raw_repl", ToolOutcome::Kind::exit_code, 1, "TransportError: could not enter raw repl"},
        {"die", ToolOutcome::Kind::failed, 0, "the mpremote helper was killed by signal 9"},
        {"ok", ToolOutcome::Kind::completed, 0, ""},  // a new helper after the last one died
        {"stray_reply", ToolOutcome::Kind::failed, 0, "the mpremote helper answered '1 exit 0' to request 10"},
        {"ok", ToolOutcome::Kind::completed, 0, ""},
        // As the interpreter does, the helper ends by SIGINT after the traceback.
        {"interrupt", ToolOutcome::Kind::failed, 0, "the mpremote helper was killed by signal 2"},
        {"code3", ToolOutcome::Kind::exit_code, 3, ""},
    };
    // Captured once for all runs: the helper keeps the stderr it was started with.
    testing::internal::CaptureStderr();
    std::vector<ToolOutcome> outcomes;
    {
        // The tool is destroyed before the captured text is fetched, so whatever is written while
        // it shuts down is checked as well.
        FastDeviceTool tool;
        for (const Case& c : cases) outcomes.push_back(reported_run(tool, {"mpremote", c.action}, generous));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // The search starts again from the last match, so the messages must appear in the order of the
    // runs. An empty text matches on the spot and leaves the position as it was.
    std::size_t reported_up_to = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(outcomes[i].kind, c.kind) << c.action;
        EXPECT_EQ(outcomes[i].exit_code, c.code) << c.action;
        const auto at = err.find(c.stderr_contains, reported_up_to);
        EXPECT_NE(at, std::string::npos) << c.action << ": " << err;
        if (at != std::string::npos) reported_up_to = at;
    }
    const auto pids = run_pids();
    // One record for each case: a run sent twice or never started would change the count and shift
    // the indexes used below.
    ASSERT_EQ(pids.size(), std::size(cases));
    // One interpreter serves runs until it dies or is stopped; then a fresh one takes over.
    const std::size_t new_helper_at[] = {8, 10, 12};
    std::size_t helper_start = 0;
    for (std::size_t i = 1; i < pids.size(); ++i) {
        const bool replaced = std::find(std::begin(new_helper_at), std::end(new_helper_at), i) != std::end(new_helper_at);
        if (replaced) {
            // Compared with the helper just before it; from here on this run's pid is the one that
            // the following rows must share.
            EXPECT_NE(pids[i], pids[helper_start]) << i;
            helper_start = i;
            continue;
        }
        EXPECT_EQ(pids[i], pids[helper_start]) << i;
    }
}

// Runs each action twice, first as a process of its own and then through a helper, and compares
// the two. A caller must not be able to tell from the outcome which way was taken.
TEST_F(MpremoteHostTest, HelperAndCommandEndEachRunAlike) {
    const char* actions[] = {"ok", "code3", "sysexit4", "sysexit_message", "raise", "no_raw_repl", "interrupt", "die"};
    for (const char* action : actions) {
        testing::internal::CaptureStderr();
        const ToolOutcome by_command = run_device_tool({"mpremote", action}, generous);
        report_tool_failure(by_command);
        const std::string command_err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        // The lambda gives each action its own tool and destroys it before the captured text is
        // read, so a helper ended by "die" or "interrupt" has no bearing on the next action.
        ToolOutcome by_helper = [&] {
            FastDeviceTool tool;
            return reported_run(tool, {"mpremote", action}, generous);
        }();
        const std::string helper_err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(by_helper.kind, by_command.kind) << action;
        EXPECT_EQ(by_helper.exit_code, by_command.exit_code) << action;
        // The tool's own last words are the same; ours differ only in naming the helper.
        const auto last_line = [](const std::string& text) {
            const auto end = text.find_last_not_of('\n');
            if (end == std::string::npos) return std::string();
            const auto begin = text.find_last_of('\n', end);
            const auto first = begin == std::string::npos ? 0 : begin + 1;
            return text.substr(first, end - first + 1);
        };
        // "interrupt" and "die" end as failed, and there the last line is our own message, which
        // names the helper in one mode and not in the other.
        if (by_command.kind != ToolOutcome::Kind::failed) {
            EXPECT_EQ(last_line(helper_err), last_line(command_err)) << action;
        }
    }
    // Every run above went through a helper, not a command started in its place.
    const auto pids = run_pids();
    // Eight actions run two ways make sixteen records.
    ASSERT_EQ(pids.size(), 2 * std::size(actions));
}

TEST_F(MpremoteHostTest, AnArgumentHoldingANulIsRefusedInBothModesBeforeAnythingRuns) {
    using namespace std::string_literals;
    // An argv word is a C string: "COM5\0JUNK" would reach the tool as COM5 and the run would pass.
    const std::vector<std::string> argv = {"mpremote", "ok", "COM5\0JUNK"s};
    // The NUL is shown as '?', so the message can be printed whole and the words after the NUL are
    // not lost from it.
    const std::string expected =
        "cannot run mpremote: the argument 'COM5?JUNK' holds a NUL character, which no command line can carry";
    const ToolOutcome by_command = run_device_tool(argv, generous);
    FastDeviceTool tool;
    ASSERT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);  // a helper is running
    const ToolOutcome by_helper = tool.run(argv, generous);
    EXPECT_EQ(by_command.kind, ToolOutcome::Kind::failed);
    EXPECT_EQ(by_command.description, expected);
    EXPECT_EQ(by_helper.kind, ToolOutcome::Kind::failed);
    EXPECT_EQ(by_helper.description, expected);
    EXPECT_EQ(run_pids().size(), 1u);  // only the run before
}

TEST_F(MpremoteHostTest, RunPastItsTimeLimitStopsTheHelperAndTheNextRunGetsANewOne) {
    FastDeviceTool tool;
    // This run has the helper started and greeted, so the short limit below is spent on the
    // sleeping run and not on loading Python.
    ASSERT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    testing::internal::CaptureStderr();
    const ToolOutcome outcome = reported_run(tool, {"mpremote", "sleep"}, std::chrono::milliseconds(1500));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::failed);
    // The limit of 1500 ms is given as 2 s, since the message speaks in whole seconds.
    EXPECT_EQ(err, "zelbrim: mpremote sleep did not end within its time limit of 2 s and was stopped\n");
    EXPECT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    // The overrun itself may or may not have reached its record on a busy machine;
    // the runs before and after it must come from different helpers.
    const auto pids = run_pids();
    // Two records if the sleeping run was stopped before it wrote its line, three if not. The
    // first and last belong to the two "ok" runs either way.
    ASSERT_GE(pids.size(), 2u);
    EXPECT_NE(pids.front(), pids.back());
}

TEST_F(MpremoteHostTest, ArgumentsArriveAsTheCommandWouldSeeThemAndAreRestored) {
    FastDeviceTool tool;
    // The words hold what a shell or a careless encoding would change: brackets, a dollar sign, a
    // space, an empty word, UTF-8 and a lone byte 0xff.
    ASSERT_EQ(tool.run({"mpremote", "ok", "[exec x] $HOME", "", "caf\xc3\xa9", "raw\xff"}, generous).kind,
              ToolOutcome::Kind::completed);
    ASSERT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    const std::string record = read_bytes(folder / "record");
    // A byte that is not UTF-8 reaches sys.argv as a surrogate escape, as on a real command line.
    EXPECT_NE(record.find("['mpremote', 'ok', '[exec x] $HOME', '', 'caf\xc3\xa9', 'raw\\udcff']"),
              std::string::npos)
        << record;
    // The closing bracket right after 'ok' shows that the second run's sys.argv holds none of the
    // first run's extra words.
    EXPECT_NE(record.find("['mpremote', 'ok']\n"), std::string::npos) << record;
}

TEST_F(MpremoteHostTest, FallsBackToTheCommandWhenTheFastPathCannotBeUsed) {
    struct Case {
        const char* name;
        std::function<void()> break_fast_path;
    };
    const Case cases[] = {
        {"another mpremote version", [&] { install_version("1.25.0"); }},
        {"#! names no Python",
         [&] {
             // With -c, Python puts the words that follow the program into sys.argv from index 1,
             // so main() still finds its action there.
             write_bytes(folder / "bin/mpremote",
                         "#!/bin/sh\nexec python3 -c 'import sys; from mpremote.main import main; sys.exit(main())' "
                         "\"$@\"\n");
         }},
    };
    for (const Case& c : cases) {
        // Starting without a record lets the count of two below stand for this case alone.
        std::filesystem::remove(folder / "record");
        c.break_fast_path();
        // A new tool for each case, so that nothing an earlier tool found out about the command is
        // carried over.
        FastDeviceTool tool;
        // An exit code other than 0 shows that the fallback passes on the command's own status and
        // does not merely report that it ran.
        EXPECT_EQ(tool.run({"mpremote", "code3"}, generous).exit_code, 3) << c.name;
        EXPECT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed) << c.name;
        const auto pids = run_pids();
        ASSERT_EQ(pids.size(), 2u) << c.name;
        EXPECT_NE(pids[0], pids[1]) << c.name << ": expected one process per run";
    }
}

TEST_F(MpremoteHostTest, HelperThatDiedBetweenRunsIsReplacedWithoutFailingTheNextRun) {
    FastDeviceTool tool;
    ASSERT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    // The helper calls main() in its own process, so the recorded pid is the one to kill.
    const pid_t first = std::stoi(run_pids().at(0));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // Gives the signal time to take effect, so that the next run meets a dead helper and not a
    // dying one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    testing::internal::CaptureStderr();
    EXPECT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    // The replacement is silent: no run was lost, so there is nothing to tell the user.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(run_pids().at(1), std::to_string(first));
}

TEST_F(MpremoteHostTest, HelperThatDiedBeforeItsFirstRunIsReplacedToo) {
    FastDeviceTool tool;
    // Starts the helper ahead of the first run, so main() has not been called and no pid is
    // recorded. That is why the helper is looked up in /proc below.
    tool.warm_up();
    // Its greeting may already wait in the channel; it must not be taken for a live helper.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto helpers = children_of_this_process();
    // Exactly one child must be there, or the kill below could hit a process other than the
    // helper.
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(kill(helpers[0], SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MpremoteHostTest, HelpersCommandLineIsAShortBootstrap) {
    FastDeviceTool tool;
    ASSERT_EQ(tool.run({"mpremote", "ok"}, generous).kind, ToolOutcome::Kind::completed);
    const auto helpers = children_of_this_process();
    ASSERT_EQ(helpers.size(), 1u);
    const std::string command_line = read_bytes("/proc/" + std::to_string(helpers[0]) + "/cmdline");
    // The kernel separates the words in cmdline with NULs. The length 4 is needed because a string
    // made from the literal alone would stop at its first NUL and be empty, and an empty text is
    // found everywhere.
    EXPECT_NE(command_line.find(std::string("\0-c\0", 4)), std::string::npos) << command_line;
    // So short a line cannot carry the helper's whole program, which would otherwise fill every
    // process listing.
    EXPECT_LT(command_line.size(), 200u) << command_line;
}

// The first run waits for the helper's greeting, and that wait is the run's:
// bounded by its time limit.
TEST_F(MpremoteHostTest, WaitForTheGreetingCountsAgainstTheFirstRunsLimit) {
    // An import of 600 s keeps the greeting from arriving within the 1500 ms allowed below.
    setenv("FAKE_MPREMOTE_IMPORT_SECONDS", "600", 1);
    testing::internal::CaptureStderr();
    // Starts as the opposite of what is expected, so the check on the kind holds only if the run
    // really set it.
    ToolOutcome outcome = ToolOutcome::completed();
    {
        FastDeviceTool tool;
        tool.warm_up();
        outcome = reported_run(tool, {"mpremote", "ok"}, std::chrono::milliseconds(1500));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("FAKE_MPREMOTE_IMPORT_SECONDS");
    EXPECT_EQ(outcome.kind, ToolOutcome::Kind::failed);
    EXPECT_EQ(err, "zelbrim: mpremote ok did not end within its time limit of 2 s and was stopped\n");
    // Checked after the tool is gone: the helper still busy with its import was stopped and not
    // left to sleep on.
    EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

TEST_F(MpremoteHostTest, ProgramEndingWhileTheHelperStillLoadsIsSilent) {
    // Long enough that the tool below is normally gone before the import ends, and short enough to
    // wait for.
    setenv("FAKE_MPREMOTE_IMPORT_SECONDS", "0.3", 1);
    testing::internal::CaptureStderr();
    {
        FastDeviceTool tool;
        tool.warm_up();
    }
    // The helper finds nobody to greet once its import is done; give it that long.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    unsetenv("FAKE_MPREMOTE_IMPORT_SECONDS");
    // Standard error is still captured during the wait, because a helper that failed to write its
    // greeting would leave its traceback there.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// What the helper has open that leads to `file`.
std::size_t descriptors_of(pid_t helper, const std::filesystem::path& file) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(helper) + "/fd")) {
        // A descriptor may be closed between the listing and this read. The error form then gives
        // an empty path, which does not match, where the other form would throw.
        std::error_code error;
        // The link's text is compared as it stands, so the file must be given by the full path the
        // kernel reports.
        if (std::filesystem::read_symlink(entry.path(), error) == file) ++count;
    }
    return count;
}

TEST_F(MpremoteHostTest, CopyReadsTheHandedFileWhereItOpensThatPath) {
    const auto judged = folder / "judged.py";
    const auto named = folder / "named.py";
    // The two files differ in content, so the record tells which one each open reached.
    write_bytes(judged, "judged");
    write_bytes(named, "named");
    // Close-on-exec keeps the descriptor from slipping into the helper when it is started. The
    // helper can then have the file only by being handed it with the copy.
    const int descriptor = open(judged.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    FastDeviceTool tool;
    // The path names another file than the one handed, as after a swap.
    EXPECT_EQ(tool.copy({"mpremote", "cp", named.string()}, generous, {named.string(), descriptor}).kind,
              ToolOutcome::Kind::completed);
    // Handed nothing, or a path it never opens: it reads what the path names.
    EXPECT_EQ(tool.run({"mpremote", "cp", named.string()}, generous).kind, ToolOutcome::Kind::completed);
    // The file is handed under the path of judged.py, but the copy opens named.py, so the
    // descriptor must go unused.
    EXPECT_EQ(tool.copy({"mpremote", "cp", named.string()}, generous, {judged.string(), descriptor}).kind,
              ToolOutcome::Kind::completed);
    close(descriptor);
    // Left of the bar is what cp read, right of it what a plain open of the same path read in the
    // same run. "judged|named" shows that the handed file replaces the path inside cp alone, and
    // the later lines that this does not outlast its run.
    EXPECT_EQ(read_bytes(folder / "record.cp"), "judged|named\nnamed|named\nnamed|named\n");
    const auto pids = run_pids();
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_EQ(pids[0], pids[2]) << "one helper for all three";
    // The tool is still alive here, so its helper is too and its descriptors can be listed. One
    // kept from each copy would add up over a long upload.
    EXPECT_EQ(descriptors_of(std::stoi(pids[0]), judged), 0u) << "the helper keeps no handed file open";
}

// Checks the greeting rule by itself, with no helper started. The near misses matter most:
// "1.26.10" begins with the expected version, and "ready 1.26.1 " ends in a space with no word
// after it, so comparing the beginning alone would wrongly accept both.
TEST(MpremoteHelperGreeting, OnlyTheExpectedVersionWithAtMostOneWordAfterIt) {
    struct Case {
        const char* greeting;
        bool ready;
    };
    const Case cases[] = {
        {"ready 1.26.1", true},
        {"ready 1.26.1 fast", true},
        {"ready 1.26.1 plain", true},
        {"ready 1.26.10", false},
        {"ready 1.26.1fast", false},
        {"ready 1.26.1 ", false},
        {"ready 1.26.1 fast plain", false},
        {"ready 1.25.0 fast", false},
        {"ready 1.26", false},
        {"unavailable ModuleNotFoundError('mpremote')", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_ready_greeting(c.greeting), c.ready) << c.greeting;
}

}  // namespace
}  // namespace zelbrim::board
