#pragma once
// The one thread that waits on the board tool, so the window's thread never
// does: jobs (loading mpremote, an upload run) run on it one after another, in
// the order they were posted.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zelbrim::board {

class RunWorker {
public:
    // A job is told through `stop` when the program is ending; it should start
    // nothing new then, and end once what is under way has ended. Every job
    // posted runs, even after stop(), so each can still say how it ended.
    using Job = std::function<void(const std::atomic<bool>& stop)>;

    RunWorker();
    // stop(), then waits for the jobs left: every wait in a job is bounded, so this ends.
    ~RunWorker();
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    void post(Job job);
    // The job under way and every later one see `stop` set.
    void stop();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace zelbrim::board
