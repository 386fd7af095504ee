#pragma once
// mpremote without paying Python's start-up once per file.
//
// A copy with the `mpremote` command costs ~230 ms, of which ~155 ms is the
// interpreter starting and importing mpremote before a byte reaches the board.
// MpremoteHost starts one helper interpreter per program run, from the same
// Python installation as the `mpremote` on PATH (see mpremote_interpreter.h),
// imports mpremote there once, and then runs mpremote's entry point
// once per argument vector, with sys.argv set for the run and restored after.
// Every run still connects to the board afresh; only the start-up is shared.
//
// Why a helper process and not Python embedded in our process:
// - a crash, os._exit() or a stuck C extension in the tool takes down the
//   helper, not the window: the run reports a failure and the next run starts
//   a new helper;
// - no build or ABI dependency on libpython: we use whichever Python the user's
//   mpremote is installed in (venv, pipx, distribution), so a Python upgrade
//   cannot break the program;
// - the tool's output goes straight to our stdout and stderr file descriptors,
//   exactly as with the child process;
// - on Windows and macOS the same design needs only a process with inherited
//   pipes or a socket (helper_process_windows.cpp: a pair of pipes), whereas
//   embedding means finding and loading the matching python3x.dll or framework
//   at run time.
// Embedding would save the ~1 ms of a pipe round trip per run and nothing else
// that matters here; it remains an option if the helper ever proves too slow.
//
// When the fast path cannot be used (no mpremote on PATH, no Python to be found
// behind it, the import fails, the installed mpremote is not the version we are
// built for) FastDeviceTool runs the plain
// `mpremote` command instead.
//
// The helper's program and its protocol are in mpremote_helper.py. A run ends
// as the command's would: the helper reports the exit status the interpreter
// would give. A failure of the third kind is left for a helper that dies, says
// anything but the one reply its request expects, or overruns the run's time
// limit; it is then stopped, and the next run starts a new one.
//
// Everything here blocks its caller, with a deadline for every wait, and is
// called from one thread at a time: the upload worker, never the window's.

#include "board/device_tool.h"
#include "board/process/helper_process.h"
#include "board/process/program_path.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace zelbrim::board {

inline constexpr const char* expected_mpremote_version = "1.26.1";

// Whether the helper's first line says it has loaded the expected mpremote:
// "ready 1.26.1", then " fast" when its waits for the board wake on the board's
// answer or " plain" when it runs mpremote untouched (see mpremote_helper.py).
// Either way the helper runs the copies.
bool is_ready_greeting(std::string_view greeting);

class MpremoteHost {
public:
    MpremoteHost() = default;
    ~MpremoteHost();
    MpremoteHost(const MpremoteHost&) = delete;
    MpremoteHost& operator=(const MpremoteHost&) = delete;

    // Looks for the interpreter (a pyenv shim's `pyenv which` included, 5 s at
    // most) and starts the helper if it can; the import then runs in the
    // background, and the first run waits for its greeting.
    void start();
    // The run's outcome, or nothing when the fast path is not available.
    std::optional<ToolOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit);
    // The same, handing the helper the open source file (when it has a descriptor):
    // mpremote there reads it where it opens source.path.
    std::optional<ToolOutcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                   const SourceFile& source);

private:
    enum class State { stopped, starting, ready, unusable };
    enum class LineEnd { line, closed, timed_out };

    std::optional<ToolOutcome> run_until(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                                         const SourceFile* source, HelperProcess::Deadline deadline);
    // Starts the helper and waits for its greeting as needed; timed_out when the
    // run's deadline passed first. The helper is usable when state_ is ready.
    LineEnd ensure_ready(HelperProcess::Deadline run_deadline);
    LineEnd wait_until_ready(HelperProcess::Deadline run_deadline);
    LineEnd read_line(std::string& line, HelperProcess::Deadline deadline);
    bool said_something_out_of_turn();  // between runs, when nothing is expected
    // Stops the helper for good; the next run starts a new one.
    std::string discard_helper(std::chrono::milliseconds patience);

    State state_ = State::stopped;
    HelperProcess helper_;
    std::uint64_t last_request_ = 0;
    std::string pending_;  // bytes read past the last line
};

class FastDeviceTool : public DeviceTool {
public:
    void warm_up() override { host_.start(); }
    ToolOutcome run(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) override;
    // The helper reads the open file; the `mpremote` command, run when there is no
    // helper, opens the name as always.
    ToolOutcome copy(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit,
                     const SourceFile& source) override;

private:
    MpremoteHost host_;
};

}  // namespace zelbrim::board
