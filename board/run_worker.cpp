#include "board/run_worker.h"

namespace zelbrim::board {

RunWorker::RunWorker() : thread_([this] { work(); }) {}

RunWorker::~RunWorker() {
    stop();
    thread_.join();
}

void RunWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void RunWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
}

void RunWorker::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job(stop_);
        } catch (...) {
            // A job reports its own failures; one it could not report must not end the program.
        }
    }
}

}  // namespace zelbrim::board
