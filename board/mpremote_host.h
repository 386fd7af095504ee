#pragma once
// mpremote without paying Python's start-up once per file.
//
// A copy with the `mpremote` command costs ~230 ms, of which ~155 ms is the
// interpreter starting and importing mpremote before a byte reaches the board.
// MpremoteHost starts one helper interpreter per program run, from the same
// Python installation as the `mpremote` on PATH (the interpreter named in its
// #! line), imports mpremote there once, and then runs mpremote's entry point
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
// - on Windows and macOS the same design needs only a process with an inherited
//   socket or pipe, whereas embedding means finding and loading the matching
//   python3x.dll or framework at run time.
// Embedding would save the ~1 ms of a pipe round trip per run and nothing else
// that matters here; it remains an option if the helper ever proves too slow.
//
// When the fast path cannot be used (no mpremote on PATH, its #! line names no
// Python, the import fails, or the installed mpremote is not the version we are
// built for) FastDeviceTool runs the plain `mpremote` command instead.

#include "board/device_tool.h"
#include "board/program_path.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

inline constexpr const char* expected_mpremote_version = "1.26.1";

// The interpreter argv from a script's #! line when it names a Python
// (python3, /venv/bin/python, "/usr/bin/env python3"); nothing otherwise.
std::optional<std::vector<std::string>> python_interpreter_of(const std::string& script_path);

class MpremoteHost {
public:
    MpremoteHost() = default;
    ~MpremoteHost();
    MpremoteHost(const MpremoteHost&) = delete;
    MpremoteHost& operator=(const MpremoteHost&) = delete;

    // Starts the helper if it can; returns at once, the import runs in the background.
    void start();
    // The run's outcome, or nothing when the fast path is not available.
    std::optional<ToolOutcome> run(const std::vector<std::string>& argv);

private:
    enum class State { stopped, starting, ready, unusable };

    bool ensure_ready();  // starts the helper and waits for its greeting as needed
    void wait_until_ready();
    bool helper_has_ended();  // reaps it when it has
    std::optional<std::string> read_line();
    std::string stop_helper();

    State state_ = State::stopped;
    int channel_ = -1;
    pid_t helper_ = -1;
    std::string pending_;  // bytes read past the last line
};

class FastDeviceTool : public DeviceTool {
public:
    void warm_up() { host_.start(); }
    ToolOutcome run(const std::vector<std::string>& argv) override;

private:
    MpremoteHost host_;
};

}  // namespace zelbrim::board
