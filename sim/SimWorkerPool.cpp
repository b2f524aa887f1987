#include "sim/SimWorkerPool.h"

#include <algorithm>

namespace fiscora::sim {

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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_) return;
        jobs_.push_back(std::move(fn));
        // Every job waiting needs an idle thread; past the ceiling jobs queue.
        if (jobs_.size() > idle_ && threads_.size() < max_) StartThreadLocked();
    }
    wake_.notify_one();
}

void SimWorkerPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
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
            ++idle_;
            wake_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
            --idle_;
            if (jobs_.empty()) return;   // shut down with nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace fiscora::sim
