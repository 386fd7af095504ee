#pragma once
// A helper process with a private two-way channel: the platform part of the
// mpremote helper. helper_process_posix.cpp gives the helper one end of a
// socket pair as its fd 3 and a parent-death signal; helper_process_windows.cpp
// gives it a pair of pipes, whose handles follow its argv as two more words,
// and a job object.
// Every wait here blocks the calling thread (the upload worker, never the
// window's) until its deadline at most.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelbrim::board {

class HelperProcess {
public:
    using Deadline = std::chrono::steady_clock::time_point;
    enum class Received { data, closed, timed_out };

    HelperProcess();
    ~HelperProcess();  // stop(), with a short patience
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // False where the platform has no helper yet: then nothing need be looked up to start one.
    static bool available();
    // What the interpreter runs with "-c": a Python one-liner that reads the helper's
    // program from the channel (a line with its length, then its bytes) and runs it.
    static const char* bootstrap();
    // Starts argv (argv[0] a full path, no lookup) with the channel; false when it cannot.
    bool start(const std::vector<std::string>& argv);
    bool started() const;
    bool send(const std::string& bytes);
    // Sends the request `line(handle)` makes, with a duplicate of the open file
    // `descriptor` (Windows: a HANDLE) handed over. POSIX: the duplicate travels
    // with the first byte (SCM_RIGHTS on the socket), and `handle` is empty.
    // Windows: it is made in the helper (read-only, not inheritable), and `handle`
    // is its value there, for the line to name. False when the duplicate cannot
    // be made or the bytes not sent; nothing is then left open in the helper.
    bool send_with_descriptor(std::intptr_t descriptor,
                              const std::function<std::string(std::optional<std::uint64_t> handle)>& line);
    // Appends what the helper has sent, waiting for something until the deadline
    // (a deadline already passed takes only what has arrived).
    Received receive(std::string& into, Deadline deadline);
    // True once the helper has ended by itself (it is then reaped).
    bool has_ended();
    // Closes the channel, which tells an idle helper to finish, and waits up to
    // `patience` for it to end; past that it is terminated, then killed. Returns
    // how it ended in the system's words ("was killed by signal 9 (Killed)").
    // Blocks for at most `patience` plus the termination grace.
    std::string stop(std::chrono::milliseconds patience);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zelbrim::board
