#pragma once
// The simulator's workers: a request holds its worker from its whole head to
// its answer, so the pool grows on demand (up to a ceiling) instead of making
// a new request wait behind the ones in hand. Threads, once made, stay until
// shutdown. A job goes to the thread that went idle last: one client's
// requests one after another keep landing on the same warm thread (its
// caches, its allocator's free lists, its compiled stylesheets) instead of
// going round every thread of the pool.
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
    struct IdleWorker;
    void Work();
    void StartThreadLocked();

    const std::size_t min_;
    const std::size_t max_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;   // waiting for a thread (none idle)
    std::vector<std::thread> threads_;
    std::vector<IdleWorker*> idle_;            // threads waiting for a job, the last idle at the back
    bool shutdown_ = false;
};

} // namespace fiscora::sim
