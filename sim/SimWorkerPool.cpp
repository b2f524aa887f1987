#include "sim/SimWorkerPool.h"

#include <algorithm>

namespace fiscora::sim {

// An idle thread's place in the pool: the job handed to it, and its own wake.
struct SimWorkerPool::IdleWorker {
    std::condition_variable wake;
    std::function<void()> job;
    bool handed = false;
};

SimWorkerPool::SimWorkerPool(std::size_t minThreads, std::size_t maxThreads)
    : min_(std::max<std::size_t>(1, minThreads)), max_(std::max(min_, maxThreads)) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (threads_.size() < min_) StartThreadLocked();
}

SimWorkerPool::~SimWorkerPool() { shutdown(); }

void SimWorkerPool::StartThreadLocked() {
    threads_.emplace_back([this] { Work(); });
}

void SimWorkerPool::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return;
    if (!idle_.empty()) {
        IdleWorker* worker = idle_.back();
        idle_.pop_back();
        worker->job = std::move(fn);
        worker->handed = true;
        // Under the lock: the worker's place lives on its stack, and it may
        // leave it as soon as it sees the job.
        worker->wake.notify_one();
        return;
    }
    // No thread idle: the job waits for the next one free, and a new thread
    // starts while the pool is under its ceiling.
    jobs_.push_back(std::move(fn));
    if (threads_.size() < max_) StartThreadLocked();
}

void SimWorkerPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        threads.swap(threads_);
        for (IdleWorker* worker : idle_) worker->wake.notify_one();
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

std::size_t SimWorkerPool::Threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void SimWorkerPool::Work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else {
                if (shutdown_) return;   // shut down with nothing left to run
                IdleWorker me;
                idle_.push_back(&me);
                me.wake.wait(lock, [&] { return me.handed || shutdown_; });
                if (!me.handed) {
                    idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
                    continue;   // runs what is queued, then ends
                }
                job = std::move(me.job);
            }
        }
        job();
    }
}

} // namespace fiscora::sim
