#pragma once
// The simulator's workers: a request holds its worker from its whole head to
// its answer, so the pool grows on demand (up to a ceiling) instead of making
// a new request wait behind the ones in hand. Threads, once made, stay until
// shutdown.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fiscora::sim {

class SimWorkerPool : public httplib::TaskQueue {
public:
    SimWorkerPool(std::size_t minThreads, std::size_t maxThreads);
    ~SimWorkerPool() override;
    SimWorkerPool(const SimWorkerPool&) = delete;
    SimWorkerPool& operator=(const SimWorkerPool&) = delete;

    void enqueue(std::function<void()> fn) override;
    // Runs the jobs already queued, then joins every thread.
    void shutdown() override;

    std::size_t Threads() const;

private:
    void Work();
    void StartThreadLocked();

    const std::size_t min_;
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;                   // threads waiting for a job
    bool shutdown_ = false;
};

} // namespace fiscora::sim
